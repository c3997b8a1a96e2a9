#include "UsbEndpointRule.h"

#include <algorithm>

namespace {

constexpr uint16_t kPacketSizeMask = 0x7FF;  // the upper bits count extra transactions
constexpr uint8_t kBulkOrInterrupt = 0x02;
constexpr uint8_t kDirectionIn = 0x80;

// The device's frames leave room for four bytes in a packet; a tiny packet still moves one.
uint32_t OutPiece(uint32_t packet) { return packet > 4 ? packet - 4 : std::max<uint32_t>(packet, 1); }

}  // namespace

UsbBulkChoices ChooseBulkEndpoints(const std::vector<UsbInterfaceLayout>& interfaces) {
  UsbBulkChoices result;
  for (const UsbInterfaceLayout& itf : interfaces) {
    size_t first = 0;
    size_t end = itf.settings.size();
    if (itf.activeSetting >= 0) {
      // An index the stack reports is checked like any other device input.
      if (static_cast<size_t>(itf.activeSetting) >= itf.settings.size()) continue;
      first = static_cast<size_t>(itf.activeSetting);
      end = first + 1;
    }
    for (size_t s = first; s < end; ++s) {
      const UsbInterfaceSetting& setting = itf.settings[s];
      UsbBulkChoice choice;
      result.lastIn = result.lastOut = 0;
      if (setting.endpoints.size() <= 1) continue;
      for (const UsbEndpointDescriptor& ep : setting.endpoints) {
        if ((ep.attributes & kBulkOrInterrupt) == 0) continue;
        const uint32_t size = ep.maxPacketSize & kPacketSizeMask;
        if ((ep.address & kDirectionIn) != 0) {
          if (choice.inEndpoint != 0) continue;
          choice.inEndpoint = ep.address;
          choice.inPacketSize = size;
        } else {
          if (choice.outEndpoint != 0) continue;
          choice.outEndpoint = ep.address;
          choice.outPacketSize = OutPiece(size);
        }
        if (choice.inEndpoint != 0 && choice.outEndpoint != 0) break;
      }
      result.lastIn = choice.inEndpoint;
      result.lastOut = choice.outEndpoint;
      if (choice.inEndpoint == 0 || choice.outEndpoint == 0) continue;
      choice.interfaceNumber = setting.interfaceNumber;
      choice.alternateSetting = setting.alternateSetting;
      result.candidates.push_back(choice);
      break;  // the next interface
    }
  }
  return result;
}
