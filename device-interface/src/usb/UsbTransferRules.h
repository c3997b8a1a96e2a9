// The write, read and reset rules that both USB drivers follow. A driver lends
// its pipe (handle, one transfer, clear halt); the rules around it live here once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/CriticalSection.h"

class cZELProtocol;

class UsbPipe {
 public:
  enum class Outcome { Done, TimedOut, Failed };

  virtual ~UsbPipe() = default;
  // The record holds an open device.
  virtual bool IsOpen() = 0;
  // The device handle, taken under the record lock; null when there is none.
  // Compared after a failure to notice that the device was closed or attached anew.
  virtual const void* TakeHandle() = 0;
  // One bulk transfer on the OUT (out) or IN endpoint. `moved` gets the bytes
  // that went, `code` the stack's result (0 on success).
  virtual Outcome Transfer(const void* handle, bool out, uint8_t* data, int32_t length,
                           int32_t timeoutMs, int32_t& moved, int32_t& code) = 0;
  virtual void ClearHalt(const void* handle, bool out) = 0;
  virtual int32_t OutPacketSize() = 0;
  // The code a read time-out leaves as the last read result.
  virtual int32_t ReadTimeoutResult(int32_t code) = 0;
  // "Wusb" or "Kusb", and the device ids, for the fault lines.
  virtual const char* LogTag() = 0;
  virtual uint32_t VendorId() = 0;
  virtual uint32_t ProductId() = 0;
};

namespace UsbTransferRules {

// Sends in packets of the OUT packet size; at most two failed transfers per
// call, whatever the number of packets. Returns the bytes that went out.
int32_t Write(UsbPipe& pipe, const uint8_t* data, int32_t length, int32_t timeoutMs,
              std::atomic<int32_t>& lastResult);
// One read of up to length bytes, at most two attempts (time-out + 50, + 100 ms).
// Returns the bytes of the last attempt; 0 when nothing came in time.
int32_t Read(UsbPipe& pipe, uint8_t* buffer, int32_t length, int32_t timeoutMs,
             std::atomic<int32_t>& lastResult);
// The frame of ResetDevice, under the driver lock: a serial port in use is reopened
// instead of any USB action; USB switched off is usable as it is; otherwise
// `usbRecovery` decides. False when the driver lock cannot be had in kResetLockTimeoutMs.
bool Reset(platform::CriticalSection& driverLock, cZELProtocol* protocol, bool usbEnabled,
           const std::function<bool()>& usbRecovery);

inline constexpr int32_t kMinWriteTimeoutMs = 1000;
inline constexpr uint32_t kResetLockTimeoutMs = 3600;

}  // namespace UsbTransferRules
