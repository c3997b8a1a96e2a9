// The discovery exports' work: the UPnP client's device list, and a TCP connection to a
// device found by name.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/DllApp.h"
#include "core/LibraryOperations.h"
#include "support/Log.h"
#include "discovery/SSDPclient.h"

namespace zel {
namespace {

// Starts the search when none runs, then gives the first announcements a second.
bool EnsureSearching(SSDPclient& client) {
  if (client.IsSearching()) return true;
  if (!client.StartSearch()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return true;
}

const std::string& DeviceName(const UpnpDevice& device) {
  return device.friendlyName.empty() ? device.udn : device.friendlyName;
}

}  // namespace

std::vector<std::string> DeviceNames(const std::vector<UpnpDevice>& devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const UpnpDevice& device : devices) names.push_back(DeviceName(device));
  return names;
}

bool GetUpnpDevices(char*** names, int* count) {
  // Names handed out without their number could never be given back.
  if (names != nullptr && count == nullptr) return false;
  const std::shared_ptr<SSDPclient> client = theApp.GetUpnp();
  if (!client) return false;
  theApp.useNet = true;
  if (!EnsureSearching(*client)) return false;
  if (names == nullptr) return true;
  std::vector<UpnpDevice> devices;
  client->CopyDevices(devices);
  return FillNameArray(DeviceNames(devices), names, count);
}

bool UpnpConnect(const char* name, uint32_t port) {
  const uint64_t closes = theApp.LinkCloses();
  if (name == nullptr || name[0] == '\0') return false;
  const std::shared_ptr<SSDPclient> client = theApp.GetUpnp();
  if (!client || !EnsureSearching(*client)) return false;
  std::vector<UpnpDevice> devices;
  client->CopyDevices(devices);
  const uint16_t portNumber = static_cast<uint16_t>(port & 0xFFFF);
  if (portNumber == 0) return false;
  for (const UpnpDevice& device : devices) {
    if (!EqualIgnoringAsciiCase(DeviceName(device), name)) continue;
    LogMessage("upnp connect '%s'  host '%s:%u'", LogText(name).c_str(), LogText(device.host).c_str(),
               static_cast<unsigned>(portNumber));
    return ConnectTo(device.host, portNumber, true, closes);
  }
  return false;
}

}  // namespace zel
