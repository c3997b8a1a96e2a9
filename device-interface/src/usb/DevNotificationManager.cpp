/*
 * Turns udev events into subscriber calls. The constructor starts the thread, which opens the
 * monitor, subscribes, reports its start as done and then loops on Wait until stop_ is set or the
 * wait fails. Each event becomes an interface name whose vendor and product ids decide whether it
 * is dispatched, and both table entries are then tried in order. The table has its own lock, so
 * entries can change while the thread runs.
 */
#include "DevNotificationManager.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "support/Log.h"
#include "platform/UdevDevices.h"
#include "platform/ThreadName.h"

DevNotificationManager::DevNotificationManager() : monitor_(std::make_unique<platform::UdevMonitor>()) {
  // Started in the body, when every member, monitor_ included, is already constructed for the
  // thread to use.
  thread_ = std::thread(&DevNotificationManager::ThreadMain, this);
  platform::NameThread(thread_, "ZEL watcher");
}

DevNotificationManager::~DevNotificationManager() {
  // The flag goes up before the wake: a loop woken first could find stop_ still clear and wait
  // again, and the join would hang.
  stop_.store(true);
  monitor_->Wake();
  if (thread_.joinable()) thread_.join();
}

void DevNotificationManager::SetEventTable(int index, const DevEventTable& entry) {
  if (index < 0 || index >= kTableSize) return;
  std::lock_guard<std::mutex> lock(tableLock_);
  // The entry is replaced whole under the lock, so a dispatch never pairs one subscriber's
  // function with another's user pointer.
  table_[index] = entry;
}

DevEventTable DevNotificationManager::GetEventTable(int index) const {
  if (index < 0 || index >= kTableSize) return {};
  std::lock_guard<std::mutex> lock(tableLock_);
  return table_[index];
}

bool DevNotificationManager::WaitStarted(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(startLock_);
  // The predicate covers a start that finished before this wait began, as well as spurious
  // wake-ups.
  return startDone_.wait_for(lock, timeout, [this] { return started_; });
}

void DevNotificationManager::OnDeviceChange(uint32_t eventType, std::string_view interfaceClass,
                                            const char* interfaceName, const UsbDeviceInfo& departed) {
  if (interfaceName == nullptr || interfaceName[0] == '\0') return;
  const std::string_view name(interfaceName);
  const int32_t vendorId = ParseInterfaceId(name, "vid_");
  const int32_t productId = ParseInterfaceId(name, "pid_");
  // Both ids are needed: a name that yields only one of them reaches no subscriber.
  if (vendorId < 0 || productId < 0) return;

  for (int index = 0; index < kTableSize; ++index) {
    // A copy, so that a subscriber may refill its entry from inside its own function.
    const DevEventTable entry = GetEventTable(index);
    switch (eventType) {
      case kDeviceArrival:
        if (entry.OnArrival != nullptr) {
          UsbDeviceInfo info;
          // The event's own interface class is searched first, then the general USB device class.
          // OnArrival is called even if both searches fail.
          if (FindUsbDevice(interfaceClass, vendorId, productId, info) < 0) {
            FindUsbDevice(kUsbDeviceInterfaceClass, vendorId, productId, info);
          }
          (void)entry.OnArrival(info, entry.user);
        }
        break;
      case kDeviceRemoveComplete:
        if (entry.OnRemoval != nullptr) entry.OnRemoval(interfaceName, departed, entry.user);
        break;
      case kDevNodesChanged:
        if (entry.OnQuery != nullptr) (void)entry.OnQuery(interfaceName, entry.user);
        break;
      default:
        break;
    }
  }
}

bool DevNotificationManager::DoRegisterDeviceInterface() {
  const int error = monitor_->Subscribe();
  if (error == 0) return true;
  LogWin32Error("RegisterDeviceNotification", error);
  LogWin32Error("DoRegisterDeviceInterface", error);
  return false;
}

bool DevNotificationManager::RunDevNotificationMessageLoop() {
  while (!stop_.load()) {
    platform::UdevMonitor::Event event;
    int error = 0;
    switch (monitor_->Wait(event, error)) {
      case platform::UdevMonitor::WaitResult::Woken:
        break;  // the loop condition decides
      case platform::UdevMonitor::WaitResult::Error:
        LogWin32Error("DevNotification GetMessage", error);
        return false;
      case platform::UdevMonitor::WaitResult::Event: {
        // An event that arrives together with a stop is dropped, not dispatched.
        if (stop_.load()) return true;
        std::string_view interfaceClass;
        const std::string name = DeviceInterfacePath(event.device, interfaceClass);
        if (event.action == platform::UdevMonitor::Action::Add) {
          OnDeviceChange(kDeviceArrival, interfaceClass, name.c_str());
        } else {
          // Every action other than Add is handled as a removal. The details come from the event
          // itself.
          OnDeviceChange(kDeviceRemoveComplete, interfaceClass, name.c_str(), DepartedDevice(event.device));
        }
        break;
      }
    }
  }
  return true;
}

void DevNotificationManager::ThreadMain() {
  threadId_.store(gettid());
  running_.store(true);
  // The watcher's setup: the connection to udev's events, then the registration.
  const int error = monitor_->Create();
  bool registered = false;
  if (error != 0) {
    LogWin32Error("DevNotification CreateWindow", error);
  } else {
    LogMessage("Device notification created (%s)", "Ok");
    registered = DoRegisterDeviceInterface();
  }
  {
    std::lock_guard<std::mutex> lock(startLock_);
    // Set after a failed setup too, so WaitStarted returning true means the start is over, not
    // that events will come.
    started_ = true;
    startDone_.notify_all();
  }
  // Without a registration nothing is ever reported; the thread has nothing to wait for.
  if (registered) (void)RunDevNotificationMessageLoop();
  running_.store(false);
}

DevNotificationManager* StartDevNotificationThread() {
  std::unique_ptr<DevNotificationManager> watcher;
  try {
    watcher = std::make_unique<DevNotificationManager>();
  } catch (const std::system_error& failure) {
    LogWin32Error("DevNotification _beginthreadex", failure.code().value());
    return nullptr;
  }
  // On a time-out the unique_ptr destroys the watcher, which joins its thread, so this call can
  // last longer than 2000 ms.
  if (!watcher->WaitStarted(std::chrono::milliseconds(2000))) {
    LogMessage("Cannot get the DevNotification instance");
    return nullptr;  // stopped and joined here
  }
  return watcher.release();
}
