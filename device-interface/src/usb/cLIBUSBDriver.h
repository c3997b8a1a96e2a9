// The USB driver on libusb: opens the fiscal device (either model), claims its bulk
// interface (the kernel's CDC-ACM driver is detached on claim and re-attached on
// release) and carries the protocol's frames over the bulk endpoints. A configured
// USB-serial adapter arriving as a COM port starts the protocol on that port instead.
#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "usb/SyncBulkTransfer.h"
#include "usb/UsbDeviceInfo.h"
#include "usb/UsbDeviceRecord.h"
#include "usb/UsbDriver.h"
#include "platform/CriticalSection.h"

class cZELProtocol;
class DevNotificationManager;

// The device record: one USB device (or one adapter's COM port) and its protocol object.
// Lock order: driver, read, write, attach, record; the protocol slot's lock and the
// waiting's lock are taken last, each alone.
class CLibusbDevice final : public UsbDeviceRecord {
 public:
  explicit CLibusbDevice(const UsbDriverSettings& given) : UsbDeviceRecord(DRIVER_LIBUSB, given) {}

  void SetIdentity(const char* interfacePath, const char* objectName);
  void SetIds(uint32_t vendor, uint32_t product);
  // -1 keeps the stored id. The device at bus and address, or when either is -1 the
  // first with the ids. True when the device is open. Quiet: a claim refused because
  // another holder has the interface is not logged.
  bool Open(int32_t vendor, int32_t product, int32_t bus, int32_t address, bool quiet = false);
  // The last open failed because another holder (a program, or a driver of ours that
  // has not let go yet) has the interface claimed.
  bool ClaimWasBusy() { return Locked(claimBusy); }
  // Under the attach lock, so that no arrival or reset is opening the device meanwhile.
  void Close(bool quiet) override;

  // One try to take the device of info: its identity stored (then the step, when
  // named), the device opened and USB claimed for this driver. A failed try leaves the
  // record closed, quietly. Busy: another holder has the interface.
  enum class Take { Taken, Failed, Busy, OwnedElsewhere };
  Take TryTake(const UsbDeviceInfo& info, bool quiet, std::string_view step = {});

  libusb_device_handle* GetHandle() { return Locked(handle); }
  bool MatchesPath(const char* name);
  void ClearHalts() override;

  // The record opens devices on the context; it changes only under the record's lock,
  // where replace ends the old one and gives the new one.
  void ReplaceContext(const std::function<libusb_context*()>& replace);

  // Also ends the waiting for a free interface, for good, and joins its thread.
  bool Retire() override;

  // A transfer or control call on the handle: taken while the handle is still the one
  // given, so that Close waits for it before the handle goes. False when it is not.
  bool BeginUse(libusb_device_handle* expected);
  void EndUse();
  // A bulk transfer on the handle, in or out, in use for its whole length; the
  // in-flight transfer is where Close can cancel it. refused (may be null) makes it give
  // way. LIBUSB_ERROR_NO_DEVICE when the handle is no longer the one given.
  int BulkTransfer(libusb_device_handle* expected, bool out, uint8_t* data, int32_t length,
                   int* transferred, unsigned int timeoutMs, const std::atomic<bool>* refused);
  // Clears a halt on the handle's in or out endpoint, while the handle is the one given.
  void ClearHalt(libusb_device_handle* expected, bool out);

  // The open handle is of the device at this bus and address.
  bool HoldsDevice(int32_t bus, int32_t address);
  // The removal of this device concerns the record: its path matches, and the record
  // holds no device, or holds that one (a replugged device at the same port is another).
  bool IsDeparted(const char* name, const UsbDeviceInfo& departed);
  // Cancels the in-flight read transfer, so that a reader gives up its lock at once.
  void CancelRead();
  std::string ObjectName() { return Locked(objectName); }

  // Arrival, removal, close and the reset's choice and rebuild run one at a time under it,
  // each to its end, so that none closes or overwrites what another has just opened.
  [[nodiscard]] std::unique_lock<platform::CriticalSection> HoldAttach() {
    return std::unique_lock<platform::CriticalSection>(attachLock);
  }

  // After an arrival found the interface held by another: the device is opened, quietly,
  // as soon as a try succeeds, while it stays on the bus and nothing else opens it.
  // Tries run on a thread of the record's own, every kBusyRetryMs.
  void AwaitFreeInterface(const UsbDeviceInfo& info);
  static constexpr int kBusyRetryMs = 200;

  // Tests only: called at the named steps of an arrival, an initial attach and a reset;
  // set before the driver runs.
  void SetStepHook(std::function<void(std::string_view step)> hook) { stepHook = std::move(hook); }
  void Step(std::string_view step) {
    if (stepHook) stepHook(step);
  }

 protected:
  bool HoldsHandle() const override { return handle != nullptr; }
  std::function<void()> DropHandle() override;

 private:
  bool OpenLocked(int32_t vendor, int32_t product, int32_t bus, int32_t address, bool quiet, bool& matched);
  void StopAwaiting();
  void AwaitLoop();
  // One quiet try for the awaited device; true while it is still held elsewhere.
  bool TryAwaited(const UsbDeviceInfo& info);

  // Guarded by lock.
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  std::string objectName;
  uint8_t inEndpoint = 0;
  uint8_t outEndpoint = 0;
  uint32_t inPacketSize = 64;
  uint8_t busNumber = 0;
  uint8_t deviceAddress = 0;
  // The in-flight transfers of the read and of the write; Close cancels them.
  libusb_transfer* readTransfer = nullptr;
  libusb_transfer* writeTransfer = nullptr;
  int users = 0;
  bool claimBusy = false;

  platform::CriticalSection attachLock;

  std::mutex awaitLock;
  std::condition_variable awaitChanged;
  // Guarded by awaitLock. Each arming counts, so that a try that ends as a new arrival
  // arms again does not disarm it.
  bool awaiting = false;
  bool awaitStopped = false;
  uint64_t armings = 0;
  UsbDeviceInfo awaited;
  std::thread awaitThread;

  std::function<void(std::string_view step)> stepHook;
};

class cLIBUSBDriver final : public UsbDriver {
 public:
  // The watcher may be null: the driver then finds the device only in Open.
  cLIBUSBDriver(DevNotificationManager* watcher, UsbDriverSettings settings);
  ~cLIBUSBDriver() override;

  int32_t Write(const uint8_t* data, int32_t length, int32_t timeoutMs) override;
  int32_t Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) override;

  bool Initialize();

  // The watcher's subscriber table 0, with the record as user pointer.
  static bool WusbOnArrival(const UsbDeviceInfo& info, void* record);
  static void WusbOnRemoval(const char* interfaceName, const UsbDeviceInfo& departed, void* record);
  static bool WusbOnQuery(const char* interfaceName, void* record);

  CLibusbDevice& Device() override { return device; }

 private:
  class Pipe;

  const char* LogTag() const override { return "Wusb"; }
  void InitialAttach() override;
  void EndUsbStack() override;
  bool RecoverUsb(bool full) override;
  bool InitLibusb();
  void SubscribeToWatcher();

  libusb_context* context = nullptr;
  bool libusbStarted = false;  // guarded by driverLock
  CLibusbDevice device{settings};
  DevNotificationManager* const watcher;
  platform::CriticalSection readLock;
  platform::CriticalSection writeLock;
  // While a reset waits for the read lock, reads give way at once.
  std::atomic<bool> readerYield{false};
};
