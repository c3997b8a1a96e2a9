/*
 * Turns what udev knows about present USB devices and their ttys into UsbDeviceInfo records.
 * ListInterfaces picks the devices of one class and FormatPath gives each its name; the two
 * lookups then read the ids back out of that name and let FillRecord copy the rest.
 * DeviceInterfacePath names a single device through the same FormatPath, so its names compare
 * equal to those of a listing. Nothing is kept between calls.
 */
#include "UsbDeviceInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/Log.h"
#include "platform/UdevDevices.h"

namespace {

// Folds ASCII letters only, by setting bit 0x20, so the result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Position of needle in text, ignoring case, from `from` on; npos when missing.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && Lower(text[at + i]) == Lower(needle[i])) ++i;
    if (i == needle.size()) return at;
  }
  return std::string_view::npos;
}

// Cuts the text to what fits and ends it with a zero: a 70-character name keeps its first 63
// characters in a 64-byte field.
template <size_t N>
void CopyText(char (&target)[N], std::string_view text) {
  const size_t count = std::min(text.size(), N - 1);
  std::memcpy(target, text.data(), count);
  target[count] = '\0';
}

// One present interface of a class, as the device database describes it.
struct Interface {
  std::string path;
  // Points into the vector that ListInterfaces filled, which must outlive this item and stay
  // unchanged.
  const platform::UdevDevice* device = nullptr;
  bool portsClass = false;  // the device is a serial port
  std::string portName;     // its "PortName": the tty's node
};

std::string FormatPath(const platform::UdevDevice& device, std::string_view interfaceClass, bool withTty) {
  std::string path = "usb#";
  // Without both ids this part is left out, ParseInterfaceId finds no key, and the lookups pass
  // the device over. Ids are padded to four digits, so 0x483 becomes "vid_0483".
  if (device.vendorId >= 0 && device.productId >= 0) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x#", static_cast<unsigned>(device.vendorId),
                  static_cast<unsigned>(device.productId));
    path += ids;
  }
  path += device.usbSysName;
  path += '#';
  // The tty's name keeps two serial ports of one USB device apart, as the rest of their paths is
  // the same.
  if (withTty) {
    path += device.sysName;
    path += '#';
  }
  path += interfaceClass;
  return path;
}

// The present interfaces of a class; false when the database cannot be read.
bool ListInterfaces(std::string_view interfaceClass, std::vector<platform::UdevDevice>& devices,
                    std::vector<Interface>& interfaces) {
  interfaces.clear();
  // Found at position 0 with equal length means the whole class id matches, ignoring case.
  const bool usbClass = FindNoCase(interfaceClass, kUsbDeviceInterfaceClass) == 0 &&
                        interfaceClass.size() == kUsbDeviceInterfaceClass.size();
  const bool comClass = FindNoCase(interfaceClass, kComPortInterfaceClass) == 0 &&
                        interfaceClass.size() == kComPortInterfaceClass.size();
  if (!usbClass && !comClass) {
    // An unknown class is an empty listing, not a failure to read the database.
    devices.clear();
    return true;
  }
  if (platform::EnumerateUdevDevices(usbClass ? "usb" : "tty", devices) != 0) return false;
  for (const platform::UdevDevice& device : devices) {
    // A tty that belongs to no USB device has nothing to build the path from.
    if (device.usbSysName.empty()) continue;
    Interface item;
    item.device = &device;
    if (usbClass) {
      item.path = FormatPath(device, kUsbDeviceInterfaceClass, false);
      // A USB device with a tty counts as a serial port too, under its first node; the fiscal
      // device is kept out even while the kernel gives it one.
      item.portsClass = !device.ttyNodes.empty() && !IsUsbDriverDevice(device.vendorId, device.productId);
      if (item.portsClass) item.portName = device.ttyNodes.front();
    } else {
      if (IsUsbDriverDevice(device.vendorId, device.productId)) continue;
      item.path = FormatPath(device, kComPortInterfaceClass, true);
      item.portsClass = true;
      item.portName = device.devNode;
    }
    interfaces.push_back(std::move(item));
  }
  return true;
}

// Fills the record from one interface. `enumerating` selects the texts of EnumerateUsbDevices.
void FillRecord(const Interface& item, int32_t vendorId, int32_t productId, bool enumerating,
                UsbDeviceInfo& info) {
  const platform::UdevDevice& device = *item.device;
  info.vendorId = vendorId;
  info.productId = productId;
  // Bus 1 with address 5 gives 0x105; if either is unknown or zero the result is 0, which stands
  // for none.
  info.devInst = device.busNumber > 0 && device.address > 0
                     ? (static_cast<uint32_t>(device.busNumber) << 8) | static_cast<uint32_t>(device.address)
                     : 0;
  CopyText(info.interfacePath, item.path);

  // A missing property is logged and the rest of the record is still filled.
  if (device.usbDevNode.empty()) {
    LogWin32Error("SetupDiGetDeviceRegistryProperty (OBJECT_NAME)", ENODATA);
  } else {
    CopyText(info.objectName, device.usbDevNode);
  }

  if (device.busNumber < 0) {
    LogWin32Error(enumerating ? "SetupDiGetDeviceRegistryProperty (LOCATION_INFORMATION)"
                              : "SetupDiGetDeviceRegistryProperty (SPDRP_LOCATION_INFORMATION)",
                  ENODATA);
  } else {
    // The hub is the bus (its root hub); the port is the device's port on its own hub.
    char location[64];
    // Port 3 on bus 1 gives "Port_#0003.Hub_#0001", from which ParseHubNumber reads 1.
    std::snprintf(location, sizeof location, "Port_#%04d.Hub_#%04d", device.portNumber > 0 ? device.portNumber : 0,
                  device.busNumber);
    info.hubNumber = ParseHubNumber(location);
    if (info.hubNumber < 0 && enumerating) LogMessage("Wrong LOCATION_INFORMATION '%s'", location);
  }

  if (device.address < 0) {
    LogWin32Error("SetupDiGetDeviceRegistryProperty (ADDRESS)", ENODATA);
  } else {
    info.usbAddress = device.address;
  }

  // Leaves isComPort and portName as they came in, so callers pass a record where both are already
  // cleared.
  if (item.portName.empty()) return;
  if (item.portsClass) {
    // A node such as /dev/ttyUSB0 holds no "COM" with digits and is kept whole.
    ExtractComPortName(item.portName.data(), item.portName.size(), info.portName);
    info.isComPort = true;
  } else {
    CopyText(info.portName, item.portName);
  }
}

}  // namespace

bool UsbDeviceInfo::IsFiscalDevice(const UsbSerialIds& adapter) const {
  if (IsUsbDriverDevice(vendorId, productId)) return true;
  // The kNotConfigured tests matter: an unknown id of -1 becomes 0xFFFFFFFF in the cast and would
  // otherwise equal an adapter that was never configured.
  return isComPort && adapter.vendorId != UsbSerialIds::kNotConfigured &&
         adapter.productId != UsbSerialIds::kNotConfigured && static_cast<uint32_t>(vendorId) == adapter.vendorId &&
         static_cast<uint32_t>(productId) == adapter.productId;
}

bool IsUsbDriverDevice(int32_t vendorId, int32_t productId) {
  // Both sides compare as int, so an unknown id of -1 matches nothing.
  return vendorId == kFiscalVendorId &&
         std::find(kFiscalProductIds.begin(), kFiscalProductIds.end(), productId) != kFiscalProductIds.end();
}

int32_t ParseInterfaceId(std::string_view name, std::string_view key) {
  const size_t at = FindNoCase(name, key);
  if (at == std::string_view::npos) return -1;
  int64_t value = 0;
  for (size_t i = at + key.size(); i < name.size(); ++i) {
    const char c = Lower(name[i]);
    int digit = -1;
    if (IsDigit(c)) digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    // The first character that is no hex digit ends the number: "vid_0483&pid_5740" gives 0x0483
    // for "vid_". A key with no digit after it gives 0, not -1.
    if (digit < 0) break;
    value = value * 16 + digit;
    // Tested after every digit, so the 64-bit value cannot overflow however long the text is.
    if (value > 0x7FFFFFFF) return -1;  // no id is that long
  }
  return static_cast<int32_t>(value);
}

int32_t ParseHubNumber(std::string_view location) {
  // Starting at "Hub" skips the port's digits, which come first in the text.
  const size_t hub = location.find("Hub");
  if (hub == std::string_view::npos) return -1;
  size_t at = hub + 3;
  while (at < location.size() && !IsDigit(location[at])) ++at;
  if (at == location.size()) return -1;
  int64_t value = 0;
  for (; at < location.size() && IsDigit(location[at]); ++at) {
    value = value * 10 + (location[at] - '0');
    if (value > 0x7FFFFFFF) return -1;
  }
  return static_cast<int32_t>(value);
}

bool ExtractComPortName(const char* value, size_t length, char (&portName)[64]) {
  portName[0] = '\0';
  if (value == nullptr) return false;
  // The value need not end with a zero; reading stops at length or at the first zero.
  const std::string_view text(value, strnlen(value, length));
  std::string result(text);
  // A "COM" without digits is passed over and the search goes on behind it: "COM Port (com7)"
  // gives "COM7".
  for (size_t at = FindNoCase(text, "COM"); at != std::string_view::npos; at = FindNoCase(text, "COM", at + 3)) {
    size_t end = at + 3;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end > at + 3) {
      result = "COM";
      result.append(text.substr(at + 3, end - at - 3));
      break;
    }
  }
  CopyText(portName, result);
  return portName[0] != '\0';
}

int FindUsbDevice(std::string_view interfaceClass, int32_t vendorId, int32_t productId, UsbDeviceInfo& info) {
  // Cleared before the search, so both are reset even when -1 is returned.
  info.isComPort = false;
  info.portName[0] = '\0';
  std::vector<platform::UdevDevice> devices;
  std::vector<Interface> interfaces;
  if (!ListInterfaces(interfaceClass, devices, interfaces)) return -1;
  for (size_t index = 0; index < interfaces.size(); ++index) {
    const Interface& item = interfaces[index];
    const int32_t vid = ParseInterfaceId(item.path, "vid_");
    const int32_t pid = ParseInterfaceId(item.path, "pid_");
    if (vid < 0 || pid < 0 || vid != vendorId || pid != productId) continue;
    FillRecord(item, vid, pid, false, info);
    // The index counts every listed interface of the class, including those that did not match.
    return static_cast<int>(index);
  }
  return -1;
}

int EnumerateUsbDevices(std::vector<UsbDeviceInfo>& list) {
  list.clear();
  std::vector<platform::UdevDevice> devices;
  std::vector<Interface> interfaces;
  // A database that cannot be read gives 0 and an empty list, just as when no device is present.
  if (!ListInterfaces(kUsbDeviceInterfaceClass, devices, interfaces)) return 0;
  for (const Interface& item : interfaces) {
    const int32_t vid = ParseInterfaceId(item.path, "vid_");
    const int32_t pid = ParseInterfaceId(item.path, "pid_");
    if (vid < 0 || pid < 0) continue;
    UsbDeviceInfo info;
    FillRecord(item, vid, pid, true, info);
    list.push_back(info);
  }
  return static_cast<int>(list.size());
}

// Sets interfaceClass only when it returns a path. The fiscal device's tty gets none, in line with
// ListInterfaces.
std::string DeviceInterfacePath(const platform::UdevDevice& device, std::string_view& interfaceClass) {
  if (device.usbSysName.empty()) return {};
  if (device.subsystem == "usb") {
    interfaceClass = kUsbDeviceInterfaceClass;
    return FormatPath(device, kUsbDeviceInterfaceClass, false);
  }
  if (device.subsystem == "tty" && !IsUsbDriverDevice(device.vendorId, device.productId)) {
    interfaceClass = kComPortInterfaceClass;
    return FormatPath(device, kComPortInterfaceClass, true);
  }
  return {};
}

// isComPort stays false here, so IsFiscalDevice can recognise a departed device only by the fiscal
// ids, not as the configured adapter.
UsbDeviceInfo DepartedDevice(const platform::UdevDevice& device) {
  UsbDeviceInfo info;
  info.vendorId = device.vendorId;
  info.productId = device.productId;
  info.hubNumber = device.busNumber;
  info.usbAddress = device.address;
  if (device.busNumber > 0 && device.address > 0)
    info.devInst = (static_cast<uint32_t>(device.busNumber) << 8) | static_cast<uint32_t>(device.address);
  CopyText(info.objectName, device.usbDevNode);
  return info;
}
