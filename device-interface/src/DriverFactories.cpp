#include "DriverFactories.h"

#include "SSDPclient.h"
#include "iCOMDriver.h"

DriverFactories DefaultDriverFactories() {
  return DriverFactories{StartWatcher, CreateKernelModeDriver, CreateWinusbDriver, CreateUpnpClient};
}

DevNotificationManager* StartWatcher() { return nullptr; }

iCOMDriver* CreateKernelModeDriver() { return nullptr; }

iCOMDriver* CreateWinusbDriver(DevNotificationManager*) { return nullptr; }

std::shared_ptr<SSDPclient> CreateUpnpClient() { return std::make_shared<SSDPclient>(); }
