// The endpoint rule both USB drivers share, over a table of descriptor layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb/UsbEndpointRule.h"

namespace {

// These are the USB transfer types as they stand in the low two bits of an endpoint descriptor's
// attributes.
constexpr uint8_t kControl = 0x00, kIso = 0x01, kBulk = 0x02, kInterrupt = 0x03;

// Endpoints are written as address, attributes, packet size, and bit 7 of the address marks IN.
// Their order matters, since the first usable one of a direction is expected to win.
UsbInterfaceSetting Setting(uint8_t number, uint8_t alternate, std::vector<UsbEndpointDescriptor> endpoints) {
  return {number, alternate, std::move(endpoints)};
}

// interface, alternate, IN, IN size, OUT, OUT piece
struct Expected {
  int interfaceNumber, alternateSetting;
  uint8_t in;
  // Only the low 11 bits of the descriptor's packet size count: 0x1040 is expected as 0x040, that
  // is 64.
  uint32_t inSize;
  uint8_t out;
  // Four bytes less than the OUT packet size, but at least 1: 64 gives 60, 32 gives 28, and 0
  // gives 1.
  uint32_t outPiece;
};

struct Case {
  const char* name;
  // One entry per interface: its settings, then optionally the running one. Without that value,
  // the first setting that fits gives the interface's candidate.
  std::vector<UsbInterfaceLayout> layout;
  std::vector<Expected> candidates;
  // Compared only when no candidate is expected; a row that leaves them out then expects 0 for
  // both.
  uint8_t lastIn = 0, lastOut = 0;
};

TEST(UsbEndpointRule, ChoosesTheSettingAndItsBulkEndpoints) {
  const Case cases[] = {
      {"CDC-ACM: the one-endpoint notification interface is passed over",
       {{{Setting(0, 0, {{0x82, kInterrupt, 8}})}},
        {{Setting(1, 0, {{0x01, kBulk, 64}, {0x81, kBulk, 64}})}}},
       {{1, 0, 0x81, 64, 0x01, 60}}},
      {"endpoints other than 0x03 and 0x81, high-speed packets",
       {{{Setting(0, 0, {{0x86, kBulk, 512}, {0x02, kBulk, 512}})}}},
       {{0, 0, 0x86, 512, 0x02, 508}}},
      {"isochronous and control endpoints among the bulk ones are never taken",
       {{{Setting(2, 0, {{0x83, kIso, 192}, {0x04, kControl, 8}, {0x81, kBulk, 64}, {0x03, kBulk, 64}})}}},
       {{2, 0, 0x81, 64, 0x03, 60}}},
      {"an interrupt endpoint counts like a bulk one; the first of a direction wins",
       {{{Setting(0, 0, {{0x85, kInterrupt, 16}, {0x01, kBulk, 64}, {0x81, kBulk, 64}, {0x02, kBulk, 32}})}}},
       {{0, 0, 0x85, 16, 0x01, 60}}},
      {"an alternate setting of the same interface, when every setting is looked at",
       {{{Setting(0, 0, {}), Setting(0, 1, {{0x01, kBulk, 64}, {0x81, kBulk, 64}})}}},
       {{0, 1, 0x81, 64, 0x01, 60}}},
      {"only the running setting when the stack names it",
       {{{Setting(0, 0, {{0x81, kBulk, 64}}), Setting(0, 1, {{0x01, kBulk, 64}, {0x81, kBulk, 64}})}, 0}},
       {}},
      {"a running setting the stack names out of range",
       {{{Setting(0, 0, {{0x01, kBulk, 64}, {0x81, kBulk, 64}})}, 3}},
       {}},
      {"no OUT endpoint: nothing, and what was found is told",
       {{{Setting(0, 0, {{0x81, kBulk, 64}, {0x82, kBulk, 64}})}}},
       {},
       0x81,
       0},
      {"one candidate per interface, in interface order",
       {{{Setting(0, 0, {{0x01, kBulk, 64}, {0x81, kBulk, 64}}), Setting(0, 1, {{0x02, kBulk, 64}, {0x82, kBulk, 64}})}},
        {{Setting(1, 0, {{0x03, kBulk, 32}, {0x83, kBulk, 32}})}}},
       {{0, 0, 0x81, 64, 0x01, 60}, {1, 0, 0x83, 32, 0x03, 28}}},
      {"packet sizes: extra-transaction bits dropped, a tiny OUT still moves a byte",
       {{{Setting(0, 0, {{0x81, kInterrupt, 0x1040}, {0x01, kBulk, 0}})}}},
       {{0, 0, 0x81, 64, 0x01, 1}}},
      {"no interfaces", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UsbBulkChoices got = ChooseBulkEndpoints(c.layout);
    // The loop below indexes the result by the expected count, so a mismatch has to stop here. It
    // ends the whole test, and later rows do not run.
    ASSERT_EQ(got.candidates.size(), c.candidates.size());
    // Compared position by position, which makes the interface order part of the expectation.
    for (size_t i = 0; i < c.candidates.size(); ++i) {
      const UsbBulkChoice& g = got.candidates[i];
      const Expected& e = c.candidates[i];
      EXPECT_EQ(g.interfaceNumber, e.interfaceNumber);
      EXPECT_EQ(g.alternateSetting, e.alternateSetting);
      EXPECT_EQ(g.inEndpoint, e.in);
      EXPECT_EQ(g.inPacketSize, e.inSize);
      EXPECT_EQ(g.outEndpoint, e.out);
      EXPECT_EQ(g.outPacketSize, e.outPiece);
    }
    // Two IN endpoints without an OUT report the first, 0x81, while a running setting with 0x81 as
    // its sole endpoint reports 0.
    if (c.candidates.empty()) {
      EXPECT_EQ(got.lastIn, c.lastIn);
      EXPECT_EQ(got.lastOut, c.lastOut);
    }
  }
}

}  // namespace
