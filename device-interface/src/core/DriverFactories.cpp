/*
 * Supplies the functions CDllApp uses by default to make its drivers, watcher and UPnP client.
 * DefaultDriverFactories initialises a CDllApp member, so it only stores function pointers and
 * leaves theApp alone; the settings lambdas reach into theApp later, when a driver calls them.
 */
#include "DriverFactories.h"

#include "core/DllApp.h"
#include "usb/DevNotificationManager.h"
#include "discovery/SSDPclient.h"
#include "usb/cLIBUSBDriver.h"
#include "usb/cZELWDUDriver.h"
#include "protocol/iCOMDriver.h"

DriverFactories DefaultDriverFactories() {
  return DriverFactories{StartWatcher, CreateKernelModeDriver, CreateWinusbDriver, CreateUpnpClient};
}

std::unique_ptr<DevNotificationManager> StartWatcher() {
  // Ownership of the raw pointer passes to the caller here; a null one becomes an empty
  // unique_ptr.
  return std::unique_ptr<DevNotificationManager>(StartDevNotificationThread());
}

UsbDriverSettings LibraryUsbSettings() {
  return UsbDriverSettings{
      .serialPort = [] { return theApp.GetSerialPort(); },
      .baudRate = [] { return static_cast<uint32_t>(theApp.GetBaudRate()); },
      .serialIds =
          [] {
            UsbSerialIds ids;
            // Both ids are fetched in one call.
            theApp.GetSerialIds(ids.vendorId, ids.productId);
            return ids;
          },
      .netLink = LibraryNetLink(),
      .usbOwner = theApp.UsbOwner,
  };
}

std::unique_ptr<iCOMDriver> CreateKernelModeDriver() { return std::make_unique<cZELWDUDriver>(LibraryUsbSettings()); }

std::unique_ptr<iCOMDriver> CreateWinusbDriver(DevNotificationManager* watcher) {
  return std::make_unique<cLIBUSBDriver>(watcher, LibraryUsbSettings());
}

std::shared_ptr<SSDPclient> CreateUpnpClient() { return std::make_shared<SSDPclient>(); }
