// The fiscal device on an emulated USB bus (umockdev): sysfs and udev records for libusb
// and the device lookup, and usbdevfs ioctls answered in process, so that libusb opens,
// claims, resets and moves bulk data as with the real device. A second device of the kind
// can stand beside it. Needs the test process started with umockdev's preload library.
#pragma once

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SimFrame.h"

class UsbFiscalEmulator {
 public:
  // The device's answer to one request frame (bytes for the IN side), or nothing.
  using Responder = std::function<std::string(const std::string& frame)>;

  // Device descriptor and configuration 0 as the device reports them: a CDC-ACM
  // device, its notification interface (one interrupt endpoint) and its data
  // interface (bulk OUT and IN, 0x01 and 0x81 unless given).
  static std::vector<uint8_t> Descriptors(uint16_t product = 0x5740, uint16_t outPacket = 64,
                                          uint8_t outEndpoint = 0x01, uint8_t inEndpoint = 0x81) {
    std::vector<uint8_t> d = {0x12, 0x01, 0x00, 0x02, 0x02, 0x00, 0x00, 0x40, 0x83, 0x04,
                              static_cast<uint8_t>(product & 0xFF), static_cast<uint8_t>(product >> 8),
                              0x00, 0x02, 0x01, 0x02, 0x03, 0x01};
    const std::vector<uint8_t> config = {
        0x09, 0x02, 0x30, 0x00, 0x02, 0x01, 0x00, 0xC0, 0x32,  // configuration, 48 bytes
        0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00,  // interface 0, one endpoint
        0x07, 0x05, 0x82, 0x03, 0x08, 0x00, 0x10,              // interrupt IN 0x82
        0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00,  // interface 1, two endpoints
        0x07, 0x05, outEndpoint, 0x02, static_cast<uint8_t>(outPacket & 0xFF), static_cast<uint8_t>(outPacket >> 8),
        0x00,
        0x07, 0x05, inEndpoint, 0x02, 0x40, 0x00, 0x00};
    d.insert(d.end(), config.begin(), config.end());
    return d;
  }

  explicit UsbFiscalEmulator(std::vector<uint8_t> descriptors = Descriptors(), uint16_t product = 0x5740)
      : descriptors_(std::move(descriptors)), product_(product) {
    ReadEndpoints();
    testbed_ = umockdev_testbed_new();
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbFiscalEmulator::OnIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbFiscalEmulator::OnClientGone), this);
    ready_ = Plug(2);
  }

  ~UsbFiscalEmulator() {
    for (const std::string& node : attached_) {
      GError* error = nullptr;
      umockdev_testbed_detach_ioctl(testbed_, node.c_str(), &error);
      if (error != nullptr) g_error_free(error);
    }
    {
      std::lock_guard guard(mutex_);
      for (auto& urb : urbs_) Release(urb);
      urbs_.clear();
    }
    g_object_unref(handler_);
    g_object_unref(testbed_);
  }

  // The device comes onto the bus (again) at this address, as the kernel announces it.
  bool Plug(int address) { return Plug(first_, "1-1", address, descriptors_, product_); }
  // The device leaves the bus: every transfer on it ends with "no device", then the
  // kernel announces the removal. Returns when the announcement went out.
  std::chrono::steady_clock::time_point Unplug() { return Unplug(first_); }

  // A second device of the kind, at port 1-2: the same descriptors but for the product
  // id, answered by the same responder, with replies of its own.
  bool PlugSecond(int address, uint16_t product = 0x5740) {
    std::vector<uint8_t> descriptors = descriptors_;
    descriptors[10] = static_cast<uint8_t>(product & 0xFF);
    descriptors[11] = static_cast<uint8_t>(product >> 8);
    return Plug(second_, "1-2", address, descriptors, product);
  }
  std::chrono::steady_clock::time_point UnplugSecond() { return Unplug(second_); }

  UsbFiscalEmulator(const UsbFiscalEmulator&) = delete;
  UsbFiscalEmulator& operator=(const UsbFiscalEmulator&) = delete;

  bool Ready() const { return ready_; }
  const std::string& SysPath() const { return first_.sysPath; }

  void SetResponder(Responder responder) {
    std::lock_guard guard(mutex_);
    responder_ = std::move(responder);
  }
  // Bytes the device sends on its own.
  void Deliver(const std::string& bytes) {
    std::lock_guard guard(mutex_);
    first_.in.insert(first_.in.end(), bytes.begin(), bytes.end());
  }
  // Whether the device takes what is sent to it. While it does not, a bulk OUT transfer
  // stays in flight until it is cancelled or the device leaves.
  void TakeOutData(bool take) { takeOut_ = take; }
  // The device answers the reset ioctl with this errno (0: the reset works).
  void SetResetErrno(int error) { resetErrno_ = error; }
  // The next claims of an interface fail as if another program held it.
  void FailClaims(int count) { failClaims_ = count; }
  // Another program claims the data interface of the device now on the bus, or lets go.
  // False when it cannot have it.
  bool HoldElsewhere(bool hold) {
    std::lock_guard guard(mutex_);
    const auto key = std::make_pair(first_.node, kDataInterface);
    if (!hold) {
      if (claimedBy_.count(key) != 0 && claimedBy_[key] == kElsewhere) claimedBy_.erase(key);
      return true;
    }
    if (claimedBy_.count(key) != 0) return claimedBy_[key] == kElsewhere;
    claimedBy_[key] = kElsewhere;
    return true;
  }
  // Whether anyone has the data interface claimed now.
  bool DataInterfaceClaimed() {
    std::lock_guard guard(mutex_);
    return claimedBy_.count(std::make_pair(first_.node, kDataInterface)) != 0;
  }

  // Each OUT transfer's bytes, in order.
  std::vector<std::string> OutTransfers() {
    std::lock_guard guard(mutex_);
    return outTransfers_;
  }
  std::vector<std::string> Frames() {
    std::lock_guard guard(mutex_);
    std::vector<std::string> frames;
    for (const auto& [node, frame] : frames_) frames.push_back(frame);
    return frames;
  }
  // Those that reached the device at this address.
  std::vector<std::string> FramesAt(int address) {
    std::lock_guard guard(mutex_);
    std::vector<std::string> frames;
    for (const auto& [node, frame] : frames_)
      if (node == NodeOf(address)) frames.push_back(frame);
    return frames;
  }
  // The alternate settings selected, as {interface, setting}.
  std::vector<std::pair<unsigned, unsigned>> SelectedSettings() {
    std::lock_guard guard(mutex_);
    return settings_;
  }
  // Transfers submitted on the device's node now and not yet given back.
  size_t TransfersInFlight() {
    std::lock_guard guard(mutex_);
    return static_cast<size_t>(
        std::count_if(urbs_.begin(), urbs_.end(), [&](const Urb& u) { return u.node == first_.node; }));
  }

  // Bulk transfers in that direction and of that length in flight on the device now.
  size_t BulkInFlight(bool in, int length) {
    std::lock_guard guard(mutex_);
    return static_cast<size_t>(std::count_if(urbs_.begin(), urbs_.end(), [&](const Urb& u) {
      return u.node == first_.node && u.data && !u.done && u.in == in && u.length == length;
    }));
  }

  std::atomic<int> claims{0}, releases{0}, disconnects{0}, connects{0}, clearHalts{0}, resets{0},
      discards{0}, busyClaims{0};

 private:
  // One device on the bus.
  struct Unit {
    std::string node;     // its node now
    std::string sysPath;  // while it is on the bus; the test's thread only
    bool gone = true;
    std::deque<char> in;  // what it has to send
    peers::SimRequestReader reader;
  };

  bool Plug(Unit& unit, const char* port, int address, const std::vector<uint8_t>& descriptors, uint16_t product) {
    {
      std::lock_guard guard(mutex_);
      unit.node = NodeOf(address);
      unit.gone = false;
      unit.in.clear();
      unit.reader.Reset();
    }
    unit.sysPath = Announce(port, address, descriptors, product);
    return !unit.sysPath.empty();
  }

  std::chrono::steady_clock::time_point Unplug(Unit& unit) {
    {
      std::lock_guard guard(mutex_);
      if (unit.gone) return std::chrono::steady_clock::now();
      unit.gone = true;
    }
    if (unit.sysPath.empty()) return std::chrono::steady_clock::now();
    umockdev_testbed_uevent(testbed_, unit.sysPath.c_str(), "remove");
    const auto announced = std::chrono::steady_clock::now();
    umockdev_testbed_remove_device(testbed_, unit.sysPath.c_str());
    unit.sysPath.clear();
    return announced;
  }

  // Under mutex_: the device on the bus at this node, or null.
  Unit* UnitAt(const std::string& node) {
    for (Unit* unit : {&first_, &second_})
      if (!unit->gone && unit->node == node) return unit;
    return nullptr;
  }

  static std::string NodeOf(int address) {
    char node[40];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    return node;
  }

  // Puts a device at port and address on the bus, its node answered by this emulator,
  // and announces it: its sysfs path, or empty when that failed.
  std::string Announce(const char* port, int address, const std::vector<uint8_t>& descriptors, uint16_t product) {
    char devnum[16], devnumProperty[16], minor[24];
    std::snprintf(devnum, sizeof devnum, "%d\n", address);
    std::snprintf(devnumProperty, sizeof devnumProperty, "%03d", address);
    std::snprintf(minor, sizeof minor, "189:%d\n", address - 1);
    const std::string node = NodeOf(address);
    char pid[8];
    std::snprintf(pid, sizeof pid, "%04x", product);
    char productProperty[32];
    std::snprintf(productProperty, sizeof productProperty, "483/%x/200", product);
    // The node answers before the device is announced: whoever hears of it may open it at once.
    // The testbed records the node's name but makes no file for it; opening needs one.
    if (const char* root = std::getenv("UMOCKDEV_DIR")) {
      const std::filesystem::path file = std::filesystem::path(root) / node.substr(1);
      std::error_code ignored;
      std::filesystem::create_directories(file.parent_path(), ignored);
      std::ofstream{file};
    }
    if (std::find(attached_.begin(), attached_.end(), node) == attached_.end()) {
      GError* error = nullptr;
      const bool attached = umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler_, &error);
      if (error != nullptr) g_error_free(error);
      if (!attached) return {};
      attached_.push_back(node);
    }
    // The descriptors are in place before the device is announced: whoever reads them at
    // the "add" event finds them.
    gchar* sysDir = umockdev_testbed_get_sys_dir(testbed_);
    const std::filesystem::path sysfs = std::filesystem::path(sysDir) / "devices" / port;
    g_free(sysDir);
    {
      std::error_code ignored;
      std::filesystem::create_directories(sysfs, ignored);
      std::ofstream file(sysfs / "descriptors", std::ios::binary);
      file.write(reinterpret_cast<const char*>(descriptors.data()), static_cast<std::streamsize>(descriptors.size()));
    }
    gchar* path = umockdev_testbed_add_device(testbed_, "usb", port, nullptr,
                                              // attributes
                                              "idVendor", "0483", "idProduct", pid, "busnum", "1\n", "devnum", devnum,
                                              "speed", "12\n", "bConfigurationValue", "1\n", "dev", minor, nullptr,
                                              // properties
                                              "DEVTYPE", "usb_device", "DEVNAME", node.c_str(), "PRODUCT",
                                              productProperty, "BUSNUM", "001", "DEVNUM", devnumProperty, nullptr);
    std::string sysPath = path != nullptr ? path : "";
    g_free(path);
    return sysPath;
  }

  struct Urb {
    UMockdevIoctlData* urb = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    std::string node;  // the device node it was submitted on
    UMockdevIoctlClient* client = nullptr;  // the file it was submitted on: only that one reaps it
    unsigned long address = 0;
    bool in = false;
    bool data = false;  // on the bulk endpoint that carries the replies
    int length = 0;
    bool done = false;
    int status = 0;
    int actual = 0;
  };

  static void Release(Urb& urb) {
    if (urb.buffer != nullptr) g_object_unref(urb.buffer);
    if (urb.urb != nullptr) g_object_unref(urb.urb);
    urb.buffer = urb.urb = nullptr;
  }

  // The number an ioctl's argument points at (an interface number), or -1.
  static long PointedNumber(UMockdevIoctlData* arg) {
    GError* error = nullptr;
    UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), &error);
    if (number == nullptr) {
      if (error != nullptr) g_error_free(error);
      return -1;
    }
    unsigned int value = 0;
    std::memcpy(&value, number->data, sizeof value);
    g_object_unref(number);
    return value;
  }

  static unsigned long ArgValue(UMockdevIoctlData* arg) {
    unsigned long value = 0;
    std::memcpy(&value, arg->data, std::min<size_t>(sizeof value, static_cast<size_t>(arg->data_len)));
    return value;
  }

  // The endpoints the descriptors declare, and which of them are bulk.
  void ReadEndpoints() {
    for (size_t at = 0; at + 1 < descriptors_.size() && descriptors_[at] > 0; at += descriptors_[at]) {
      if (descriptors_[at + 1] != 0x05 || at + 3 >= descriptors_.size()) continue;
      endpoints_.push_back(descriptors_[at + 2]);
      if ((descriptors_[at + 3] & 0x03) == 0x02) bulk_.push_back(descriptors_[at + 2]);
    }
  }
  bool Declared(uint8_t endpoint) const {
    return std::find(endpoints_.begin(), endpoints_.end(), endpoint) != endpoints_.end();
  }
  bool Bulk(uint8_t endpoint) const { return std::find(bulk_.begin(), bulk_.end(), endpoint) != bulk_.end(); }

  // Runs on umockdev's worker thread.
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<UsbFiscalEmulator*>(self)->Handle(client);
    return TRUE;
  }
  // A closed file gives up its claims and its transfers, as with usbfs.
  static void OnClientGone(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* emulator = static_cast<UsbFiscalEmulator*>(self);
    std::lock_guard guard(emulator->mutex_);
    for (auto it = emulator->claimedBy_.begin(); it != emulator->claimedBy_.end();)
      it = it->second == client ? emulator->claimedBy_.erase(it) : std::next(it);
    for (auto it = emulator->urbs_.begin(); it != emulator->urbs_.end();) {
      if (it->client != client) {
        ++it;
        continue;
      }
      Release(*it);
      it = emulator->urbs_.erase(it);
    }
  }

  // A claim is the file's alone, as with usbfs: another file's claim of the same
  // interface is refused with EBUSY until the first lets go or closes.
  bool Claim(UMockdevIoctlClient* client, long interface) {
    std::lock_guard guard(mutex_);
    const auto key = std::make_pair(std::string(umockdev_ioctl_client_get_devnode(client)), interface);
    const auto it = claimedBy_.find(key);
    if (it != claimedBy_.end() && it->second != client) return false;
    claimedBy_[key] = client;
    return true;
  }
  void Release(UMockdevIoctlClient* client, long interface) {
    std::lock_guard guard(mutex_);
    const auto it = claimedBy_.find(std::make_pair(std::string(umockdev_ioctl_client_get_devnode(client)), interface));
    if (it != claimedBy_.end() && it->second == client) claimedBy_.erase(it);
  }

  // A node of a device that has left the bus answers as the kernel's does: "no device".
  bool Present(UMockdevIoctlClient* client) {
    const gchar* node = umockdev_ioctl_client_get_devnode(client);
    std::lock_guard guard(mutex_);
    return node != nullptr && UnitAt(node) != nullptr;
  }

  void Handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const bool present = Present(client);
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        GError* error = nullptr;
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
        if (caps == nullptr) break;
        const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        umockdev_ioctl_data_update(caps, 0, const_cast<guint8*>(reinterpret_cast<const guint8*>(&value)),
                                   sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
      case USBDEVFS_RELEASEINTERFACE:
        ++releases;
        Release(client, PointedNumber(arg));
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      case USBDEVFS_DISCARDURB:
        Discard(client, ArgValue(arg));
        return;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        Reap(client, arg);
        return;
      default:
        break;
    }
    if (!present) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    switch (request) {
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:
        // The interface number leads both arguments.
        if (int left = failClaims_.load(); (left > 0 && failClaims_.compare_exchange_strong(left, left - 1)) ||
                                           !Claim(client, PointedNumber(arg))) {
          ++busyClaims;
          umockdev_ioctl_client_complete(client, -1, EBUSY);
          return;
        }
        ++claims;
        if (request == USBDEVFS_CLAIMINTERFACE) {
          umockdev_ioctl_client_complete(client, 0, 0);
          return;
        }
        ++disconnects;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      case USBDEVFS_SETINTERFACE: {
        GError* error = nullptr;
        UMockdevIoctlData* setting = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), &error);
        if (setting == nullptr) break;
        const auto* raw = reinterpret_cast<const usbdevfs_setinterface*>(setting->data);
        {
          std::lock_guard guard(mutex_);
          settings_.push_back({raw->interface, raw->altsetting});
        }
        g_object_unref(setting);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
      case USBDEVFS_IOCTL: {
        GError* error = nullptr;
        UMockdevIoctlData* command = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
        if (command == nullptr) break;
        const int code = reinterpret_cast<usbdevfs_ioctl*>(command->data)->ioctl_code;
        g_object_unref(command);
        if (code == USBDEVFS_CONNECT) ++connects;
        if (code == USBDEVFS_DISCONNECT) ++disconnects;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
      case USBDEVFS_CLEAR_HALT:
        ++clearHalts;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      case USBDEVFS_RESET: {
        ++resets;
        const int error = resetErrno_;
        umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
        return;
      }
      case USBDEVFS_SUBMITURB:
        Submit(client, arg);
        return;
      default:
        break;
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }

  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    GError* error = nullptr;
    Urb urb;
    urb.address = ArgValue(arg);
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (urb.urb == nullptr) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    // The kernel refuses a transfer to an endpoint that the running setting lacks.
    if (!Declared(raw->endpoint)) {
      Release(urb);
      umockdev_ioctl_client_complete(client, -1, ENOENT);
      return;
    }
    const int length = std::max(raw->buffer_length, 0);
    urb.in = (raw->endpoint & 0x80) != 0;
    urb.data = Bulk(raw->endpoint);
    urb.length = length;
    urb.node = umockdev_ioctl_client_get_devnode(client);
    urb.client = client;
    if (length > 0) {
      urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(length), &error);
    }
    std::lock_guard guard(mutex_);
    Unit* unit = UnitAt(urb.node);
    if (unit == nullptr) {
      Release(urb);
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    if (!urb.in && !(urb.data && !takeOut_)) {
      const std::string bytes = urb.buffer != nullptr
                                    ? std::string(reinterpret_cast<const char*>(urb.buffer->data),
                                                  static_cast<size_t>(length))
                                    : std::string();
      if (urb.data) {
        outTransfers_.push_back(bytes);
        std::vector<std::string> frames;
        unit->reader.Feed(bytes.data(), bytes.size(), frames);
        for (const auto& frame : frames) {
          frames_.emplace_back(urb.node, frame);
          if (responder_) {
            const std::string reply = responder_(frame);
            unit->in.insert(unit->in.end(), reply.begin(), reply.end());
          }
        }
      }
      urb.done = true;
      urb.actual = length;
    }
    urbs_.push_back(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  void Discard(UMockdevIoctlClient* client, unsigned long address) {
    std::lock_guard guard(mutex_);
    for (auto& urb : urbs_) {
      if (urb.client == client && urb.address == address && !urb.done) {
        ++discards;
        urb.done = true;
        urb.status = -ENOENT;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
  }

  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    std::unique_lock guard(mutex_);
    Unit* unit = UnitAt(node);
    const bool present = unit != nullptr;
    for (auto& urb : urbs_) {
      if (urb.done || urb.client != client) continue;
      if (!present) {
        urb.done = true;
        urb.status = -ENODEV;
      } else if (urb.in && urb.data && !unit->in.empty() && urb.buffer != nullptr) {
        std::deque<char>& in = unit->in;
        const size_t n = std::min(in.size(), static_cast<size_t>(urb.buffer->data_len));
        std::vector<guint8> bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
        umockdev_ioctl_data_update(urb.buffer, 0, bytes.data(), static_cast<gint>(n));
        urb.done = true;
        urb.actual = static_cast<int>(n);
      }
    }
    auto it = std::find_if(urbs_.begin(), urbs_.end(), [&](const Urb& u) { return u.done && u.client == client; });
    if (it == urbs_.end()) {
      umockdev_ioctl_client_complete(client, -1, present ? EAGAIN : ENODEV);
      return;
    }
    Urb urb = *it;
    urbs_.erase(it);
    guard.unlock();
    GError* error = nullptr;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    const int status = urb.status;
    const int actual = urb.actual;
    umockdev_ioctl_data_update(urb.urb, offsetof(usbdevfs_urb, status),
                               const_cast<guint8*>(reinterpret_cast<const guint8*>(&status)), sizeof status);
    umockdev_ioctl_data_update(urb.urb, offsetof(usbdevfs_urb, actual_length),
                               const_cast<guint8*>(reinterpret_cast<const guint8*>(&actual)), sizeof actual);
    if (slot != nullptr) {
      umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
      g_object_unref(slot);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    Release(urb);
  }

  std::vector<uint8_t> descriptors_;
  const uint16_t product_;
  std::vector<uint8_t> endpoints_;
  std::vector<uint8_t> bulk_;
  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
  std::vector<std::string> attached_;  // every node a device has had
  bool ready_ = false;

  std::mutex mutex_;
  Unit first_, second_;
  Responder responder_;
  std::deque<Urb> urbs_;
  std::vector<std::string> outTransfers_;
  std::vector<std::pair<std::string, std::string>> frames_;  // {node, frame}
  std::vector<std::pair<unsigned, unsigned>> settings_;
  std::atomic<int> resetErrno_{0};
  std::atomic<int> failClaims_{0};
  std::atomic<bool> takeOut_{true};
  // Who holds each {node, interface}: a file of the emulated device, or another program.
  static constexpr long kDataInterface = 1;
  static inline UMockdevIoctlClient* const kElsewhere = reinterpret_cast<UMockdevIoctlClient*>(1);
  std::map<std::pair<std::string, long>, UMockdevIoctlClient*> claimedBy_;
};
