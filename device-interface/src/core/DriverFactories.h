#pragma once
// How the library makes its drivers, its device watcher and its UPnP client: one small
// factory per type, replaceable by tests.

#include <functional>
#include <memory>

#include "usb/UsbDriverSettings.h"

class iCOMDriver;
class DevNotificationManager;
class SSDPclient;

// Each factory returns null when it cannot create its object.
struct DriverFactories {
  std::function<std::unique_ptr<DevNotificationManager>()> startWatcher;
  std::function<std::unique_ptr<iCOMDriver>()> createKernelModeDriver;  // type 1
  std::function<std::unique_ptr<iCOMDriver>(DevNotificationManager* watcher)> createWinusbDriver;  // type 2
  std::function<std::shared_ptr<SSDPclient>()> createUpnp;
};

// The library's own classes.
DriverFactories DefaultDriverFactories();

// What the library hands its USB drivers: its stored settings, read at each use, and
// its USB owner.
UsbDriverSettings LibraryUsbSettings();

std::unique_ptr<DevNotificationManager> StartWatcher();
std::unique_ptr<iCOMDriver> CreateKernelModeDriver();
std::unique_ptr<iCOMDriver> CreateWinusbDriver(DevNotificationManager* watcher);
std::shared_ptr<SSDPclient> CreateUpnpClient();
