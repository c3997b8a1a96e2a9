#include "UsbTransferRules.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <thread>

#include "support/CGuard.h"
#include "serial/CRSComSupp.h"
#include "protocol/TransportSwitches.h"
#include "support/Log.h"
#include "protocol/cZELProtocol.h"

namespace UsbTransferRules {

namespace {
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

int32_t Write(UsbPipe& pipe, const uint8_t* data, int32_t length, int32_t timeoutMs,
              std::atomic<int32_t>& lastResult) {
  lastResult = -1;
  int32_t attempt = 1;
  int32_t written = 0;
  if (data == nullptr || length <= 0) return 0;
  try {
    // A packet size of 0 would send nothing for ever.
    const int32_t packet = std::max<int32_t>(1, pipe.OutPacketSize());
    const int32_t transferTimeout = std::max(timeoutMs, kMinWriteTimeoutMs);
    while (attempt <= 2 && written < length && pipe.IsOpen()) {
      const void* handle = pipe.TakeHandle();
      if (handle == nullptr) {
        lastResult = -1;
        break;
      }
      const int32_t chunk = std::min(length - written, packet);
      int32_t moved = 0;
      int32_t code = -1;
      // The stack takes a mutable buffer; it only reads from it on OUT.
      const UsbPipe::Outcome outcome =
          pipe.Transfer(handle, true, const_cast<uint8_t*>(data) + written, chunk,
                        transferTimeout, moved, code);
      if (outcome == UsbPipe::Outcome::Done && moved > 0) {
        written += std::min(moved, chunk);
        lastResult = code;
        continue;
      }
      if (outcome == UsbPipe::Outcome::TimedOut) {
        lastResult = -1;
        break;
      }
      // An error, or a success that moved nothing: a failed attempt, so that
      // a device that accepts no bytes cannot keep the writer looping.
      lastResult = outcome == UsbPipe::Outcome::Failed ? code : -1;
      SleepMs(10 * attempt);
      ++attempt;
      if (pipe.TakeHandle() != handle) {
        lastResult = -1;
        break;
      }
      pipe.ClearHalt(handle, true);
    }
  } catch (...) {
    LogMessage("%s device write exception %04X : %04X", pipe.LogTag(), pipe.VendorId(),
               pipe.ProductId());
  }
  return written;
}

int32_t Read(UsbPipe& pipe, uint8_t* buffer, int32_t length, int32_t timeoutMs,
             std::atomic<int32_t>& lastResult) {
  lastResult = -1;
  int32_t got = 0;
  if (buffer == nullptr || length <= 0) return 0;
  try {
    for (int32_t attempt = 1; attempt <= 2; ++attempt) {
      if (!pipe.IsOpen()) {
        lastResult = -1;
        break;
      }
      const void* handle = pipe.TakeHandle();
      if (handle == nullptr) {
        lastResult = -1;
        break;
      }
      got = 0;
      int32_t code = -1;
      // The longest time-out a caller may give must not wrap into "no limit".
      const auto wait = static_cast<int32_t>(
          std::min<int64_t>(int64_t{timeoutMs} + 50 * attempt, std::numeric_limits<int32_t>::max()));
      const UsbPipe::Outcome outcome = pipe.Transfer(handle, false, buffer, length, wait, got, code);
      got = std::clamp(got, 0, length);
      if (outcome == UsbPipe::Outcome::Done) {
        lastResult = code;
        break;
      }
      if (outcome == UsbPipe::Outcome::TimedOut) {
        lastResult = pipe.ReadTimeoutResult(code);
        break;
      }
      lastResult = code;
      SleepMs(10 * attempt);
      if (pipe.TakeHandle() != handle) {
        lastResult = -1;
        break;
      }
      pipe.ClearHalt(handle, false);
    }
  } catch (...) {
    LogMessage("%s device read exception %04X : %04X", pipe.LogTag(), pipe.VendorId(),
               pipe.ProductId());
  }
  return got;
}

bool Reset(platform::CriticalSection& driverLock, cZELProtocol* protocol, bool usbEnabled,
           const std::function<bool()>& usbRecovery) {
  // A request that went out over TCP has no USB device or serial line to bring back: its
  // resend connects the link again. Looking for a USB device first would only hold it.
  if (protocol != nullptr && protocol->RequestOnNet()) return true;
  // Whoever holds the driver lock this long is opening, rebuilding or disposing of the
  // driver: a reset beside it would take the driver's locks in another order.
  CGuard guard(&driverLock, kResetLockTimeoutMs);
  if (!guard.locked) return false;
  if (g_serialEnabled && protocol != nullptr) {
    const std::shared_ptr<CRSComSupp> serial = protocol->GetSerial();
    if (serial && (serial->IsOpen() || !serial->GetPortName().empty())) {
      if (serial->Reopen(true) != 0) return false;
      SleepMs(100);
      return true;
    }
  }
  if (!usbEnabled) return true;
  return usbRecovery ? usbRecovery() : false;
}

}  // namespace UsbTransferRules
