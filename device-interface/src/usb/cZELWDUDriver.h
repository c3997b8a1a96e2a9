#pragma once
// The kernel-mode USB driver: reaches the device through the WinDriver-like
// layer (device-interface/wdu). The layer finds the devices itself and reports
// them on its own thread; the driver answers those reports, keeps the library's
// one device record, moves bulk data on pipes 0x03 (OUT) and 0x81 (IN) and
// recovers the device by hard resets, port cycles and a new initialisation.

#include <cstdint>
#include <functional>

#include "WduApi.h"
#include "usb/UsbDeviceInfo.h"
#include "usb/UsbDeviceRecord.h"
#include "usb/UsbDriver.h"

// The device record: the one device the layer reported, and the protocol object.
// Lock order: driver, record. The layer's reports take only the record's lock.
class CWduDevice final : public UsbDeviceRecord {
 public:
  CWduDevice(const WduApi& layer, const UsbDriverSettings& given);

  // The layer's reports. The first device with an interface that carries frames and
  // can be selected is attached; a further matching device is taken but not used.
  bool Attach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info);
  void Detach(WDU_DEVICE_HANDLE device);

  WDU_DEVICE_HANDLE GetHandle() { return Locked(handle); }

  // Resets both bulk pipes of the device held, if any.
  void ClearHalts() override;
  // Hard resets in place; with full, or when they fail, port cycles, after which the
  // layer reports the device gone and back. The lock is held throughout, so that
  // those reports wait for it. True when one of them worked.
  bool HardReset(bool full);

 protected:
  bool HoldsHandle() const override { return handle != nullptr; }
  // The layer keeps its device handles: nothing to let go of.
  std::function<void()> DropHandle() override;

 private:
  bool SelectInterface(WDU_DEVICE_HANDLE device, const WDU_DEVICE& info);

  const WduApi& api;
  // Guarded by lock.
  WDU_DEVICE_HANDLE handle = nullptr;
  uint32_t alternateSetting = 0;
};

class cZELWDUDriver final : public UsbDriver {
 public:
  // Initialises the layer (with the table current now) and opens the protocol
  // object without serial port and TCP; IsInitialized tells whether it worked.
  explicit cZELWDUDriver(UsbDriverSettings settings);
  ~cZELWDUDriver() override;

  int32_t Write(const uint8_t* data, int32_t length, int32_t timeoutMs) override;
  int32_t Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) override;

  CWduDevice& Device() override { return device; }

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
  const char* LogTag() const override { return "Kusb"; }
  void EndUsbStack() override;
  bool RecoverUsb(bool full) override;

  const WduApi api;
  std::atomic<WDU_DRIVER_HANDLE> wduHandle{nullptr};
  CWduDevice device{api, settings};
  WDU_MATCH_TABLE matchTables[kFiscalProductIds.size()];
  WDU_EVENT_TABLE eventTable;
};
