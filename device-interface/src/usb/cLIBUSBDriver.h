// The USB driver on libusb: opens the fiscal device (0483:5740/5741), claims its bulk
// interface (the kernel's CDC-ACM driver is detached on claim and re-attached on
// release) and carries the protocol's frames over the bulk endpoints. A configured
// USB-serial adapter arriving as a COM port starts the protocol on that port instead.
#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "usb/SyncBulkTransfer.h"
#include "usb/iCOMDriver.h"
#include "platform/CriticalSection.h"

class cLIBUSBDriver;
class cZELProtocol;
class DevNotificationManager;
struct UsbDeviceInfo;

// The device record: one USB device (or one adapter's COM port) and its protocol object.
class CLibusbDevice {
 public:
  CLibusbDevice() = default;
  CLibusbDevice(const CLibusbDevice&) = delete;
  CLibusbDevice& operator=(const CLibusbDevice&) = delete;

  void SetIdentity(uint32_t deviceInstance, const char* interfacePath, const char* objectName);
  // -1 keeps the stored id. True when the device is open.
  bool Open(int32_t vendor, int32_t product);
  // Quiet: without waking a request that waits on the protocol.
  void Close(bool quiet);
  void CloseAndDropProtocol();
  libusb_device_handle* GetHandle();
  bool MatchesPath(const char* name);
  void FreeTransfer(libusb_transfer* transfer);
  void ClearHalts();

  // A transfer or control call on the handle: taken while the handle is still the one
  // given, so that Close waits for it before the handle goes. False when it is not.
  bool BeginUse(libusb_device_handle* expected);
  void EndUse();
  // Waits until the record has a handle or an interface path (or is opened, with
  // openedOnly), at most timeoutMs. True when it came.
  bool WaitForDevice(bool openedOnly, uint32_t timeoutMs);
  // The open handle is of the device at this bus and address.
  bool HoldsDevice(int32_t bus, int32_t address);
  // Cancels the in-flight read transfer, so that a reader gives up its lock at once.
  void CancelRead();
  // The record's fields for tests and log lines, read under the lock.
  uint32_t VendorId();
  uint32_t ProductId();
  std::string ObjectName();
  std::string InterfacePath();

  std::atomic<bool> opened{false};
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  cLIBUSBDriver* driver = nullptr;
  // Created by the driver's Open and deleted only by CloseAndDropProtocol.
  std::atomic<cZELProtocol*> protocol{nullptr};
  uint32_t vendorId = 0x0483;
  uint32_t productId = 0x5740;
  uint32_t deviceInstance = 0;
  char objectName[128] = {};
  char interfacePath[128] = {};
  int32_t interfaceNumber = 0;
  uint8_t inEndpoint = 0;
  uint8_t outEndpoint = 0;
  uint32_t inPacketSize = 64;
  uint32_t outPacketSize = 64;
  uint8_t busNumber = 0;
  uint8_t deviceAddress = 0;
  // The in-flight transfers of the read and of the write; Close cancels them.
  libusb_transfer* readTransfer = nullptr;
  libusb_transfer* writeTransfer = nullptr;

  platform::CriticalSection lock;
  // Arrival, removal, close and the reset's choice and rebuild run one at a time under it,
  // each to its end, so that none closes or overwrites what another has just opened.
  // Lock order: driver, read, write, attach, record.
  platform::CriticalSection attachLock;
  // Tests only: called at the named steps of an arrival and of a reset; set before the
  // driver runs.
  std::function<void(std::string_view step)> stepHook;

 private:
  bool OpenLocked(int32_t vendor, int32_t product, bool& matched);
  void Changed();

  int users = 0;  // guarded by lock
  std::condition_variable_any changed;
};

class cLIBUSBDriver : public iCOMDriver {
 public:
  // The watcher may be null: the driver then finds the device only in Open.
  explicit cLIBUSBDriver(DevNotificationManager* watcher);
  ~cLIBUSBDriver() override;

  bool IsInitialized() override;
  bool IsDeviceOpen() override;
  bool Open(const char* portName, uint32_t baudRate) override;
  void CloseDevice() override;
  void Dispose() override;
  int32_t Write(const uint8_t* data, int32_t length, int32_t timeoutMs) override;
  int32_t Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) override;
  void ClearHalt() override;
  int32_t LastWriteError() override;
  int32_t LastReadError() override;
  bool ResetDevice(bool full) override;
  cZELProtocol* GetProtocol() override;

  bool Initialize();

  // The watcher's subscriber table 0, with the record as user pointer.
  static bool WusbOnArrival(const UsbDeviceInfo& info, void* record);
  static void WusbOnRemoval(const char* interfaceName, void* record);
  static bool WusbOnQuery(const char* interfaceName, void* record);

  CLibusbDevice& Device() { return devices[0]; }

 private:
  class Pipe;

  bool InitLibusb();
  void SubscribeToWatcher();
  void InitialAttach();
  bool RecoverUsb(bool full);

  std::atomic<int32_t> lastWriteResult{-1};
  std::atomic<int32_t> lastReadResult{-1};
  libusb_context* context = nullptr;
  bool libusbStarted = false;  // guarded by driverLock
  CLibusbDevice devices[1];
  DevNotificationManager* const watcher;
  platform::CriticalSection driverLock;
  platform::CriticalSection readLock;
  platform::CriticalSection writeLock;
  // While a reset waits for the read lock, reads give way at once.
  std::atomic<bool> readerYield{false};
};
