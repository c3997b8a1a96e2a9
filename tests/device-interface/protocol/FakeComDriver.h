// A stand-in USB driver for tests: owns a protocol object like the real ones,
// and, when "attached", plays a USB device whose answers the test scripts.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DllApp.h"
#include "serial/CRSComSupp.h"
#include "usb/UsbTransferRules.h"
#include "protocol/cZELProtocol.h"
#include "protocol/iCOMDriver.h"
#include "platform/CriticalSection.h"

class FakeComDriver : public iCOMDriver {
 public:
  // What the device answers to the bytes of one write (whole frames, as the
  // protocol writes them); the result goes to the IN side.
  using Responder = std::function<std::string(const std::string& written)>;

  FakeComDriver() { initialized = true; }
  ~FakeComDriver() override {
    Dispose();
    protocol.reset();
  }

  bool IsInitialized() override { return initialized; }
  bool IsDeviceOpen() override { return attached; }
  bool Open(const char* portName, uint32_t baudRate) override {
    std::lock_guard guard(driverLock);
    if (!initialized || disposed) return false;
    if (!protocol) protocol = std::make_unique<cZELProtocol>(this, netLink);
    const bool started = protocol->StartReceiveThread(portName, baudRate);
    return started && (attached || protocol->HasSerial());
  }
  void CloseDevice() override {
    ++closes;
    attached = false;
    if (protocol) {
      protocol->SignalClosed();
      if (const auto serial = protocol->GetSerial()) serial->CloseAll();
    }
    wake_.notify_all();
  }
  // As the library's drivers do: a request still inside the protocol object ends, and the
  // object stays until the driver goes.
  void Dispose() override {
    if (disposed.exchange(true)) return;
    CloseDevice();
    if (protocol) protocol->Retire();
    initialized = false;
  }
  int32_t Write(const uint8_t* data, int32_t length, int32_t) override {
    if (!attached || length <= 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    std::string reply;
    {
      std::lock_guard guard(mutex_);
      writes.push_back(bytes);
    }
    if (responder) reply = responder(bytes);
    Deliver(reply);
    return length;
  }
  int32_t Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    readLengths.push_back(length);
    mostReadsAtOnce_ = std::max(mostReadsAtOnce_, ++readsNow_);
    wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                   [&] { return !in_.empty() || !attached; });
    const size_t n = std::min(in_.size(), static_cast<size_t>(std::max(length, 0)));
    std::copy_n(in_.begin(), n, buffer);
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    --readsNow_;
    return static_cast<int32_t>(n);
  }
  void ClearHalt() override {}
  int32_t LastWriteError() override { return 0; }
  int32_t LastReadError() override { return 0; }
  bool ResetDevice(bool) override {
    if (disposed) return false;
    ++resets;
    return UsbTransferRules::Reset(driverLock, protocol.get(), usbEnabled,
                                   [this] { return usbResetResult.load(); });
  }
  cZELProtocol* GetProtocol() override { return disposed ? nullptr : protocol.get(); }

  // Bytes arriving from the device on the IN side.
  void Deliver(const std::string& bytes) {
    if (bytes.empty()) return;
    {
      std::lock_guard guard(mutex_);
      in_.insert(in_.end(), bytes.begin(), bytes.end());
    }
    wake_.notify_all();
  }
  std::vector<std::string> Writes() {
    std::lock_guard guard(mutex_);
    return writes;
  }
  std::vector<int32_t> ReadLengths() {
    std::lock_guard guard(mutex_);
    return readLengths;
  }
  // The most reads that were under way at one time: two readers on one endpoint share
  // out its bytes between them.
  int MostReadsAtOnce() {
    std::lock_guard guard(mutex_);
    return mostReadsAtOnce_;
  }

  std::atomic<bool> attached{false};
  std::atomic<bool> usbResetResult{true};
  std::atomic<int> resets{0};
  std::atomic<int> closes{0};
  std::atomic<bool> disposed{false};
  Responder responder;  // set before the device is attached
  NetLinkSource netLink = LibraryNetLink();  // what the protocol object is given; set before Open

 private:
  platform::CriticalSection driverLock;
  std::unique_ptr<cZELProtocol> protocol;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<char> in_;
  std::vector<std::string> writes;
  std::vector<int32_t> readLengths;
  int readsNow_ = 0;
  int mostReadsAtOnce_ = 0;
};
