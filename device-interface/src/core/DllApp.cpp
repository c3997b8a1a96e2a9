#include "DllApp.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

#include "usb/DevNotificationManager.h"
#include "support/Log.h"
#include "protocol/cZELProtocol.h"
#include "protocol/iCOMDriver.h"

// Built before, and torn down after, the library entry in the shared library.
__attribute__((init_priority(200))) CDllApp theApp;
__attribute__((init_priority(200))) platform::CriticalSection g_requestLocks[1];


namespace {

std::string Trimmed(const char* text) {
  if (text == nullptr) return {};
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  std::string_view view(text);
  const size_t first = view.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = view.find_last_not_of(kBlanks);
  return std::string(view.substr(first, last - first + 1));
}

constexpr char kDisposeLine[] = "=== Driver Dispose ==========================================";
constexpr auto kConnectedDriverWait = std::chrono::milliseconds(1000);

// Lets go of the reference; the object ends here unless someone else still holds it.
template <class T>
bool Release(std::shared_ptr<T> object) {
  return object != nullptr;
}

// The WinUSB driver calls on its watcher (subscribing, attaching, rebuilding its USB
// stack), and the watcher's thread calls into the driver's device record until it stops.
// So the driver keeps its watcher alive, and the watcher is stopped just before the driver
// ends, once nothing can call the driver any more.
std::shared_ptr<iCOMDriver> HoldWithWatcher(std::unique_ptr<iCOMDriver> driver,
                                            std::shared_ptr<DevNotificationManager> watcher) {
  if (driver == nullptr) return nullptr;
  return std::shared_ptr<iCOMDriver>(driver.release(), [watcher = std::move(watcher)](iCOMDriver* doomed) mutable {
    watcher.reset();
    delete doomed;
  });
}

// A driver whose USB stack did not come up is deleted again; a fault while creating or
// testing it leaves it missing.
std::unique_ptr<iCOMDriver> CreateDriver(const std::function<std::unique_ptr<iCOMDriver>()>& create) {
  std::unique_ptr<iCOMDriver> driver;
  try {
    if (create) driver = create();
    if (driver != nullptr && !driver->IsInitialized()) driver.reset();
  } catch (...) {
    driver.reset();
  }
  return driver;
}

}  // namespace

CDllApp::CDllApp() = default;

CDllApp::~CDllApp() { Dispose(); }

std::string CDllApp::GetSerialPort() {
  std::lock_guard<std::mutex> lock(settingsLock);
  return serialPort;
}

int CDllApp::GetBaudRate() {
  std::lock_guard<std::mutex> lock(settingsLock);
  return baudRate;
}

void CDllApp::GetNetAddress(std::string& host, std::string& port) {
  std::lock_guard<std::mutex> lock(settingsLock);
  host = netHost;
  port = netPort;
}

bool CDllApp::IsNetClosed() {
  std::lock_guard<std::mutex> lock(settingsLock);
  return netClosed;
}

void CDllApp::CloseNetByCaller() {
  std::lock_guard<std::mutex> lock(settingsLock);
  netClosed = true;
  ++linkCloses_;
}

void CDllApp::ReopenNet(uint64_t closesSeen) {
  std::lock_guard<std::mutex> lock(settingsLock);
  ReopenNetLocked(closesSeen);
}

void CDllApp::ReopenNetLocked(uint64_t closesSeen) {
  // Counted under the same lock as CloseNetByCaller: a close that came after the caller
  // began stands.
  if (linkCloses_ == closesSeen) netClosed = false;
}

NetLinkSource LibraryNetLink() {
  return NetLinkSource{
      .address = [](std::string& host, std::string& port) { theApp.GetNetAddress(host, port); },
      .closedByCaller = [] { return theApp.IsNetClosed(); },
      .closes = [] { return theApp.LinkCloses(); },
  };
}

void CDllApp::GetSerialIds(uint32_t& vid, uint32_t& pid) {
  std::lock_guard<std::mutex> lock(settingsLock);
  vid = serialVid;
  pid = serialPid;
}

void CDllApp::SetSerialPort(const char* port) {
  std::string name = Trimmed(port);
  std::lock_guard<std::mutex> lock(settingsLock);
  serialPort = std::move(name);
}

void CDllApp::SetBaudRate(int rate) {
  std::lock_guard<std::mutex> lock(settingsLock);
  baudRate = rate > 0 ? rate : kDefaultBaudRate;
}

void CDllApp::SetSerialIds(uint32_t vid, uint32_t pid) {
  {
    std::lock_guard<std::mutex> lock(settingsLock);
    serialVid = vid;
    serialPid = pid;
  }
  LogMessage("ZEL Serial device added %04X : %04X", vid, pid);
}

bool CDllApp::SetNetAddress(const std::string& host, const std::string& port, bool* hadHost,
                            std::optional<uint64_t> closesSeen) {
  std::lock_guard<std::mutex> lock(settingsLock);
  if (hadHost != nullptr) *hadHost = !netHost.empty();
  const bool same = netHost == host && netPort == port;
  netHost = host;
  netPort = port;
  ReopenNetLocked(closesSeen.value_or(linkCloses_));
  return same;
}

void CDllApp::CopySerialPort(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const std::string port = GetSerialPort();
  const size_t count = std::min(port.size(), static_cast<size_t>(size) - 1);
  port.copy(buffer, count);
  buffer[count] = '\0';
}

DriverFactories CDllApp::GetFactories() {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  return factories;
}

void CDllApp::SetFactories(DriverFactories made) {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  factories = std::move(made);
}

std::shared_ptr<SSDPclient> CDllApp::GetUpnp() {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  if (upnp == nullptr && !shutDown_ && factories.createUpnp) upnp = factories.createUpnp();
  return upnp;
}

void CDllApp::ReleaseUpnp() {
  std::shared_ptr<SSDPclient> released;
  {
    std::lock_guard<platform::CriticalSection> lock(driverLock);
    released.swap(upnp);
  }
}

bool CDllApp::InitDrivers() {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  if (driversInitialised) return true;
  if (shutDown_) return false;
  if ((useUsb || useSerial) && watcher == nullptr && factories.startWatcher) {
    try {
      watcher = factories.startWatcher();
    } catch (const std::exception&) {
      // No watcher: the WinUSB driver works from its initial attach alone.
    }
  }
  if (useUsb && !wduDriver) {
    wduDriver = CreateDriver(factories.createKernelModeDriver);
    if (wduDriver) LogMessage("Kernel Mode Init Ok (%s)", kZelVersion);
  }
  if (!usbDriver) {
    const auto& create = factories.createWinusbDriver;
    usbDriver = HoldWithWatcher(
        CreateDriver([&]() -> std::unique_ptr<iCOMDriver> { return create ? create(watcher.get()) : nullptr; }),
        watcher);
    if (usbDriver) LogMessage("Winusb Mode Init Ok (%s)", kZelVersion);
  }
  driversInitialised = wduDriver || usbDriver;
  if (!driversInitialised) LogMessage("Driver Init Failed (%s)", kZelVersion);
  return driversInitialised;
}

bool CDllApp::Init(const char* port) {
  const bool usb = useUsb, serial = useSerial, net = useNet;
  LogMessage("=== usb %d  rs %d  net %d ===", usb ? 1 : 0, serial ? 1 : 0, net ? 1 : 0);
  if (!serial) {
    SetSerialPort(nullptr);
  } else if (port != nullptr && port[0] != '\0') {
    SetSerialPort(port);
  }

  // Held throughout, so that no disposal or second initialisation runs between creating
  // the drivers and opening them.
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  if (!InitDrivers()) {
    lastInitResult = false;
    return false;
  }
  const std::shared_ptr<iCOMDriver> drivers[] = {wduDriver, usbDriver};
  for (const auto& driver : drivers) {
    if (driver) driver->usbEnabled = usb;
  }
  g_serialEnabled = serial;
  g_netEnabled = net;
  for (const auto& driver : drivers) {
    if (driver && driver->Open(GetSerialPort().c_str(), static_cast<uint32_t>(GetBaudRate()))) break;
  }
  lastInitResult = true;
  return true;
}

bool CDllApp::EnsureDrivers() {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  if (!wduDriver && !usbDriver) Init(GetSerialPort().c_str());
  return wduDriver || usbDriver;
}

bool CDllApp::HasDrivers() {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  return wduDriver || usbDriver;
}

bool CDllApp::LastInitResult() {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  return lastInitResult;
}

std::shared_ptr<iCOMDriver> CDllApp::GetDriver(int type) {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  EnsureDrivers();
  return FindDriver(type, disposals);
}

std::shared_ptr<iCOMDriver> CDllApp::FindDriver(int type, uint64_t disposalsSeen) {
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  if (disposals != disposalsSeen) return nullptr;
  switch (type) {
    case DRIVER_WDU:
      return wduDriver;
    case DRIVER_LIBUSB:
      return usbDriver;
    default:
      return wduDriver ? wduDriver : usbDriver;
  }
}

std::shared_ptr<iCOMDriver> CDllApp::WaitForConnectedDriver() {
  uint64_t disposalsSeen;
  {
    // Counted with the creation: a disposal after it ends the wait.
    std::lock_guard<platform::CriticalSection> lock(driverLock);
    if (!EnsureDrivers()) return nullptr;
    disposalsSeen = disposals;
  }
  // No one event tells that a USB device, a serial port or a TCP link came up, so this
  // looks again every millisecond, within the same bound.
  const auto start = std::chrono::steady_clock::now();
  bool netTried = false;
  for (;;) {
    std::shared_ptr<iCOMDriver> first;
    for (const int type : {DRIVER_WDU, DRIVER_LIBUSB}) {
      std::shared_ptr<iCOMDriver> driver = FindDriver(type, disposalsSeen);
      cZELProtocol* const protocol = driver ? driver->GetProtocol() : nullptr;
      if (protocol == nullptr) continue;
      if ((useUsb && driver->IsDeviceOpen()) || (useSerial && protocol->HasSerial()) ||
          (useNet && protocol->HasNet())) {
        return driver;
      }
      if (!first) first = std::move(driver);
    }
    // The device may have closed an idle TCP link: the request connects it again, once,
    // as the connection test does.
    if (!netTried && first && useNet) {
      netTried = true;
      cZELProtocol* const protocol = first->GetProtocol();
      if (protocol != nullptr && protocol->ConnectNet()) return first;
      continue;
    }
    if (std::chrono::steady_clock::now() - start >= kConnectedDriverWait) return nullptr;
    {
      std::lock_guard<platform::CriticalSection> lock(driverLock);
      if (disposals != disposalsSeen) return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool CDllApp::DisposeDrivers() {
  // Before the drivers close their links: a connect that began before this ends, even one
  // on a driver made after it.
  ++linkCloses_;
  std::lock_guard<platform::CriticalSection> lock(driverLock);
  // Now, not when the last export that holds a driver lets go: what such an export waits
  // for ends at once, and the next initialisation finds every line free.
  for (const auto& driver : {wduDriver, usbDriver}) {
    try {
      if (driver) driver->Dispose();
    } catch (...) {
    }
  }
  ++disposals;
  bool deleted = false;
  deleted |= Release(std::move(watcher));
  deleted |= Release(std::move(wduDriver));
  deleted |= Release(std::move(usbDriver));
  lastInitResult = false;
  driversInitialised = false;
  return deleted;
}

void CDllApp::Dispose() {
  if (DisposeDrivers()) LogMessage(kDisposeLine);
}

void CDllApp::Shutdown() {
  {
    std::lock_guard<platform::CriticalSection> lock(driverLock);
    shutDown_ = true;
  }
  Dispose();
  ReleaseUpnp();
}

bool CDllApp::Reset() {
  Dispose();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return Init(GetSerialPort().c_str());
}

bool DisposeDrivers() { return theApp.DisposeDrivers(); }
