#pragma once
// The library's process-wide state: its drivers, settings and locks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/DriverFactories.h"
#include "platform/CriticalSection.h"
#include "protocol/TransportSwitches.h"
#include "protocol/cZELProtocol.h"
#include "protocol/iCOMDriver.h"
#include "usb/UsbOwner.h"

class DevNotificationManager;
class SSDPclient;

// The library's version text; zel_version returns this one pointer.
inline constexpr char kZelVersion[] = "v 1.9.9 single device ";

class CDllApp {
 public:
  CDllApp();
  // Disposes of whatever drivers are left.
  ~CDllApp();
  CDllApp(const CDllApp&) = delete;
  CDllApp& operator=(const CDllApp&) = delete;

  static constexpr int kDefaultBaudRate = 115200;

  // Single values, read and written without a lock. The use settings take effect in
  // the drivers at the next Init; the state exports read them at once.
  std::atomic<bool> useUsb{true};
  std::atomic<bool> useSerial{true};
  std::atomic<bool> useNet{false};
  // Which driver owns the USB device (a DriverType): none at load, never reset.
  std::atomic<int> UsbOwner{DRIVER_NONE};

  // Settings; each accessor copies under the settings lock.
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
  // Stores the TCP address; true when it is the one stored already. hadHost (when given):
  // whether a host was stored before. A link closed by the caller is open to connects again
  // (as ReopenNet with closesSeen, when given).
  bool SetNetAddress(const std::string& host, const std::string& port, bool* hadHost = nullptr,
                     std::optional<uint64_t> closesSeen = std::nullopt);
  // The caller closed the TCP link (zel_net_close): no request connects it again until a
  // caller connects (an address stored, or the connection test). Kept with the address,
  // across zel_init, zel_reset and zel_dispose.
  void CloseNetByCaller();
  // A caller that began when the count of closes stood at closesSeen connects: the link is
  // open to requests again, unless the caller closed it since.
  void ReopenNet(uint64_t closesSeen);
  bool IsNetClosed();
  // Counts the caller's closes of the TCP link and the disposals: a connect begun before
  // one ends at once, wherever it has got to.
  uint64_t LinkCloses() const { return linkCloses_.load(); }
  // Copies the stored port name into buffer: at most size - 1 characters and a
  // terminator; nothing when buffer is null or size is not above 0.
  void CopySerialPort(char* buffer, int size);

  // How drivers, the watcher and the UPnP client are made; tests put fakes here.
  DriverFactories GetFactories();
  void SetFactories(DriverFactories made);

  // Creates the watcher and the drivers that are missing; nothing when driver creation
  // has succeeded before. Returns whether a driver exists.
  bool InitDrivers();
  // zel_init: stores the port, creates the drivers, hands them the transport settings and
  // opens the kernel-mode driver, else the WinUSB driver. True when a driver exists.
  bool Init(const char* port);
  // Init with the stored port when no driver exists; whether one exists then.
  bool EnsureDrivers();
  // Whether a driver exists, without creating any.
  bool HasDrivers();
  bool LastInitResult();
  // The driver of a type (DRIVER_NONE: the kernel-mode one when it exists, else the WinUSB
  // one), after EnsureDrivers. The caller keeps the driver alive while it holds it.
  std::shared_ptr<iCOMDriver> GetDriver(int type);
  // A request's driver: the drivers created when none exist, then type 1, then type 2,
  // until one has a protocol object and an open transport that is in use; tries for
  // 1000 ms. When none has, and TCP is in use, the first driver with a protocol object
  // connects its TCP link once first. Null when none, and at once when the drivers it
  // began with were disposed of meanwhile: it never creates them again.
  std::shared_ptr<iCOMDriver> WaitForConnectedDriver();

  // Takes the watcher and both drivers out, disposes of each driver (a request waiting on
  // it ends at once; its threads stop and its lines close, for good) and lets go of them:
  // the watcher, then the kernel-mode driver, then the WinUSB driver. A driver an export
  // still holds is deleted when that export lets go; a WinUSB driver's watcher ends just
  // before it. Returns whether anything was there.
  bool DisposeDrivers();
  // zel_dispose: DisposeDrivers and, when anything was there, the dispose line.
  void Dispose();
  // zel_reset: Dispose, 100 ms, Init with the stored port.
  bool Reset();
  // The unload: Dispose, and let go of the UPnP client; no driver or UPnP client is made
  // again, so a call still under way finds nothing to wait on.
  void Shutdown();

  // The UPnP client, created when there is none.
  std::shared_ptr<SSDPclient> GetUpnp();
  // Releases the UPnP client; it is destroyed outside the lock, as its end joins threads.
  void ReleaseUpnp();

 private:
  void ReopenNetLocked(uint64_t closesSeen);  // settingsLock held
  // The driver of a type as GetDriver gives it, without creating any; null once the
  // drivers of the given disposal count are gone.
  std::shared_ptr<iCOMDriver> FindDriver(int type, uint64_t disposalsSeen);

  // Recursive: Init runs inside a lookup that holds it already.
  platform::CriticalSection driverLock;
  // Guarded by driverLock.
  std::shared_ptr<iCOMDriver> wduDriver;  // type 1, the kernel-mode USB driver
  std::shared_ptr<iCOMDriver> usbDriver;  // type 2, the WinUSB driver
  // Also held by the WinUSB driver it was given, which calls on it while it lives.
  std::shared_ptr<DevNotificationManager> watcher;
  std::shared_ptr<SSDPclient> upnp;
  bool lastInitResult = false;
  bool driversInitialised = false;
  bool shutDown_ = false;
  // Counts disposals, so that a wait that began before one can tell.
  uint64_t disposals = 0;
  std::atomic<uint64_t> linkCloses_{0};
  DriverFactories factories = DefaultDriverFactories();

  std::mutex settingsLock;
  // Guarded by settingsLock.
  uint32_t serialVid = 0xFFFFFFFFu;
  uint32_t serialPid = 0xFFFFFFFFu;
  std::string serialPort;
  int baudRate = kDefaultBaudRate;
  std::string netHost;
  std::string netPort;
  bool netClosed = false;
};

extern CDllApp theApp;

// theApp's TCP address and close, as the drivers hand them to their protocol objects.
NetLinkSource LibraryNetLink();

// Per-device request locks, indexed by the protocol object's deviceIndex (always 0).
extern platform::CriticalSection g_requestLocks[1];

// theApp.DisposeDrivers().
bool DisposeDrivers();
