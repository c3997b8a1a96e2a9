// A fiscal-device simulator on a pseudo-terminal, and the direct link closed
// again after each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "CSerialLink.h"
#include "FiscalDeviceSimulator.h"

namespace link_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.StartPty()); }
  void TearDown() override {
    g_serialLink.Close();
    sim.Stop();
  }

  uint32_t OpenLink() { return g_serialLink.Open(sim.PortName(), 115200, 8, 0, 0); }

  // The SEQ bytes of every request the device has read so far.
  std::string Sequences() const {
    std::string seqs;
    for (const auto& request : sim.Requests()) seqs += static_cast<char>(request.seq);
    return seqs;
  }

  peers::FiscalDeviceSimulator sim;
};

}  // namespace link_test
