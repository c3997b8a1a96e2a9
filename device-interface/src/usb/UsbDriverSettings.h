// What the library hands a USB driver when it makes it, so that no driver reads the
// library's own state. The settings are read at each use (the caller may change them
// between two calls); the USB owner is the one slot both drivers share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "protocol/cZELProtocol.h"
#include "usb/UsbDeviceInfo.h"

struct UsbDriverSettings {
  // The stored serial port name and baud rate: a driver that starts its USB stack again
  // opens with them.
  std::function<std::string()> serialPort;
  std::function<uint32_t()> baudRate;
  // The USB-serial adapter the caller configured; its arrival as a COM port starts the
  // protocol there, at the stored baud rate.
  std::function<UsbSerialIds()> serialIds;
  // Where the protocol objects find the TCP address, and whether the caller closed the link.
  NetLinkSource netLink;
  // Which driver owns the USB device (a DriverType); it outlives every driver.
  std::atomic<int>& usbOwner;
};
