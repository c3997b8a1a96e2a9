// labels: concurrency
// The device watcher and the device records, against udev devices emulated in process
// by umockdev: enumeration, arrivals and removals on the watcher's thread, and its stop.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/TestSupport.h"
#include "usb/DevNotificationManager.h"
#include "core/DllApp.h"
#include "core/DriverFactories.h"
#include "UmockdevPreload.h"
#include "usb/UsbDeviceInfo.h"
#include "platform/UdevDevices.h"

using namespace std::chrono_literals;

namespace {

using test_support::LogCapture;
using umockdev_test::Preloaded;

// Whether the thread with this system id still runs. Only the watcher's own thread is
// looked at: umockdev and GLib start threads of their own, some from the watcher thread,
// and those carry its name for a moment.
bool ThreadAlive(pid_t tid) { return !test_support::TaskIsExiting(std::to_string(tid).c_str()); }

// What the subscribers received, in order, with the thread that delivered it.
struct Received {
  std::string kind;  // "arrival0", "removal0", "removal1"
  UsbDeviceInfo info;  // of an arrival; of a removal, the departed device
  std::string name;
  std::thread::id thread;
};

class Recorder {
 public:
  void Add(Received item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  // Waits until at least count items are there; returns a copy of all of them.
  std::vector<Received> WaitFor(size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    return items_;
  }
  std::vector<Received> Items() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }

  // While held, an arrival stays in the subscriber, so that the events behind it are read late.
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }

  static bool Arrival0(const UsbDeviceInfo& info, void* user) {
    auto& self = *static_cast<Recorder*>(user);
    self.Add({"arrival0", info, {}, std::this_thread::get_id()});
    std::unique_lock<std::mutex> lock(self.mutex_);
    self.changed_.wait(lock, [&] { return !self.hold_; });
    return true;
  }
  static void Removal0(const char* name, const UsbDeviceInfo& departed, void* user) {
    static_cast<Recorder*>(user)->Add({"removal0", departed, name, std::this_thread::get_id()});
  }
  static void Removal1(const char* name, const UsbDeviceInfo& departed, void* user) {
    static_cast<Recorder*>(user)->Add({"removal1", departed, name, std::this_thread::get_id()});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> items_;
  bool hold_ = false;
};

const std::string kUsbClass(kUsbDeviceInterfaceClass);
const std::string kComClass(kComPortInterfaceClass);

// A bus with the fiscal device (0483:5740), its second model (0483:5741) bound to CDC-ACM
// with a tty, and a USB-serial adapter (0403:6001) behind a hub port with its tty.
class EmulatedBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Preloaded()) << "the test did not start with umockdev's preload library";
    testbed_ = umockdev_testbed_new();
    ASSERT_NE(testbed_, nullptr);
    fiscal_ = AddUsb("1-1", "0483", "5740", 1, 2);
    second_ = AddUsb("1-2", "0483", "5741", 1, 3);
    AddTty(second_, "1-2", "ttyACM0");
    adapter_ = AddUsb("1-3.2", "0403", "6001", 1, 5);
    adapterTty_ = AddTty(adapter_, "1-3.2", "ttyUSB0");
  }
  void TearDown() override {
    if (testbed_ != nullptr) g_object_unref(testbed_);
  }

  std::string AddUsb(const char* name, const char* vid, const char* pid, int bus, int address) {
    char busText[8], addressText[8], busProperty[8], addressProperty[8], node[64], product[32];
    std::snprintf(busText, sizeof busText, "%d", bus);
    std::snprintf(addressText, sizeof addressText, "%d", address);
    std::snprintf(busProperty, sizeof busProperty, "%03d", bus);
    std::snprintf(addressProperty, sizeof addressProperty, "%03d", address);
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    std::snprintf(product, sizeof product, "%x/%x/100", static_cast<unsigned>(std::strtoul(vid, nullptr, 16)),
                  static_cast<unsigned>(std::strtoul(pid, nullptr, 16)));
    gchar* path = umockdev_testbed_add_device(testbed_, "usb", name, nullptr,
                                              // attributes
                                              "idVendor", vid, "idProduct", pid, "busnum", busText, "devnum",
                                              addressText, nullptr,
                                              // properties
                                              "DEVTYPE", "usb_device", "DEVNAME", node, "PRODUCT", product,
                                              "BUSNUM", busProperty, "DEVNUM", addressProperty, nullptr);
    std::string result = path != nullptr ? path : "";
    g_free(path);
    return result;
  }

  // A tty below the first interface of a USB device; returns its sysfs path.
  std::string AddTty(const std::string& usbPath, const std::string& usbName, const char* tty) {
    const std::string interfaceName = usbName + ":1.0";
    gchar* interfacePath = umockdev_testbed_add_device(testbed_, "usb", interfaceName.c_str(), usbPath.c_str(),
                                                       nullptr, "DEVTYPE", "usb_interface", nullptr);
    const std::string node = std::string("/dev/") + tty;
    gchar* path = umockdev_testbed_add_device(testbed_, "tty", tty, interfacePath, nullptr, "DEVNAME",
                                              node.c_str(), nullptr);
    std::string result = path != nullptr ? path : "";
    g_free(interfacePath);
    g_free(path);
    return result;
  }

  UMockdevTestbed* testbed_ = nullptr;
  std::string fiscal_, second_, adapter_, adapterTty_;
};

TEST(DeviceRecordRules, InterfaceIdsHubAndComPortNames) {
  EXPECT_EQ(ParseInterfaceId("\\\\?\\USB#VID_0483&PID_5740#6&1#{a5dcbf10}", "vid_"), 0x0483);
  EXPECT_EQ(ParseInterfaceId("\\\\?\\USB#VID_0483&PID_5740#6&1#{a5dcbf10}", "pid_"), 0x5740);
  EXPECT_EQ(ParseInterfaceId("usb#vid_0483#1-1", "pid_"), -1);
  EXPECT_EQ(ParseInterfaceId("usb#vid_#1-1", "vid_"), 0);
  EXPECT_EQ(ParseInterfaceId("usb#vid_123456789abc", "vid_"), -1);

  EXPECT_EQ(ParseHubNumber("Port_#0001.Hub_#0004"), 4);
  EXPECT_EQ(ParseHubNumber("Port_#0002.Hub_#0003"), 3);
  EXPECT_EQ(ParseHubNumber("Port_#0002"), -1);
  EXPECT_EQ(ParseHubNumber("Hub_#"), -1);

  const struct {
    std::string value;
    size_t length;
    const char* name;
    bool result;
  } cases[] = {
      {"com7", 4, "COM7", true},
      {"XCOM12", 6, "COM12", true},
      {"LPT1", 4, "LPT1", true},
      {"COMX then com3", 14, "COM3", true},
      {"COM12", 4, "COM1", true},  // only the first length bytes count
      {"/dev/ttyUSB0", 12, "/dev/ttyUSB0", true},
      {"", 0, "", false},
      {std::string(100, 'a'), 100, nullptr, true},
  };
  for (const auto& c : cases) {
    char name[64];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(ExtractComPortName(c.value.c_str(), c.length, name), c.result) << c.value;
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name) << c.value;
    } else {
      EXPECT_EQ(std::string(name), std::string(63, 'a'));
    }
  }
  char name[64] = "old";
  EXPECT_FALSE(ExtractComPortName(nullptr, 5, name));
  EXPECT_STREQ(name, "");
}

TEST(DeviceRecordRules, UsbDeviceOfASysfsPath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3.2/1-3.2:1.0/ttyUSB0/tty/ttyUSB0", "1-3.2"},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/tty/ttyACM0", "1-2"},
      {"/devices/1-3.2/1-3.2:1.0/ttyUSB0", "1-3.2"},
      {"/devices/virtual/tty/tty5", ""},
      {"/devices/pnp0/00:04/tty/ttyS0", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::UsbSysNameOfPath(c.path), c.name) << c.path;
}

TEST(DeviceRecordRules, FiscalDeviceTest) {
  theApp.SetSerialIds(0x0403, 0x6001);
  const struct {
    int32_t vid, pid;
    bool com;
    bool fiscal;
  } cases[] = {
      {0x0483, 0x5740, false, true}, {0x0483, 0x5741, false, true}, {0x0483, 0x5742, false, false},
      {0x0403, 0x6001, true, true},  {0x0403, 0x6001, false, false}, {0x0403, 0x6002, true, false},
      {-1, -1, true, false},
  };
  for (const auto& c : cases) {
    UsbDeviceInfo info;
    info.vendorId = c.vid;
    info.productId = c.pid;
    info.isComPort = c.com;
    EXPECT_EQ(info.IsFiscalDevice(LibraryUsbSettings().serialIds()), c.fiscal) << std::hex << c.vid << ":" << c.pid << " " << c.com;
  }
  theApp.SetSerialIds(0xFFFFFFFFu, 0xFFFFFFFFu);
  UsbDeviceInfo unconfigured;
  unconfigured.vendorId = -1;
  unconfigured.productId = -1;
  unconfigured.isComPort = true;
  EXPECT_FALSE(unconfigured.IsFiscalDevice(LibraryUsbSettings().serialIds()));
}

TEST_F(EmulatedBus, EnumerationFillsTheRecords) {
  std::vector<UsbDeviceInfo> list(5);
  ASSERT_EQ(EnumerateUsbDevices(list), 3);
  ASSERT_EQ(list.size(), 3u);

  const UsbDeviceInfo& fiscal = list[0];
  EXPECT_EQ(fiscal.vendorId, 0x0483);
  EXPECT_EQ(fiscal.productId, 0x5740);
  EXPECT_EQ(fiscal.hubNumber, 1);
  EXPECT_EQ(fiscal.usbAddress, 2);
  EXPECT_EQ(fiscal.devInst, 0x102u);
  EXPECT_STREQ(fiscal.objectName, "/dev/bus/usb/001/002");
  EXPECT_EQ(std::string(fiscal.interfacePath), "usb#vid_0483&pid_5740#1-1#" + kUsbClass);
  EXPECT_FALSE(fiscal.isComPort);
  EXPECT_STREQ(fiscal.portName, "");

  // The library's own USB device keeps no serial port, though CDC-ACM gave it a tty.
  const UsbDeviceInfo& second = list[1];
  EXPECT_EQ(second.productId, 0x5741);
  EXPECT_EQ(second.usbAddress, 3);
  EXPECT_FALSE(second.isComPort);
  EXPECT_STREQ(second.portName, "");

  const UsbDeviceInfo& adapter = list[2];
  EXPECT_EQ(adapter.vendorId, 0x0403);
  EXPECT_EQ(adapter.productId, 0x6001);
  EXPECT_EQ(adapter.usbAddress, 5);
  EXPECT_EQ(std::string(adapter.interfacePath), "usb#vid_0403&pid_6001#1-3.2#" + kUsbClass);
  EXPECT_TRUE(adapter.isComPort);
  EXPECT_STREQ(adapter.portName, "/dev/ttyUSB0");
}

TEST_F(EmulatedBus, FindUsbDeviceByClassAndIds) {
  UsbDeviceInfo info;
  EXPECT_EQ(FindUsbDevice(kUsbDeviceInterfaceClass, 0x0483, 0x5741, info), 1);
  EXPECT_EQ(info.productId, 0x5741);
  EXPECT_EQ(std::string(info.interfacePath), "usb#vid_0483&pid_5741#1-2#" + kUsbClass);
  EXPECT_STREQ(info.objectName, "/dev/bus/usb/001/003");

  // The adapter's serial port, as its own interface.
  UsbDeviceInfo port;
  EXPECT_GE(FindUsbDevice(kComPortInterfaceClass, 0x0403, 0x6001, port), 0);
  EXPECT_TRUE(port.isComPort);
  EXPECT_STREQ(port.portName, "/dev/ttyUSB0");
  EXPECT_EQ(std::string(port.interfacePath), "usb#vid_0403&pid_6001#1-3.2#ttyUSB0#" + kComClass);
  EXPECT_EQ(port.usbAddress, 5);
  EXPECT_EQ(port.hubNumber, 1);

  // No serial port interface for the library's own device; nothing in other classes.
  UsbDeviceInfo none;
  none.isComPort = true;
  std::strcpy(none.portName, "COM9");
  EXPECT_EQ(FindUsbDevice(kComPortInterfaceClass, 0x0483, 0x5741, none), -1);
  EXPECT_EQ(FindUsbDevice(kDevNotificationInterfaceClass, 0x0483, 0x5740, none), -1);
  EXPECT_EQ(FindUsbDevice(kUsbDeviceInterfaceClass, 0x1234, 0x5678, none), -1);
  EXPECT_EQ(none.vendorId, -1);
  EXPECT_EQ(none.productId, -1);
  EXPECT_FALSE(none.isComPort);
  EXPECT_STREQ(none.portName, "");
}

TEST_F(EmulatedBus, MissingDeviceFieldsStayEmptyAndAreLogged) {
  gchar* path = umockdev_testbed_add_device(testbed_, "usb", "2-1", nullptr, "idVendor", "0483", "idProduct",
                                            "5740x", "busnum", "999", nullptr, "DEVTYPE", "usb_device", nullptr);
  g_free(path);
  LogCapture log;
  std::vector<UsbDeviceInfo> list;
  ASSERT_EQ(EnumerateUsbDevices(list), 3);  // 2-1 has no readable product id: no ids, no record
  path = umockdev_testbed_add_device(testbed_, "usb", "2-2", nullptr, "idVendor", "0483", "idProduct", "5740",
                                     "busnum", "999", nullptr, "DEVTYPE", "usb_device", nullptr);
  g_free(path);
  ASSERT_EQ(EnumerateUsbDevices(list), 4);
  const UsbDeviceInfo& bare = list[3];
  EXPECT_EQ(bare.productId, 0x5740);
  EXPECT_EQ(bare.hubNumber, -1);
  EXPECT_EQ(bare.usbAddress, -1);
  EXPECT_EQ(bare.devInst, 0u);
  EXPECT_STREQ(bare.objectName, "");
  for (const char* line : {"SetupDiGetDeviceRegistryProperty (OBJECT_NAME) failed with error (61) ",
                           "SetupDiGetDeviceRegistryProperty (LOCATION_INFORMATION) failed with error (61) ",
                           "SetupDiGetDeviceRegistryProperty (ADDRESS) failed with error (61) "}) {
    EXPECT_GE(log.CountContaining(line), 1) << line;
  }
}

TEST_F(EmulatedBus, ArrivalAndRemovalReachTheSubscribersOnTheWatcherThread) {
  LogCapture log;
  std::unique_ptr<DevNotificationManager> watcher(StartDevNotificationThread());
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(log.Has("Device notification created (Ok)"));
  Recorder recorder;
  watcher->SetEventTable(0, {&Recorder::Arrival0, &Recorder::Removal0, nullptr, &recorder});
  watcher->SetEventTable(1, {nullptr, &Recorder::Removal1, nullptr, &recorder});

  // Events of a tty without a USB device, and other actions, are passed over; the
  // plugged device arrives first. Adding a device sends its "add" event.
  gchar* console = umockdev_testbed_add_device(testbed_, "tty", "tty5", nullptr, nullptr, "DEVNAME", "/dev/tty5",
                                               nullptr);
  g_free(console);
  umockdev_testbed_uevent(testbed_, fiscal_.c_str(), "change");
  umockdev_testbed_uevent(testbed_, fiscal_.c_str(), "bind");

  const std::string plugged = AddUsb("1-4", "0483", "5740", 1, 7);
  std::vector<Received> got = recorder.WaitFor(1);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "arrival0");
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
  // The first present device with these ids, as the lookup by ids finds it.
  EXPECT_EQ(got[0].info.vendorId, 0x0483);
  EXPECT_EQ(got[0].info.productId, 0x5740);
  EXPECT_EQ(got[0].info.usbAddress, 2);

  // The adapter's serial port arrives as a COM-port record.
  umockdev_testbed_uevent(testbed_, adapterTty_.c_str(), "add");
  got = recorder.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].kind, "arrival0");
  EXPECT_TRUE(got[1].info.isComPort);
  EXPECT_STREQ(got[1].info.portName, "/dev/ttyUSB0");
  EXPECT_EQ(std::string(got[1].info.interfacePath), "usb#vid_0403&pid_6001#1-3.2#ttyUSB0#" + kComClass);

  // A removal goes to both entries, in table order, with the device's interface name and
  // the bus, address and node of the device that left, so that a device plugged in again
  // at the same port is not taken for it.
  umockdev_testbed_uevent(testbed_, plugged.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, plugged.c_str());
  got = recorder.WaitFor(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].kind, "removal0");
  EXPECT_EQ(got[3].kind, "removal1");
  EXPECT_EQ(got[2].name, "usb#vid_0483&pid_5740#1-4#" + kUsbClass);
  EXPECT_EQ(got[3].name, got[2].name);
  EXPECT_EQ(got[2].thread, got[0].thread);
  EXPECT_EQ(got[2].info.hubNumber, 1);
  EXPECT_EQ(got[2].info.usbAddress, 7);
  EXPECT_STREQ(got[2].info.objectName, "/dev/bus/usb/001/007");
}

// A removal read late, when another device has come to the same port since: it tells of
// the device that left, as its event does, not of the one sysfs shows there by then.
TEST_F(EmulatedBus, RemovalReadLateTellsOfTheDeviceThatLeft) {
  Recorder recorder;
  const auto stop = [&](DevNotificationManager* watcher) {
    recorder.Hold(false);
    delete watcher;
  };
  std::unique_ptr<DevNotificationManager, decltype(stop)> watcher(StartDevNotificationThread(), stop);
  ASSERT_NE(watcher, nullptr);
  watcher->SetEventTable(0, {&Recorder::Arrival0, &Recorder::Removal0, nullptr, &recorder});

  recorder.Hold(true);
  const std::string left = AddUsb("1-4", "0483", "5740", 1, 7);
  ASSERT_EQ(recorder.WaitFor(1).size(), 1u);
  umockdev_testbed_uevent(testbed_, left.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, left.c_str());
  ASSERT_EQ(AddUsb("1-4", "0403", "6001", 1, 8), left);
  recorder.Hold(false);

  const std::vector<Received> got = recorder.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].kind, "removal0");
  EXPECT_EQ(got[1].name, "usb#vid_0483&pid_5740#1-4#" + kUsbClass);
  EXPECT_EQ(got[1].info.vendorId, 0x0483);
  EXPECT_EQ(got[1].info.productId, 0x5740);
  EXPECT_EQ(got[1].info.hubNumber, 1);
  EXPECT_EQ(got[1].info.usbAddress, 7);
  EXPECT_STREQ(got[1].info.objectName, "/dev/bus/usb/001/007");
  EXPECT_EQ(got[2].kind, "arrival0");
}

TEST_F(EmulatedBus, DispatchRulesOnInterfaceNames) {
  std::unique_ptr<DevNotificationManager> watcher(StartDevNotificationThread());
  ASSERT_NE(watcher, nullptr);
  Recorder recorder;
  watcher->SetEventTable(0, {&Recorder::Arrival0, &Recorder::Removal0, nullptr, &recorder});

  // A name without "pid_" is ignored; an arrival whose lookups find nothing still
  // reaches the subscriber, with ids -1; the broadcast's class is looked in first.
  watcher->OnDeviceChange(DevNotificationManager::kDeviceArrival, kUsbDeviceInterfaceClass,
                          "usb#VID_0483#1-1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  watcher->OnDeviceChange(DevNotificationManager::kDeviceArrival, kUsbDeviceInterfaceClass,
                          "usb#vid_dead&pid_beef#9-9#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  watcher->OnDeviceChange(DevNotificationManager::kDeviceArrival, kComPortInterfaceClass,
                          "USB#VID_0403&PID_6001#1-3.2#ttyUSB0#{86E0D1E0-8089-11D0-9CE4-08002BE10318}");
  watcher->OnDeviceChange(DevNotificationManager::kDeviceArrival, kComPortInterfaceClass,
                          "usb#vid_0483&pid_5740#1-1#{86E0D1E0-8089-11D0-9CE4-08002BE10318}");
  watcher->OnDeviceChange(0x8001, kUsbDeviceInterfaceClass, "usb#vid_0483&pid_5740#1-1#{x}");
  const std::vector<Received> got = recorder.Items();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].info.vendorId, -1);
  EXPECT_EQ(got[0].info.productId, -1);
  EXPECT_TRUE(got[1].info.isComPort);
  EXPECT_STREQ(got[1].info.portName, "/dev/ttyUSB0");
  // No serial port of that device: found again in the USB device class.
  EXPECT_FALSE(got[2].info.isComPort);
  EXPECT_EQ(std::string(got[2].info.interfacePath), "usb#vid_0483&pid_5740#1-1#" + kUsbClass);
}

TEST_F(EmulatedBus, StopJoinsTheThreadAndWaitsForARunningArrival) {
  for (int round = 0; round < 3; ++round) {
    LogCapture log;
    DevNotificationManager* watcher = StartDevNotificationThread();
    ASSERT_NE(watcher, nullptr);
    const pid_t tid = watcher->ThreadId();
    ASSERT_NE(tid, 0);
    EXPECT_TRUE(ThreadAlive(tid));
    EXPECT_TRUE(watcher->IsRunning());
    delete watcher;
    EXPECT_FALSE(ThreadAlive(tid));
    EXPECT_EQ(log.CountContaining("failed with error"), 0);
  }

  // A stop while a subscriber is inside its arrival waits for it; nothing comes after.
  struct Slow {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    std::atomic<pid_t> stopper{0};  // set once the stop begins
    std::atomic<bool> stopWaited{false};
    static bool Arrival(const UsbDeviceInfo&, void* user) {
      auto* self = static_cast<Slow*>(user);
      self->calls.fetch_add(1);
      {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->inside = true;
        self->changed.notify_all();
      }
      // Out only once the stop waits for this thread, however late the stop comes.
      self->stopWaited = test_support::WaitFor(
          [self] {
            const pid_t tid = self->stopper.load();
            return tid != 0 && test_support::SleepingIn(tid).number == SYS_futex;
          },
          10000ms);
      self->finished.store(true);
      return true;
    }
  } slow;
  auto* watcher = StartDevNotificationThread();
  ASSERT_NE(watcher, nullptr);
  const pid_t tid = watcher->ThreadId();
  watcher->SetEventTable(0, {&Slow::Arrival, nullptr, nullptr, &slow});
  umockdev_testbed_uevent(testbed_, fiscal_.c_str(), "add");
  umockdev_testbed_uevent(testbed_, fiscal_.c_str(), "add");
  {
    std::unique_lock<std::mutex> lock(slow.mutex);
    ASSERT_TRUE(slow.changed.wait_for(lock, 5s, [&] { return slow.inside; }));
  }
  slow.stopper = gettid();
  delete watcher;
  EXPECT_TRUE(slow.stopWaited.load());
  EXPECT_TRUE(slow.finished.load());
  EXPECT_EQ(slow.calls.load(), 1);
  EXPECT_FALSE(ThreadAlive(tid));
}

}  // namespace
