#pragma once
// USB devices and their serial ports as udev knows them: what is present now, and a
// monitor of the devices that come and go. It holds no policy of the library.
//
// Every value read from sysfs or an event is bounded and checked: a malformed one is
// left at its empty value (-1 or empty text).

#include <cstdint>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace platform {

// A USB device (subsystem "usb", type usb_device) or a tty below a USB device.
struct UdevDevice {
  std::string subsystem;  // "usb" or "tty"
  std::string sysPath;    // "/sys/devices/.../1-2.3" (from the event for a removal)
  std::string sysName;    // "1-2.3", "ttyUSB0"
  std::string devNode;    // "/dev/bus/usb/001/005", "/dev/ttyUSB0"; empty when none
  // The USB device itself, or for a tty the USB device it hangs below.
  int vendorId = -1;      // 0..0xFFFF
  int productId = -1;
  int busNumber = -1;     // 1..255
  int address = -1;       // 1..255
  int portNumber = -1;    // its port on the parent hub, 1..255
  std::string usbSysName;  // "1-2.3"
  std::string usbDevNode;  // the USB device's node
  // A USB device: the nodes of the ttys below it, in sysfs order.
  std::vector<std::string> ttyNodes;
};

// Lists the present USB devices (subsystem "usb") or the ttys below USB devices
// (subsystem "tty"), sorted by sysfs path. Returns 0, or the errno of a failure.
int EnumerateUdevDevices(const std::string& subsystem, std::vector<UdevDevice>& devices);

// The name of the USB device in a sysfs path ("1-2.3" in ".../usb1/1-2/1-2.3/1-2.3:1.0/..."):
// the last component before the first interface component, or "" when there is none.
std::string UsbSysNameOfPath(const std::string& devPath);

// udev's device events for USB devices and ttys, read on one thread, which a second
// thread can wake.
class UdevMonitor {
 public:
  enum class Action { Add, Remove };
  struct Event {
    Action action = Action::Add;
    UdevDevice device;
  };
  enum class WaitResult { Event, Woken, Error };

  // Makes the wake-up descriptor only.
  UdevMonitor();
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  // Connects to udev's event source. Returns 0 or an errno.
  int Create();
  // Chooses the USB device and tty events and starts receiving. Returns 0 or an errno.
  int Subscribe();

  // Waits for the next add or remove event, or a wake. Other actions are passed over.
  // On Error, the errno is in `error`.
  WaitResult Wait(Event& event, int& error);

  // Makes the current or next Wait return Woken. Safe from any thread.
  void Wake();

 private:
  int wakeFd_ = -1;
  int wakeError_ = 0;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int monitorFd_ = -1;  // set once subscribed
};

}  // namespace platform
