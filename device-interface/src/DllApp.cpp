/*
 * Keeps the process-wide settings and takes down the drivers at the end. Settings are copied in
 * and out under settingsLock, so callers work on their own copies and never hold that lock while
 * they use them. Driver pointers are cleared under driverLock, and the destructor runs the same
 * disposal for whatever an earlier call left.
 */
#include "DllApp.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "Log.h"

#include "iCOMDriver.h"

// Without the watcher's class no watcher can have been made, so there is none to delete.
#if __has_include("DevNotificationManager.h")
#include "DevNotificationManager.h"
#define ZEL_HAVE_WATCHER_CLASS 1
#endif

// Built before, and torn down after, the library entry in the shared library.
__attribute__((init_priority(200))) CDllApp theApp;
__attribute__((init_priority(200))) platform::CriticalSection g_requestLocks[1];

// Both switches have constant initial values, so they are set before any constructor runs and need
// no init_priority.
std::atomic<bool> g_serialEnabled{true};
std::atomic<bool> g_netEnabled{false};

namespace {

// Null or all-blank text gives an empty string. For " ttyS0\n" first is 1 and last is 5, so 5
// characters are kept.
std::string Trimmed(const char* text) {
  if (text == nullptr) return {};
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  std::string_view view(text);
  const size_t first = view.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = view.find_last_not_of(kBlanks);
  return std::string(view.substr(first, last - first + 1));
}

// A fault in one deletion must not keep the others from running.
template <class T>
bool DeleteGuarded(T*& object) {
  if (object == nullptr) return false;
  T* doomed = object;
  // Cleared before the delete, so the field never points at a half-destroyed object and a second
  // call finds nothing to delete.
  object = nullptr;
  try {
    delete doomed;
  } catch (...) {
  }
  return true;
}

}  // namespace

CDllApp::CDllApp() = default;

CDllApp::~CDllApp() {
  if (DisposeDrivers()) LogMessage("=== Driver Dispose ==========================================");
}

std::string CDllApp::GetSerialPort() {
  std::lock_guard<platform::CriticalSection> lock(settingsLock);
  return serialPort;
}

int CDllApp::GetBaudRate() {
  std::lock_guard<platform::CriticalSection> lock(settingsLock);
  return baudRate;
}

// Both are copied under one lock, so a host is never paired with the port of another setting.
void CDllApp::GetNetAddress(std::string& host, std::string& port) {
  std::lock_guard<platform::CriticalSection> lock(settingsLock);
  host = netHost;
  port = netPort;
}

void CDllApp::GetSerialIds(uint32_t& vid, uint32_t& pid) {
  std::lock_guard<platform::CriticalSection> lock(settingsLock);
  vid = serialVid;
  pid = serialPid;
}

void CDllApp::SetSerialPort(const char* port) {
  std::string name = Trimmed(port);
  std::lock_guard<platform::CriticalSection> lock(settingsLock);
  serialPort = std::move(name);
}

void CDllApp::SetBaudRate(int rate) {
  std::lock_guard<platform::CriticalSection> lock(settingsLock);
  baudRate = rate > 0 ? rate : kDefaultBaudRate;
}

void CDllApp::SetSerialIds(uint32_t vid, uint32_t pid) {
  {
    std::lock_guard<platform::CriticalSection> lock(settingsLock);
    serialVid = vid;
    serialPid = pid;
  }
  // Logged from the arguments once the lock is released: output does not hold up other users of
  // the settings, and the fields may have changed by now.
  LogMessage("ZEL Serial device added %04X : %04X", vid, pid);
}

void CDllApp::CopySerialPort(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const std::string port = GetSerialPort();
  // One place is kept for the terminator, which string::copy does not write. With size 8,
  // "/dev/ttyS0" is cut to the 7 characters "/dev/tt".
  const size_t count = std::min(port.size(), static_cast<size_t>(size) - 1);
  port.copy(buffer, count);
  buffer[count] = '\0';
}

void CDllApp::ReleaseUpnp() {
  std::shared_ptr<SSDPclient> released;
  {
    std::lock_guard<platform::CriticalSection> lock(driverLock);
    // The swap leaves upnp null. The reference goes when the function returns, after the inner
    // block has released the lock.
    released.swap(upnp);
  }
}

bool CDllApp::DisposeDrivers() {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  bool deleted = false;
#ifdef ZEL_HAVE_WATCHER_CLASS
  deleted |= DeleteGuarded(watcher);
#endif
  // The |= operator always evaluates its right side, so each deletion runs even when an earlier
  // one has already set the result.
  deleted |= DeleteGuarded(wduDriver);
  deleted |= DeleteGuarded(usbDriver);
  lastInitResult = false;
  driversInitialised = false;
  return deleted;
}

bool DisposeDrivers() { return theApp.DisposeDrivers(); }
