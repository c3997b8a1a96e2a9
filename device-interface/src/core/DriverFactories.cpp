#include "DriverFactories.h"

#include "usb/DevNotificationManager.h"
#include "discovery/SSDPclient.h"
#include "usb/cLIBUSBDriver.h"
#include "usb/cZELWDUDriver.h"
#include "usb/iCOMDriver.h"

DriverFactories DefaultDriverFactories() {
  return DriverFactories{StartWatcher, CreateKernelModeDriver, CreateWinusbDriver, CreateUpnpClient};
}

DevNotificationManager* StartWatcher() { return StartDevNotificationThread(); }

iCOMDriver* CreateKernelModeDriver() { return new cZELWDUDriver(); }

iCOMDriver* CreateWinusbDriver(DevNotificationManager* watcher) { return new cLIBUSBDriver(watcher); }

std::shared_ptr<SSDPclient> CreateUpnpClient() { return std::make_shared<SSDPclient>(); }
