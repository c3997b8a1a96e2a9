#include "DriverFactories.h"

#include "usb/DevNotificationManager.h"
#include "discovery/SSDPclient.h"
#include "usb/cLIBUSBDriver.h"
#include "usb/cZELWDUDriver.h"
#include "protocol/iCOMDriver.h"

DriverFactories DefaultDriverFactories() {
  return DriverFactories{StartWatcher, CreateKernelModeDriver, CreateWinusbDriver, CreateUpnpClient};
}

std::unique_ptr<DevNotificationManager> StartWatcher() {
  return std::unique_ptr<DevNotificationManager>(StartDevNotificationThread());
}

std::unique_ptr<iCOMDriver> CreateKernelModeDriver() { return std::make_unique<cZELWDUDriver>(); }

std::unique_ptr<iCOMDriver> CreateWinusbDriver(DevNotificationManager* watcher) {
  return std::make_unique<cLIBUSBDriver>(watcher);
}

std::shared_ptr<SSDPclient> CreateUpnpClient() { return std::make_shared<SSDPclient>(); }
