#pragma once
// The kernel-mode USB driver: reaches the device through the WinDriver-like
// layer (device-interface/wdu). The layer finds the devices itself and reports
// them on its own thread; the driver answers those reports, keeps the library's
// one device record, moves bulk data on pipes 0x03 (OUT) and 0x81 (IN) and
// recovers the device by hard resets, port cycles and a new initialisation.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "WduApi.h"
#include "protocol/cZELProtocol.h"
#include "protocol/iCOMDriver.h"
#include "usb/ProtocolSlot.h"
#include "usb/UsbDriverSettings.h"
#include "usb/UsbOwner.h"
#include "platform/CriticalSection.h"

// The device record: the one device the layer reported, and the protocol object.
// Lock order: driver, record; the protocol slot's lock and the change signal's mutex
// are taken alone or inside the record's, never the other way round. `attached` is
// also read without the lock, so that transfers end at once while a reset holds it.
class CWduDevice {
 public:
  CWduDevice(const WduApi& api, const UsbDriverSettings& settings);
  CWduDevice(const CWduDevice&) = delete;
  CWduDevice& operator=(const CWduDevice&) = delete;

  // The layer's reports. The first device with an interface that carries frames and
  // can be selected is attached; a further matching device is taken but not used.
  bool Attach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info);
  void Detach(WDU_DEVICE_HANDLE device);
  // Under the lock: not attached, identity emptied, handle dropped; the protocol's
  // serial port closed, and with signalClosed its closed event set, so that a
  // waiting request ends as after a time-out.
  void Clear(bool signalClosed);

  bool IsAttached() const { return attached_; }
  // Read under the lock.
  WDU_DEVICE_HANDLE Handle();
  uint32_t VendorId();
  uint32_t ProductId();
  uint32_t OutPacketSize();

  // Both bulk pipes of the device held, if any.
  void ResetPipes();
  // Hard resets in place; with full, or when they fail, port cycles, after which the
  // layer reports the device gone and back. The lock is held throughout, so that
  // those reports wait for it. True when one of them worked.
  bool HardReset(bool full);

  // Wait at most limit for a device handle (or, for the first, an interface path), or
  // for the record's retirement; true when one of them came.
  bool WaitForDevice(std::chrono::milliseconds limit);
  bool WaitForHandle(std::chrono::milliseconds limit);

  // The protocol object, made with owner on first need (none once retired). It lives as
  // long as the record, so a pointer handed out stays good until then.
  cZELProtocol* EnsureProtocol(iCOMDriver* owner);
  cZELProtocol* Protocol();
  // The protocol object for its retirement; Protocol gives none from now on.
  cZELProtocol* RetireProtocol() { return protocol_.Retire(); }

  // The driver is being disposed of: the record attaches no device any more, and the
  // waits of a reset end at once. False when it was retired already.
  bool Retire();
  bool Retired() const { return retired_; }

  const UsbDriverSettings& Settings() const { return settings_; }

 private:
  bool SelectInterface(WDU_DEVICE_HANDLE device, const WDU_DEVICE& info);
  // Waits until ready holds (tested under the lock) or the time is up; wakes on
  // every change of the record.
  bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit);
  void Changed();

  const WduApi& api_;
  const UsbDriverSettings& settings_;
  std::atomic<bool> attached_{false};
  std::atomic<bool> retired_{false};  // set under lock_

  platform::CriticalSection lock_;
  // Guarded by lock_.
  WDU_DEVICE_HANDLE handle_ = nullptr;
  uint32_t vendorId_ = 0x0483;
  uint32_t productId_ = 0x5740;
  uint32_t interfaceNumber_ = 0;
  uint32_t alternateSetting_ = 0;
  uint32_t outPacketSize_ = 64;
  std::string interfacePath_;

  ProtocolSlot protocol_;

  std::mutex changeMutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
};

class cZELWDUDriver final : public iCOMDriver {
 public:
  // Initialises the layer (with the table current now) and opens the protocol
  // object without serial port and TCP; IsInitialized tells whether it worked.
  explicit cZELWDUDriver(UsbDriverSettings settings);
  ~cZELWDUDriver() override;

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

  static constexpr const char* kKernelDriverName = "qdrvUSB";
  static constexpr uint32_t kPipeOut = 0x03;
  static constexpr uint32_t kPipeIn = 0x81;

  // The layer's reports; the record is the user data. They take only the
  // record's lock, never the driver lock.
  static bool KusbOnAttach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info, void* userData);
  static void KusbOnDetach(WDU_DEVICE_HANDLE device, void* userData);
  static bool KusbOnPowerChange(WDU_DEVICE_HANDLE device, uint32_t powerState, void* userData);

 private:
  class Pipe;

  bool Initialize();
  // The layer's initialisation with the driver's tables; driver lock held.
  uint32_t InitLayer();
  bool UsbRecovery(bool full);

  const UsbDriverSettings settings_;
  const WduApi api_;
  std::atomic<int32_t> lastWriteResult_{-1};
  std::atomic<int32_t> lastReadResult_{-1};
  std::atomic<WDU_DRIVER_HANDLE> wduHandle_{nullptr};
  CWduDevice device_{api_, settings_};
  WDU_MATCH_TABLE matchTables_[2];
  WDU_EVENT_TABLE eventTable_;
  platform::CriticalSection driverLock_;
};
