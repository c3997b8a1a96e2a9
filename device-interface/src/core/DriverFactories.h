#pragma once
// How the library makes its drivers, its device watcher and its UPnP client: one small
// factory per type, replaceable by tests.

#include <functional>
#include <memory>

class iCOMDriver;
class DevNotificationManager;
class SSDPclient;

// Each factory returns null when it cannot create its object.
struct DriverFactories {
  std::function<DevNotificationManager*()> startWatcher;
  std::function<iCOMDriver*()> createKernelModeDriver;  // type 1
  std::function<iCOMDriver*(DevNotificationManager* watcher)> createWinusbDriver;  // type 2
  std::function<std::shared_ptr<SSDPclient>()> createUpnp;
};

// The library's own classes.
DriverFactories DefaultDriverFactories();

DevNotificationManager* StartWatcher();
iCOMDriver* CreateKernelModeDriver();
iCOMDriver* CreateWinusbDriver(DevNotificationManager* watcher);
std::shared_ptr<SSDPclient> CreateUpnpClient();
