#pragma once
// The device watcher: a thread of its own that waits for udev's device events and hands
// each USB arrival and removal, synchronously on that thread, to up to two subscribers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <sys/types.h>

#include "usb/UsbDeviceInfo.h"

namespace platform {
class UdevMonitor;
}

// One subscriber entry. A function left null is skipped for its event.
struct DevEventTable {
  bool (*OnArrival)(const UsbDeviceInfo& info, void* user) = nullptr;  // result ignored
  // departed: the device that left as its event tells it (bus in hubNumber, address,
  // node in objectName); -1 and empty where the event does not say.
  void (*OnRemoval)(const char* interfaceName, const UsbDeviceInfo& departed, void* user) = nullptr;
  bool (*OnQuery)(const char* interfaceName, void* user) = nullptr;
  void* user = nullptr;  // the subscriber's device record
};

class DevNotificationManager {
 public:
  // Event types of a device change.
  static constexpr uint32_t kDeviceArrival = 0x8000;
  static constexpr uint32_t kDeviceRemoveComplete = 0x8004;
  static constexpr uint32_t kDevNodesChanged = 7;

  // Entry 0 belongs to the WinUSB driver, entry 1 to the kernel-mode driver.
  static constexpr int kTableSize = 2;

  // Starts the watcher thread; StartDevNotificationThread waits until it is ready.
  DevNotificationManager();
  // Stops the thread and joins it: no event reaches a subscriber once this returns.
  // Must not run on the watcher thread, nor while holding a lock a subscriber takes.
  virtual ~DevNotificationManager();
  DevNotificationManager(const DevNotificationManager&) = delete;
  DevNotificationManager& operator=(const DevNotificationManager&) = delete;

  // Subscribers fill their entry; index outside 0..1 is ignored (Get gives an empty entry).
  void SetEventTable(int index, const DevEventTable& entry);
  DevEventTable GetEventTable(int index) const;

  // Waits up to timeout for the thread to finish its start. True once it has.
  bool WaitStarted(std::chrono::milliseconds timeout);

  // Dispatches one device change as the watcher thread does (called on it). departed
  // tells a removal's device.
  void OnDeviceChange(uint32_t eventType, std::string_view interfaceClass, const char* interfaceName,
                      const UsbDeviceInfo& departed = UsbDeviceInfo{});

  // True while the watcher thread runs (it has not left its wait loop).
  bool IsRunning() const { return running_.load(); }
  // The watcher thread's system thread id; 0 until it has started.
  pid_t ThreadId() const { return threadId_.load(); }

 private:
  void ThreadMain();
  bool DoRegisterDeviceInterface();
  bool RunDevNotificationMessageLoop();

  mutable std::mutex tableLock_;
  DevEventTable table_[kTableSize];

  std::mutex startLock_;
  std::condition_variable startDone_;
  bool started_ = false;  // guarded by startLock_

  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<pid_t> threadId_{0};
  // Its wake-up is made with the watcher; the thread opens and reads it.
  std::unique_ptr<platform::UdevMonitor> monitor_;
  std::thread thread_;
};

// Starts a watcher; null when its thread cannot start or is not ready within 2000 ms
// (it is then stopped and released). The caller owns the watcher and deletes it.
DevNotificationManager* StartDevNotificationThread();
