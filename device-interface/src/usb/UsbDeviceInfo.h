#pragma once
// The device information record and the lookups in the device database that fill it.
//
// The database is udev. Interfaces are named as the drivers parse them:
//   "usb#vid_0483&pid_5740#1-2.3#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"      USB device
//   "usb#vid_0403&pid_6001#1-3#ttyUSB0#{86E0D1E0-8089-11D0-9CE4-08002BE10318}" its serial port
// The part before the class id is the same for every interface of one device, so the
// removal of the USB device matches the paths of its serial ports too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct UdevDevice;
}

// Interface classes, as the braced class-id text.
inline constexpr std::string_view kUsbDeviceInterfaceClass = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
inline constexpr std::string_view kComPortInterfaceClass = "{86E0D1E0-8089-11D0-9CE4-08002BE10318}";
// The class the watcher registers with (its registration reports every class).
inline constexpr std::string_view kDevNotificationInterfaceClass = "{25DBCE51-6C8F-4A72-8A6D-B54C2B4FC835}";

// The fiscal device: one vendor, two models. The library's own USB drivers take it over.
inline constexpr uint16_t kFiscalVendorId = 0x0483;
inline constexpr std::array<uint16_t, 2> kFiscalProductIds = {0x5740, 0x5741};

// The ids of the USB-serial adapter the caller configured; kNotConfigured in either when none.
struct UsbSerialIds {
  static constexpr uint32_t kNotConfigured = 0xFFFFFFFFu;
  uint32_t vendorId = kNotConfigured;
  uint32_t productId = kNotConfigured;
};

struct UsbDeviceInfo {
  int32_t vendorId = -1;
  int32_t productId = -1;
  int32_t hubNumber = -1;   // here: the USB bus number
  int32_t usbAddress = -1;  // the device number on its bus
  uint32_t devInst = 0;     // (bus << 8) | address; 0 for none
  char portName[64] = {};   // COM port name or device path of a USB-serial adapter's port
  char objectName[128] = {};     // the USB device's node, e.g. /dev/bus/usb/001/005
  char interfacePath[128] = {};  // see above
  bool isComPort = false;   // the record is a serial port with a name

  // The fiscal device (either model), or a COM-port record of the configured USB-serial adapter.
  bool IsFiscalDevice(const UsbSerialIds& adapter) const;
};

// The device the library's own USB driver takes over; it is never offered as a serial
// port, although the kernel's CDC-ACM driver gives it a tty until the USB driver claims it.
bool IsUsbDriverDevice(int32_t vendorId, int32_t productId);

// Looks for the first present interface of the class (kUsbDeviceInterfaceClass or
// kComPortInterfaceClass; any other class has none) with these ids and fills info from it.
// Returns its enumeration index, or -1.
int FindUsbDevice(std::string_view interfaceClass, int32_t vendorId, int32_t productId, UsbDeviceInfo& info);

// Replaces the list by one record per present USB device interface. Returns the count.
int EnumerateUsbDevices(std::vector<UsbDeviceInfo>& list);

// "COM" and the digits of the first "COM<digits>" in value (case ignored); otherwise the
// value unchanged (device paths are case-sensitive here). At most 63 characters.
// True when the port name is not empty.
bool ExtractComPortName(const char* value, size_t length, char (&portName)[64]);

// The hexadecimal number after key ("vid_", "pid_"), searched ignoring case: -1 when the
// key is missing. At most 8 digits are read.
int32_t ParseInterfaceId(std::string_view name, std::string_view key);

// The first run of decimal digits after "Hub" in a location text, or -1.
int32_t ParseHubNumber(std::string_view location);

// The interface name of a device from the database or an event, and its class; empty
// when the device is no USB device interface or serial port of one.
std::string DeviceInterfacePath(const platform::UdevDevice& device, std::string_view& interfaceClass);

// What a removal event tells of the device that left: ids, bus (as hubNumber), address
// and node, each at its empty value where the event does not say.
UsbDeviceInfo DepartedDevice(const platform::UdevDevice& device);
