/*
 * Carries the part of a USB driver's device record that does not depend on its stack: closing,
 * waiting for a device, and retirement. State changes are made under the lock and announced
 * through Changed, which wakes the waits so that they test their condition again.
 */
#include "UsbDeviceRecord.h"

#include <mutex>

#include "serial/CRSComSupp.h"
#include "protocol/cZELProtocol.h"

// Settings are held by reference and must outlive the record.
UsbDeviceRecord::UsbDeviceRecord(DriverType driverType, const UsbDriverSettings& given)
    : type(driverType), settings(given) {}

void UsbDeviceRecord::Close(bool quiet) {
  // Before the lock, so that readers stop at once while a reset holds it.
  opened = false;
  std::function<void()> letGo;
  {
    std::lock_guard guard(lock);
    // Again under the lock: a hard reset that held it sets the flag from its handle.
    opened = false;
    interfacePath.clear();
    // Only detaches the handle; the returned function runs last, after the lock is left and the
    // serial port is closed.
    letGo = DropHandle();
    Changed();
  }
  if (cZELProtocol* link = Protocol()) {
    if (!quiet) link->SignalClosed();
    if (const auto serial = link->GetSerial()) serial->CloseAll();
  }
  if (letGo) letGo();
}

bool UsbDeviceRecord::WaitForDevice(std::chrono::milliseconds limit) {
  return WaitFor([this] { return retired || HoldsHandle() || !interfacePath.empty(); }, limit);
}

bool UsbDeviceRecord::WaitForHandle(std::chrono::milliseconds limit) {
  return WaitFor([this] { return retired || HoldsHandle(); }, limit);
}

bool UsbDeviceRecord::WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  std::unique_lock guard(lock);
  // On time-out this returns the condition's final value, so a change at the last moment still
  // counts.
  return changed.wait_for(guard, limit, ready);
}

cZELProtocol* UsbDeviceRecord::EnsureProtocol(iCOMDriver* owner) { return protocol.Ensure(owner, settings.netLink); }

cZELProtocol* UsbDeviceRecord::Protocol() { return protocol.Get(); }

cZELProtocol* UsbDeviceRecord::RetireProtocol() { return protocol.Retire(); }

bool UsbDeviceRecord::Retire() {
  std::lock_guard guard(lock);
  if (retired) return false;
  retired = true;
  // Wakes both waits, whose conditions include retired.
  Changed();
  return true;
}

bool UsbDeviceRecord::UsbOwnerAllows() const { return ::UsbOwnerAllows(settings.usbOwner, type); }

bool UsbDeviceRecord::ClaimUsbOwner() { return ::ClaimUsbOwner(settings.usbOwner, type); }
