// A scripted stand-in for the WinDriver-like layer: installed through the
// layer's function table while it lives. Devices are reported on threads of
// the fake, as the real layer does; a port cycle reports the device gone and
// back on a thread of its own once the caller lets go of the record.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimFrame.h"
#include "WduApi.h"

class FakeWdu {
 public:
  // What the device answers to one whole request frame (IN side).
  using Responder = std::function<std::string(const std::string& frame)>;

  // The fiscal device: interface 0 with one interrupt endpoint, interface 1
  // with bulk OUT 0x03 and IN 0x81.
  static WDU_DEVICE MakeDevice(uint16_t productId = 0x5740, uint16_t outSize = 64,
                               uint16_t inSize = 64) {
    WDU_DEVICE device;
    device.Descriptor.idVendor = 0x0483;
    device.Descriptor.idProduct = productId;
    device.Descriptor.bNumConfigurations = 1;
    WDU_CONFIGURATION& config = device.Configurations.emplace_back();
    config.bConfigurationValue = 1;
    WDU_ALTERNATE_SETTING comm;
    comm.Descriptor.bInterfaceNumber = 0;
    comm.Endpoints = {{0x82, 0x03, 8}};
    config.Interfaces.push_back({{comm}, 0});
    WDU_ALTERNATE_SETTING data;
    data.Descriptor.bInterfaceNumber = 1;
    data.Endpoints = {{0x03, 0x02, outSize}, {0x81, 0x02, inSize}};
    config.Interfaces.push_back({{data}, 0});
    return device;
  }

  FakeWdu() {
    instance_ = this;
    WduSetApi(&kTable);
  }
  ~FakeWdu() {
    JoinWorkers();
    WduSetApi(nullptr);
    instance_ = nullptr;
  }
  FakeWdu(const FakeWdu&) = delete;
  FakeWdu& operator=(const FakeWdu&) = delete;

  // ---- script (set before the driver is built unless said otherwise)
  bool driverPresent = true;
  uint32_t initStatus = WDU_STATUS_SUCCESS;
  bool initGivesHandle = true;
  bool cycleComesBack = true;
  Responder responder;

  // Results of the coming WDU_ResetDevice calls, in order; success once used up.
  void ScriptResets(std::vector<uint32_t> results) {
    std::lock_guard guard(mutex_);
    resetResults_.assign(results.begin(), results.end());
  }
  // Results of the coming WDU_SetInterface calls, in order; success once used up.
  // The hook, when set, runs inside each call (e.g. to let the other driver win).
  void ScriptSetInterface(std::vector<uint32_t> results, std::function<void()> hook = nullptr) {
    std::lock_guard guard(mutex_);
    setInterfaceResults_.assign(results.begin(), results.end());
    setInterfaceHook_ = std::move(hook);
  }
  // Statuses of the coming transfers in one direction, before any data moves.
  void ScriptTransfers(bool out, std::vector<uint32_t> statuses) {
    std::lock_guard guard(mutex_);
    (out ? outStatuses_ : inStatuses_).assign(statuses.begin(), statuses.end());
  }

  // A device present when the layer is initialised.
  void AddPresent(const WDU_DEVICE& info) {
    std::lock_guard guard(mutex_);
    present_.push_back(info);
  }
  // A device arriving; reported on a thread of the fake. The attach result.
  bool Plug(const WDU_DEVICE& info, WDU_DEVICE_HANDLE* handle = nullptr) {
    bool taken = false;
    WDU_DEVICE_HANDLE given = nullptr;
    std::thread([&] { taken = Report(info, given); }).join();
    if (handle != nullptr) *handle = given;
    return taken;
  }
  // The device with that handle leaves; reported on a thread of the fake.
  void Unplug(WDU_DEVICE_HANDLE handle) {
    std::thread([&] { Leave(handle); }).join();
  }
  // Bytes the device sends on its IN pipe.
  void Deliver(const std::string& bytes) {
    {
      std::lock_guard guard(mutex_);
      in_.insert(in_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
  }

  // ---- what happened
  std::vector<std::string> Calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  std::vector<std::string> CallsOf(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : Calls())
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
  }
  std::vector<uint32_t> OutChunks() {
    std::lock_guard guard(mutex_);
    return outChunks_;
  }
  std::vector<bool> AttachResults() {
    std::lock_guard guard(mutex_);
    return attachResults_;
  }
  // The handle of the last device the driver took, or null.
  WDU_DEVICE_HANDLE LastTaken() {
    std::lock_guard guard(mutex_);
    return lastTaken_;
  }
  // Waits for the workers that a port cycle started.
  void JoinWorkers() {
    std::vector<std::thread> workers;
    {
      std::lock_guard guard(mutex_);
      workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
  }

 private:
  struct Handle {
    WDU_DEVICE info;
    bool valid = true;
  };

  void Record(const std::string& call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(call);
  }

  bool Report(const WDU_DEVICE& info, WDU_DEVICE_HANDLE& given) {
    WDU_EVENT_TABLE events;
    {
      std::lock_guard guard(mutex_);
      if (!initialised_) return false;
      events = events_;
      given = reinterpret_cast<WDU_DEVICE_HANDLE>(nextHandle_++);
      handles_[given] = Handle{info};
    }
    const bool taken = events.pfDeviceAttach(given, &info, events.pUserData);
    std::lock_guard guard(mutex_);
    attachResults_.push_back(taken);
    if (taken) {
      lastTaken_ = given;
    } else {
      handles_.erase(given);
    }
    return taken;
  }

  void Leave(WDU_DEVICE_HANDLE handle) {
    WDU_EVENT_TABLE events;
    {
      std::lock_guard guard(mutex_);
      const auto it = handles_.find(handle);
      if (it == handles_.end() || !initialised_) return;
      it->second.valid = false;
      events = events_;
    }
    changed_.notify_all();
    events.pfDeviceDetach(handle, events.pUserData);
  }

  bool Valid(WDU_DEVICE_HANDLE handle) {
    const auto it = handles_.find(handle);
    return it != handles_.end() && it->second.valid;
  }

  // ---- the layer's entry points
  static const char* DriverName(const char* name) {
    instance_->Record("DriverName");
    return instance_->driverPresent ? name : nullptr;
  }
  static uint32_t Init(WDU_DRIVER_HANDLE* driver, const WDU_MATCH_TABLE* tables, uint32_t count,
                       const WDU_EVENT_TABLE* events, uint32_t options) {
    FakeWdu& self = *instance_;
    self.Record("Init " + std::to_string(count) + " " + std::to_string(options));
    *driver = nullptr;
    if (self.initStatus != WDU_STATUS_SUCCESS) return self.initStatus;
    if (!self.initGivesHandle) return WDU_STATUS_SUCCESS;
    std::vector<WDU_DEVICE> present;
    {
      std::lock_guard guard(self.mutex_);
      self.tables_.assign(tables, tables + count);
      self.events_ = *events;
      self.initialised_ = true;
      present = self.present_;
    }
    // Present devices are reported before Init returns, on the fake's thread.
    for (const WDU_DEVICE& info : present) {
      if (!self.MatchesTables(info)) continue;
      self.Plug(info);
    }
    *driver = reinterpret_cast<WDU_DRIVER_HANDLE>(0xD0D0);
    return WDU_STATUS_SUCCESS;
  }
  static void Uninit(WDU_DRIVER_HANDLE) {
    FakeWdu& self = *instance_;
    self.Record("Uninit");
    self.JoinWorkers();
    {
      std::lock_guard guard(self.mutex_);
      self.initialised_ = false;
      for (auto& [handle, entry] : self.handles_) entry.valid = false;
    }
    self.changed_.notify_all();
  }
  static uint32_t SetInterface(WDU_DEVICE_HANDLE device, uint32_t iface, uint32_t alt) {
    FakeWdu& self = *instance_;
    self.Record("SetInterface " + std::to_string(iface) + " " + std::to_string(alt));
    std::function<void()> hook;
    uint32_t result = WDU_STATUS_SUCCESS;
    {
      std::lock_guard guard(self.mutex_);
      if (!self.Valid(device)) return WDU_STATUS_NO_DEVICE;
      hook = self.setInterfaceHook_;
      if (!self.setInterfaceResults_.empty()) {
        result = self.setInterfaceResults_.front();
        self.setInterfaceResults_.pop_front();
      }
    }
    if (hook) hook();
    return result;
  }
  static uint32_t GetDeviceAddr(WDU_DEVICE_HANDLE device, uint32_t* address) {
    FakeWdu& self = *instance_;
    std::lock_guard guard(self.mutex_);
    if (!self.Valid(device)) return WDU_STATUS_NO_DEVICE;
    *address = 7;
    return WDU_STATUS_SUCCESS;
  }
  static uint32_t ResetPipe(WDU_DEVICE_HANDLE, uint32_t pipe) {
    char call[32];
    std::snprintf(call, sizeof call, "ResetPipe %02X", pipe);
    instance_->Record(call);
    return WDU_STATUS_SUCCESS;
  }
  static uint32_t ResetDevice(WDU_DEVICE_HANDLE device, uint32_t options) {
    FakeWdu& self = *instance_;
    self.Record("ResetDevice " + std::to_string(options));
    std::lock_guard guard(self.mutex_);
    if (!self.Valid(device)) return WDU_STATUS_NO_DEVICE;
    uint32_t result = WDU_STATUS_SUCCESS;
    if (!self.resetResults_.empty()) {
      result = self.resetResults_.front();
      self.resetResults_.pop_front();
    }
    if (result == WDU_STATUS_SUCCESS && options == WDU_RESET_PORT_CYCLE) {
      // The device leaves and comes back; the reports wait for the record.
      const WDU_DEVICE info = self.handles_[device].info;
      const bool comesBack = self.cycleComesBack;
      self.workers_.emplace_back([&self, device, info, comesBack] {
        self.Leave(device);
        if (comesBack) self.Plug(info);
      });
    }
    return result;
  }
  static uint32_t Transfer(WDU_DEVICE_HANDLE device, uint32_t pipe, uint32_t read, uint32_t,
                           uint8_t* buffer, uint32_t length, uint32_t* transferred,
                           const uint8_t* setup, uint32_t timeoutMs) {
    FakeWdu& self = *instance_;
    *transferred = 0;
    if (setup != nullptr || (read != 0) != ((pipe & 0x80) != 0)) return WDU_STATUS_INVALID_PARAMETER;
    std::unique_lock lock(self.mutex_);
    if (!self.Valid(device)) return WDU_STATUS_NO_DEVICE;
    auto& statuses = read != 0 ? self.inStatuses_ : self.outStatuses_;
    if (!statuses.empty()) {
      const uint32_t status = statuses.front();
      statuses.pop_front();
      return status;
    }
    if (read == 0) {
      self.outChunks_.push_back(length);
      std::vector<std::string> frames;
      self.reader_.Feed(reinterpret_cast<const char*>(buffer), length, frames);
      const Responder respond = self.responder;
      lock.unlock();
      for (const std::string& frame : frames)
        if (respond) self.Deliver(respond(frame));
      *transferred = length;
      return WDU_STATUS_SUCCESS;
    }
    self.changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !self.in_.empty() || !self.Valid(device); });
    if (!self.Valid(device)) return WDU_STATUS_NO_DEVICE;
    const size_t n = std::min<size_t>(self.in_.size(), length);
    std::copy_n(self.in_.begin(), n, buffer);
    self.in_.erase(self.in_.begin(), self.in_.begin() + static_cast<std::ptrdiff_t>(n));
    *transferred = static_cast<uint32_t>(n);
    return n > 0 ? WDU_STATUS_SUCCESS : WDU_STATUS_TIME_OUT;
  }

  bool MatchesTables(const WDU_DEVICE& info) {
    std::lock_guard guard(mutex_);
    return std::any_of(tables_.begin(), tables_.end(), [&](const WDU_MATCH_TABLE& t) {
      return t.wVendorId == info.Descriptor.idVendor && t.wProductId == info.Descriptor.idProduct;
    });
  }

  static inline FakeWdu* instance_ = nullptr;
  static constexpr WduApi kTable = {&DriverName,    &Init,      &Uninit,      &SetInterface,
                                    &GetDeviceAddr, &ResetPipe, &ResetDevice, &Transfer};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<WDU_DEVICE> present_;
  std::vector<WDU_MATCH_TABLE> tables_;
  WDU_EVENT_TABLE events_;
  bool initialised_ = false;
  uintptr_t nextHandle_ = 0x1000;
  std::map<WDU_DEVICE_HANDLE, Handle> handles_;
  std::deque<uint32_t> resetResults_;
  std::deque<uint32_t> setInterfaceResults_;
  std::function<void()> setInterfaceHook_;
  std::deque<uint32_t> outStatuses_;
  std::deque<uint32_t> inStatuses_;
  std::vector<uint32_t> outChunks_;
  std::vector<bool> attachResults_;
  WDU_DEVICE_HANDLE lastTaken_ = nullptr;
  std::deque<char> in_;
  peers::SimRequestReader reader_;
  std::vector<std::thread> workers_;
};
