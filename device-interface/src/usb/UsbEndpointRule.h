// Which interface setting of the fiscal device carries the frames, on which bulk
// endpoints, and in what pieces the OUT side is written. Both USB drivers ask here,
// each from its own stack's description of the device.
#pragma once

#include <cstdint>
#include <vector>

struct UsbEndpointDescriptor {
  uint8_t address = 0;     // bit 7 set: IN
  uint8_t attributes = 0;  // bmAttributes
  uint16_t maxPacketSize = 0;
};

struct UsbInterfaceSetting {
  uint8_t interfaceNumber = 0;
  uint8_t alternateSetting = 0;
  std::vector<UsbEndpointDescriptor> endpoints;
};

struct UsbInterfaceLayout {
  std::vector<UsbInterfaceSetting> settings;
  // Index of the setting the device runs; -1 looks at every setting in turn.
  int activeSetting = -1;
};

// A setting that can carry the frames.
struct UsbBulkChoice {
  int interfaceNumber = -1;
  int alternateSetting = 0;
  uint8_t inEndpoint = 0;
  uint8_t outEndpoint = 0;
  uint32_t inPacketSize = 0;
  uint32_t outPacketSize = 0;  // the write's piece: four bytes short of the packet
};

struct UsbBulkChoices {
  // The first fitting setting of each interface, in interface order.
  std::vector<UsbBulkChoice> candidates;
  // What the last setting looked at offered, for the log when nothing fits.
  uint8_t lastIn = 0;
  uint8_t lastOut = 0;
};

// A setting fits when it has more than one endpoint and among those that are bulk or
// interrupt (bmAttributes bit 1) an IN and an OUT one; the first of each direction counts.
UsbBulkChoices ChooseBulkEndpoints(const std::vector<UsbInterfaceLayout>& interfaces);
