/*
 * Supplies the default functions that make the watcher, both USB drivers and the UPnP client,
 * gathered in one table through which they can be called.
 */
#include "DriverFactories.h"

#include "DevNotificationManager.h"
#include "SSDPclient.h"
#include "cLIBUSBDriver.h"
#include "cZELWDUDriver.h"
#include "iCOMDriver.h"

DriverFactories DefaultDriverFactories() {
  // Filled by position, so this order must follow the members of DriverFactories.
  return DriverFactories{StartWatcher, CreateKernelModeDriver, CreateWinusbDriver, CreateUpnpClient};
}

DevNotificationManager* StartWatcher() { return StartDevNotificationThread(); }

iCOMDriver* CreateKernelModeDriver() { return new cZELWDUDriver(); }

iCOMDriver* CreateWinusbDriver(DevNotificationManager* watcher) { return new cLIBUSBDriver(watcher); }

std::shared_ptr<SSDPclient> CreateUpnpClient() { return std::make_shared<SSDPclient>(); }
