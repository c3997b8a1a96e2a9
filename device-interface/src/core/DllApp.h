#pragma once
// The library's process-wide state: its drivers, settings and locks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/DriverFactories.h"
#include "platform/CriticalSection.h"

class iCOMDriver;
class DevNotificationManager;
class SSDPclient;

// A driver held by reference count. Disposal empties the slot; a driver that an export
// still uses on another thread ends only when that export lets go of it.
class DriverSlot {
 public:
  // Takes ownership.
  DriverSlot& operator=(iCOMDriver* driver);
  DriverSlot& operator=(std::shared_ptr<iCOMDriver> driver) {
    held = std::move(driver);
    return *this;
  }
  std::shared_ptr<iCOMDriver> Get() const { return held; }
  std::shared_ptr<iCOMDriver> Take() { return std::move(held); }
  bool operator==(std::nullptr_t) const { return held == nullptr; }
  explicit operator bool() const { return held != nullptr; }

 private:
  std::shared_ptr<iCOMDriver> held;
};

// The library's version text; zel_version returns this one pointer.
inline constexpr char kZelVersion[] = "v 1.9.9 single device ";

// Driver types as the lookup takes them.
enum DriverType : int { DRIVER_ANY = 0, DRIVER_WDU = 1, DRIVER_LIBUSB = 2 };

class CDllApp {
 public:
  CDllApp();
  // Disposes of whatever drivers are left.
  ~CDllApp();
  CDllApp(const CDllApp&) = delete;
  CDllApp& operator=(const CDllApp&) = delete;

  // Guarded by driverLock.
  DriverSlot wduDriver;  // type 1, the kernel-mode USB driver
  DriverSlot usbDriver;  // type 2, the WinUSB driver
  // Also held by each WinUSB driver it was given, which calls on it while it lives.
  std::shared_ptr<DevNotificationManager> watcher;
  std::shared_ptr<SSDPclient> upnp;  // also guarded by driverLock

  // Which driver owns the USB device: 0 none, 1 kernel-mode, 2 WinUSB. 0 at load, never reset.
  std::atomic<int> UsbOwner{0};

  // Guarded by driverLock.
  bool lastInitResult = false;
  bool driversInitialised = false;

  // Transport settings, read and written without a lock.
  std::atomic<bool> useUsb{true};
  std::atomic<bool> useSerial{true};
  std::atomic<bool> useNet{false};

  // Guarded by settingsLock.
  uint32_t serialVid = 0xFFFFFFFFu;
  uint32_t serialPid = 0xFFFFFFFFu;
  std::string serialPort;
  int baudRate = kDefaultBaudRate;
  std::string netHost;
  std::string netPort;

  platform::CriticalSection driverLock;
  platform::CriticalSection settingsLock;

  static constexpr int kDefaultBaudRate = 115200;

  // Accessors: each copies under settingsLock.
  std::string GetSerialPort();
  int GetBaudRate();
  void GetNetAddress(std::string& host, std::string& port);
  void GetSerialIds(uint32_t& vid, uint32_t& pid);

  // Stores the name without leading and trailing white space; null gives an empty name.
  void SetSerialPort(const char* port);
  // 0 or a negative rate stores the default, 115200.
  void SetBaudRate(int rate);
  // Stores the ids of the USB-serial adapter and logs them.
  void SetSerialIds(uint32_t vid, uint32_t pid);
  // Copies the stored port name into buffer: at most size - 1 characters and a
  // terminator; nothing when buffer is null or size is not above 0.
  void CopySerialPort(char* buffer, int size);

  // How drivers, the watcher and the UPnP client are made; guarded by driverLock.
  // Tests put fakes here.
  DriverFactories factories = DefaultDriverFactories();

  // Creates the watcher and the drivers that are missing (under driverLock); nothing when
  // driversInitialised is set. Returns driversInitialised.
  bool InitDrivers();
  // zel_init: stores the port, creates the drivers, hands them the transport settings and
  // opens the kernel-mode driver, else the WinUSB driver. True when a driver exists.
  bool Init(const char* port);
  // The driver of a type (DRIVER_ANY: the kernel-mode one when it exists, else the WinUSB
  // one), after an initialisation with the stored port when no driver exists. The caller
  // keeps the driver alive for as long as it holds the pointer.
  std::shared_ptr<iCOMDriver> GetDriver(int type);
  // Type 1, then type 2, until one has a protocol object and an open transport that is in
  // use; tries for 1000 ms. Null when none.
  std::shared_ptr<iCOMDriver> WaitForConnectedDriver();

  // Takes the watcher and both drivers out (under driverLock) and lets go of each under
  // its own catch: the watcher, then wduDriver, then usbDriver. A driver an export still
  // holds ends when that export lets go; a WinUSB driver's watcher ends just before it.
  // Clears the init flags; returns whether anything was there.
  bool DisposeDrivers();
  // zel_dispose: DisposeDrivers and, when anything was there, the dispose line.
  void Dispose();
  // zel_reset: Dispose, 100 ms, Init with the stored port.
  bool Reset();

  // The UPnP client, created when there is none.
  std::shared_ptr<SSDPclient> GetUpnp();

  // Releases the UPnP client; it is destroyed outside the lock, as its end joins threads.
  void ReleaseUpnp();
};

extern CDllApp theApp;

// The transport switches as the protocol objects see them.
extern std::atomic<bool> g_serialEnabled;
extern std::atomic<bool> g_netEnabled;

// Per-device request locks, indexed by the protocol object's deviceIndex (always 0).
extern platform::CriticalSection g_requestLocks[1];

// theApp.DisposeDrivers().
bool DisposeDrivers();
