// The device record of a USB driver: the one device the library serves and its protocol
// object, as both drivers keep them. Each driver's record adds its stack's handle and
// what hangs on it, as a back end of this one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "usb/ProtocolSlot.h"
#include "usb/UsbDriverSettings.h"
#include "usb/UsbOwner.h"
#include "platform/CriticalSection.h"

class iCOMDriver;

// Lock order: driver, read, write, attach, record (each driver takes those it has); the
// protocol slot's lock is taken alone. `opened` is also read without the lock, so that
// transfers end at once while a close or a reset waits for it.
class UsbDeviceRecord {
 public:
  UsbDeviceRecord(DriverType type, const UsbDriverSettings& settings);
  virtual ~UsbDeviceRecord() = default;
  UsbDeviceRecord(const UsbDeviceRecord&) = delete;
  UsbDeviceRecord& operator=(const UsbDeviceRecord&) = delete;

  // A handle is held and the interface is ready for transfers.
  bool IsOpened() const { return opened; }
  // Not opened, identity emptied, handle let go of; the protocol's serial port closed
  // completely and, unless quiet, its closed event set, so that a waiting request ends as
  // after a time-out. Vendor and product id stay.
  virtual void Close(bool quiet);
  // Clears a halt on both bulk endpoints of the device held, if any.
  virtual void ClearHalts() = 0;

  uint32_t VendorId() { return Locked(vendorId); }
  uint32_t ProductId() { return Locked(productId); }
  uint32_t OutPacketSize() { return Locked(outPacketSize); }
  std::string InterfacePath() { return Locked(interfacePath); }

  // Wait at most limit for a handle (or, WaitForDevice, an interface path), or for the
  // record's retirement; true when one of them came.
  bool WaitForDevice(std::chrono::milliseconds limit);
  bool WaitForHandle(std::chrono::milliseconds limit);

  // The protocol object, made with owner on first need (none once retired). It lives as
  // long as the record, so a pointer handed out stays good until then.
  cZELProtocol* EnsureProtocol(iCOMDriver* owner);
  cZELProtocol* Protocol();
  // The protocol object for its retirement; Protocol gives none from now on.
  cZELProtocol* RetireProtocol();

  // The driver is being disposed of: the record takes no device any more, and the waits
  // of a reset end at once. False when it was retired already.
  virtual bool Retire();
  bool Retired() const { return retired; }

  // USB ownership for this record's driver.
  bool UsbOwnerAllows() const;
  bool ClaimUsbOwner();

  const UsbDriverSettings& Settings() const { return settings; }

 protected:
  // Under the lock: the stack's handle is held.
  virtual bool HoldsHandle() const = 0;
  // Under the lock, for Close: drops the handle and what hangs on it, and gives what lets
  // go of it once the lock is left (nothing where the stack keeps its handles itself).
  virtual std::function<void()> DropHandle() = 0;
  void Changed() { changed.notify_all(); }
  // A copy of a field, taken under the lock.
  template <class T>
  T Locked(const T& field) {
    std::lock_guard guard(lock);
    return field;
  }

  platform::CriticalSection lock;
  // Waited on with the lock; notified at every change of the record.
  std::condition_variable_any changed;
  std::atomic<bool> opened{false};
  std::atomic<bool> retired{false};  // set under lock
  // Guarded by lock.
  uint32_t vendorId = kFiscalVendorId;
  uint32_t productId = kFiscalProductIds[0];
  std::string interfacePath;
  int32_t interfaceNumber = 0;
  uint32_t outPacketSize = 64;

 private:
  bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit);

  const DriverType type;
  const UsbDriverSettings& settings;
  ProtocolSlot protocol;
};
