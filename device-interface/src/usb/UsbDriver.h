// What both USB drivers do alike: the frames of Open, Dispose and ResetDevice around
// their one device record, and the results of the last transfers. Each driver adds its
// stack: how it starts and ends, finds the device, moves the bytes and recovers it.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "usb/UsbDeviceRecord.h"
#include "usb/UsbDriverSettings.h"
#include "protocol/iCOMDriver.h"
#include "platform/CriticalSection.h"

class UsbDriver : public iCOMDriver {
 public:
  explicit UsbDriver(UsbDriverSettings given) : settings(std::move(given)) {}

  bool IsInitialized() final;
  bool IsDeviceOpen() final;
  // Under the driver lock: the protocol object made and started with the port and baud
  // rate, then the driver's own attach. True when the start worked and the device or the
  // protocol's serial port is open.
  bool Open(const char* portName, uint32_t baudRate) final;
  void CloseDevice() final;
  // Each step runs whatever fault the one before it met; a driver's destructor calls it.
  void Dispose() final;
  void ClearHalt() final;
  int32_t LastWriteError() final;
  int32_t LastReadError() final;
  bool ResetDevice(bool full) final;
  cZELProtocol* GetProtocol() final;

  virtual UsbDeviceRecord& Device() = 0;

 protected:
  // "Wusb" or "Kusb", at the start of the driver's log lines.
  virtual const char* LogTag() const = 0;
  // After the protocol started in Open, under the driver lock: the driver's own look for
  // the device. None where the stack reports the devices present itself.
  virtual void InitialAttach() {}
  // Dispose, under the driver lock: ends the USB stack.
  virtual void EndUsbStack() = 0;
  // The USB part of a reset, under the driver lock; true when the device is open again.
  virtual bool RecoverUsb(bool full) = 0;

  const UsbDriverSettings settings;
  std::atomic<int32_t> lastWriteResult{-1};
  std::atomic<int32_t> lastReadResult{-1};
  // Guards starting, opening, rebuilding and ending the stack.
  platform::CriticalSection driverLock;
};
