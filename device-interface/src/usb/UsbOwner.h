// Ownership of the USB device between the two USB drivers.
#pragma once

#include <atomic>

// The library's driver type numbers: which driver owns the USB device, and which one a
// lookup asks for (none: the kernel-mode one when it exists, else the WinUSB one).
enum DriverType : int { DRIVER_NONE = 0, DRIVER_WDU = 1, DRIVER_LIBUSB = 2 };

// True while the device is free or already owned by `type`.
bool UsbOwnerAllows(const std::atomic<int>& owner, int type);
// The test and the claim in one step, so that two attach threads can never
// both win: true when the device was free and is now `type`'s, or was already.
// Never given back: the first driver to attach owns USB while the library is loaded.
bool ClaimUsbOwner(std::atomic<int>& owner, int type);
