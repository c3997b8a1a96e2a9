#include "platform/UdevDevices.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

namespace platform {
namespace {

// libudev keeps process-wide caches of its own without locks; every use of it in this
// process goes through this lock (a wait for events does not hold it).
std::mutex g_udevLock;

// Longer texts than this are not believed: a sysfs path or node name is far shorter.
constexpr size_t kMaxText = 1024;

std::string Text(const char* value) {
  if (value == nullptr) return {};
  const size_t length = strnlen(value, kMaxText + 1);
  if (length > kMaxText) return {};
  return std::string(value, length);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// 1 to maxDigits hexadecimal digits and nothing else; -1 otherwise.
int ParseHex(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return -1;
  int value = 0;
  for (const char c : text) {
    if (!IsHexDigit(c)) return -1;
    value = value * 16 + HexValue(c);
  }
  return value;
}

// 1 to 3 decimal digits in [low, high]; -1 otherwise.
int ParseDecimal(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 3) return -1;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high ? value : -1;
}

std::string_view View(const char* value) {
  if (value == nullptr) return {};
  const size_t length = strnlen(value, 64);
  return length < 64 ? std::string_view(value, length) : std::string_view();
}

// "1-2.3" gives 3, "1-2" gives 2; a root hub ("usb1") has none.
int PortOfSysName(std::string_view name) {
  const size_t at = name.find_last_of("-.");
  if (at == std::string_view::npos) return -1;
  return ParseDecimal(name.substr(at + 1), 1, 255);
}

// The ids from sysfs.
void IdsOfSysfs(udev_device* device, UdevDevice& out) {
  out.vendorId = ParseHex(View(udev_device_get_sysattr_value(device, "idVendor")), 4);
  out.productId = ParseHex(View(udev_device_get_sysattr_value(device, "idProduct")), 4);
  if (out.vendorId < 0 || out.productId < 0) out.vendorId = out.productId = -1;
}

// The ids from udev's properties, else from the kernel's own "PRODUCT=483/5740/200"
// (hexadecimal, no leading zeros).
void IdsOfProperties(udev_device* device, UdevDevice& out) {
  out.vendorId = ParseHex(View(udev_device_get_property_value(device, "ID_VENDOR_ID")), 4);
  out.productId = ParseHex(View(udev_device_get_property_value(device, "ID_MODEL_ID")), 4);
  if (out.vendorId >= 0 && out.productId >= 0) return;
  out.vendorId = out.productId = -1;
  const std::string_view product = View(udev_device_get_property_value(device, "PRODUCT"));
  const size_t first = product.find('/');
  const size_t second = first == std::string_view::npos ? first : product.find('/', first + 1);
  if (second != std::string_view::npos) {
    out.vendorId = ParseHex(product.substr(0, first), 4);
    out.productId = ParseHex(product.substr(first + 1, second - first - 1), 4);
  }
  if (out.vendorId < 0 || out.productId < 0) out.vendorId = out.productId = -1;
}

// A number in [1, 255] from sysfs or from the properties, whichever comes first.
int NumberOf(udev_device* device, const char* attribute, const char* property, bool propertyFirst) {
  const auto ofAttribute = [&] { return ParseDecimal(View(udev_device_get_sysattr_value(device, attribute)), 1, 255); };
  const auto ofProperty = [&] { return ParseDecimal(View(udev_device_get_property_value(device, property)), 1, 255); };
  const int value = propertyFirst ? ofProperty() : ofAttribute();
  if (value >= 0) return value;
  return propertyFirst ? ofAttribute() : ofProperty();
}

// The USB device's own values: from sysfs while it is there, else from the event. sysfs
// tells of the device at that path now; when a removal is read late, that may be another
// one plugged in at the same port since, so a removal takes them from its event first.
void FillUsb(udev_device* device, UdevDevice& out, bool removal) {
  if (removal) IdsOfProperties(device, out);
  if (out.vendorId < 0) IdsOfSysfs(device, out);
  if (out.vendorId < 0 && !removal) IdsOfProperties(device, out);
  out.busNumber = NumberOf(device, "busnum", "BUSNUM", removal);
  out.address = NumberOf(device, "devnum", "DEVNUM", removal);
  out.usbSysName = Text(udev_device_get_sysname(device));
  out.portNumber = PortOfSysName(out.usbSysName);
  out.usbDevNode = Text(udev_device_get_devnode(device));
}

void Fill(udev_device* device, UdevDevice& out, bool removal = false) {
  out.subsystem = Text(udev_device_get_subsystem(device));
  out.sysPath = Text(udev_device_get_syspath(device));
  out.sysName = Text(udev_device_get_sysname(device));
  out.devNode = Text(udev_device_get_devnode(device));
  if (out.subsystem == "usb") {
    FillUsb(device, out, removal);
    return;
  }
  // A tty: the USB device above it while sysfs still has it; after a removal, what the
  // path and udev's properties of the event still tell.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
  if (usb != nullptr) {
    FillUsb(usb, out, false);
    return;
  }
  out.usbSysName = UsbSysNameOfPath(Text(udev_device_get_devpath(device)));
  out.portNumber = PortOfSysName(out.usbSysName);
  out.vendorId = ParseHex(View(udev_device_get_property_value(device, "ID_VENDOR_ID")), 4);
  out.productId = ParseHex(View(udev_device_get_property_value(device, "ID_MODEL_ID")), 4);
  if (out.vendorId < 0 || out.productId < 0) out.vendorId = out.productId = -1;
}

int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Lists one subsystem; keep decides on each device.
template <typename Keep>
int List(udev* context, const char* subsystem, Keep keep, std::vector<UdevDevice>& devices) {
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate == nullptr) return ErrnoOr(ENOMEM);
  int result = udev_enumerate_add_match_subsystem(enumerate, subsystem);
  if (result >= 0) result = udev_enumerate_scan_devices(enumerate);
  if (result < 0) {
    udev_enumerate_unref(enumerate);
    return -result;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
    udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
    if (device == nullptr) continue;  // gone meanwhile
    UdevDevice record;
    Fill(device, record);
    if (keep(device, record)) devices.push_back(std::move(record));
    udev_device_unref(device);
  }
  udev_enumerate_unref(enumerate);
  return 0;
}

bool IsUsbDevice(udev_device* device) {
  const char* type = udev_device_get_devtype(device);
  return type != nullptr && std::strcmp(type, "usb_device") == 0;
}

}  // namespace

std::string UsbSysNameOfPath(const std::string& devPath) {
  // Components: ... "usb1" "1-2" "1-2.3" "1-2.3:1.0" ...: the device is the one before
  // the first interface ("bus-ports:config.interface").
  std::string previous;
  size_t start = 0;
  while (start < devPath.size()) {
    size_t end = devPath.find('/', start);
    if (end == std::string::npos) end = devPath.size();
    const std::string_view part(devPath.data() + start, end - start);
    if (!part.empty()) {
      const size_t dash = part.find('-');
      const size_t colon = part.find(':');
      if (dash != std::string_view::npos && colon != std::string_view::npos && dash < colon && dash > 0) {
        const std::string_view device = part.substr(0, colon);
        return previous == device ? previous : std::string();
      }
      previous.assign(part);
    }
    start = end + 1;
  }
  return {};
}

int EnumerateUdevDevices(const std::string& subsystem, std::vector<UdevDevice>& devices) {
  devices.clear();
  if (subsystem != "usb" && subsystem != "tty") return EINVAL;
  std::lock_guard<std::mutex> lock(g_udevLock);
  errno = 0;
  udev* context = udev_new();
  if (context == nullptr) return ErrnoOr(ENOMEM);
  int result = 0;
  if (subsystem == "usb") {
    result = List(
        context, "usb", [](udev_device* device, const UdevDevice&) { return IsUsbDevice(device); }, devices);
    std::vector<UdevDevice> ttys;
    if (result == 0) {
      result = List(
          context, "tty", [](udev_device*, const UdevDevice& tty) { return !tty.usbSysName.empty(); }, ttys);
    }
    for (const UdevDevice& tty : ttys) {
      if (tty.devNode.empty()) continue;
      for (UdevDevice& usb : devices) {
        if (usb.usbSysName == tty.usbSysName) usb.ttyNodes.push_back(tty.devNode);
      }
    }
  } else {
    result = List(
        context, "tty",
        [](udev_device* device, const UdevDevice&) {
          return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device") != nullptr;
        },
        devices);
  }
  udev_unref(context);
  if (result != 0) devices.clear();
  return result;
}

UdevMonitor::UdevMonitor() {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) wakeError_ = errno;
}

UdevMonitor::~UdevMonitor() {
  std::lock_guard<std::mutex> lock(g_udevLock);
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

int UdevMonitor::Create() {
  if (wakeFd_ < 0) return wakeError_ != 0 ? wakeError_ : EBADF;
  if (monitor_ != nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_udevLock);
  errno = 0;
  udev_ = udev_new();
  if (udev_ == nullptr) return ErrnoOr(ENOMEM);
  errno = 0;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr) return ErrnoOr(ENODEV);
  return 0;
}

int UdevMonitor::Subscribe() {
  if (monitor_ == nullptr) return EBADF;
  std::lock_guard<std::mutex> lock(g_udevLock);
  int result = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
  if (result >= 0) result = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
  if (result >= 0) result = udev_monitor_enable_receiving(monitor_);
  if (result < 0) return -result;
  monitorFd_ = udev_monitor_get_fd(monitor_);
  // Room for a burst of events (a hub with several devices); not essential.
  (void)udev_monitor_set_receive_buffer_size(monitor_, 1 << 20);
  return 0;
}

UdevMonitor::WaitResult UdevMonitor::Wait(Event& event, int& error) {
  error = 0;
  if (monitorFd_ < 0 || wakeFd_ < 0) {
    error = EBADF;
    return WaitResult::Error;
  }
  for (;;) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {monitorFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return WaitResult::Error;
    }
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof count);
      return WaitResult::Woken;
    }
    if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      error = EIO;
      return WaitResult::Error;
    }
    if ((fds[1].revents & POLLIN) == 0) continue;
    std::lock_guard<std::mutex> lock(g_udevLock);
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) continue;  // filtered out or not a valid message
    const std::string_view action = View(udev_device_get_action(device));
    if (action == "add" || action == "remove") {
      event = Event{};
      event.action = action == "add" ? Action::Add : Action::Remove;
      Fill(device, event.device, event.action == Action::Remove);
      udev_device_unref(device);
      return WaitResult::Event;
    }
    udev_device_unref(device);
  }
}

void UdevMonitor::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

}  // namespace platform
