#pragma once
// The library's process-wide state: its drivers, settings and locks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/CriticalSection.h"

class iCOMDriver;
class DevNotificationManager;
class SSDPclient;

class CDllApp {
 public:
  CDllApp();
  // Disposes of whatever drivers are left.
  ~CDllApp();
  CDllApp(const CDllApp&) = delete;
  CDllApp& operator=(const CDllApp&) = delete;

  // Guarded by driverLock.
  iCOMDriver* wduDriver = nullptr;  // type 1, the kernel-mode USB driver
  iCOMDriver* usbDriver = nullptr;  // type 2, the WinUSB driver
  DevNotificationManager* watcher = nullptr;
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

  // Deletes the watcher, then wduDriver, then usbDriver (under driverLock, each under its
  // own catch) and clears the init flags. Returns whether anything was deleted.
  bool DisposeDrivers();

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
