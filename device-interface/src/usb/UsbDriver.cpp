#include "UsbDriver.h"

#include <mutex>

#include "support/Log.h"
#include "usb/UsbTransferRules.h"
#include "protocol/cZELProtocol.h"

bool UsbDriver::IsInitialized() { return initialized; }

bool UsbDriver::IsDeviceOpen() { return Device().IsOpened(); }

int32_t UsbDriver::LastWriteError() { return lastWriteResult; }

int32_t UsbDriver::LastReadError() { return lastReadResult; }

cZELProtocol* UsbDriver::GetProtocol() { return Device().Protocol(); }

bool UsbDriver::Open(const char* portName, uint32_t baudRate) {
  std::lock_guard guard(driverLock);
  try {
    if (!initialized) return false;
    cZELProtocol* const protocol = Device().EnsureProtocol(this);
    if (protocol == nullptr) return false;  // disposed of
    const bool started = protocol->StartReceiveThread(portName, baudRate);
    if (!started) LogMessage("%s device connection failed", LogTag());
    InitialAttach();
    return started && (Device().IsOpened() || protocol->HasSerial());
  } catch (...) {
    return false;
  }
}

void UsbDriver::CloseDevice() {
  try {
    Device().Close(false);
  } catch (...) {
  }
}

void UsbDriver::ClearHalt() {
  try {
    Device().ClearHalts();
  } catch (...) {
  }
}

bool UsbDriver::ResetDevice(bool full) {
  // Disposed of: nothing is reset or opened again.
  if (Device().Retired()) return false;
  try {
    return UsbTransferRules::Reset(driverLock, GetProtocol(), usbEnabled, [this, full] { return RecoverUsb(full); });
  } catch (...) {
    return false;
  }
}

void UsbDriver::Dispose() {
  UsbDeviceRecord& device = Device();
  // Before any lock: a reset under way holds the driver lock while it waits for the
  // device, and an arrival may be trying again; both end at this.
  if (!device.Retire()) return;
  try {
    // Wakes a waiting request and lets go of the interface, for the next driver.
    device.Close(false);
  } catch (...) {
  }
  {
    // Before the receive thread is joined: ending the stack ends the read it may be in,
    // which the kernel-mode layer cancels only then.
    std::lock_guard guard(driverLock);
    initialized = false;
    try {
      EndUsbStack();
    } catch (...) {
    }
  }
  try {
    // Outside the locks: its receive thread reads through this driver.
    if (cZELProtocol* protocol = device.RetireProtocol()) protocol->Retire();
  } catch (...) {
  }
}
