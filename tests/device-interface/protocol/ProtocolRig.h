// A protocol object on the fake driver, talking to the fiscal-device simulator
// over a pseudo-terminal or TCP on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/DllApp.h"
#include "FakeComDriver.h"
#include "FiscalDeviceSimulator.h"
#include "protocol/cZELProtocol.h"
#include "../../support/TestSupport.h"

using test_support::LogCapture;

// Wires a real protocol object to the simulator, so a test scripts the device through sim, sends
// with Request and reads the outcome from answer. The transport is chosen through process-wide
// settings, which the newest rig overwrites for rigs already alive. The simulator starts first,
// since its port name or number is needed to open the link.
enum class Transport { Pty, Tcp };

inline std::string TransportName(const testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::Pty ? "Pty" : "Tcp";
}

class ProtocolRig {
 public:
  explicit ProtocolRig(Transport transport) {
    driver.usbEnabled = false;
    if (transport == Transport::Tcp) {
      EXPECT_TRUE(sim.StartTcp());
      theApp.SetNetAddress("127.0.0.1", std::to_string(sim.TcpPort()));
      g_serialEnabled = false;
      g_netEnabled = true;
      // The result is left unchecked because the fake driver reports success only with an attached
      // device or a serial line; the call still creates the protocol object that ConnectNet needs.
      driver.Open("", 115200);
      EXPECT_TRUE(Protocol().ConnectNet());
    } else {
      EXPECT_TRUE(sim.StartPty());
      g_serialEnabled = true;
      g_netEnabled = false;
      EXPECT_TRUE(driver.Open(sim.PortName().c_str(), 115200));
    }
  }
  ~ProtocolRig() {
    driver.Dispose();
    sim.Stop();
  }

  // Valid only between Open and Dispose; outside that span GetProtocol returns null.
  cZELProtocol& Protocol() { return *driver.GetProtocol(); }

  int Request(uint16_t cmd, const std::string& data, uint8_t sequence = 0) {
    // The 0xEE fill exposes bytes the protocol left untouched, which zeros would hide.
    std::memset(&answer, 0xEE, sizeof answer);
    return Protocol().Request(cmd, data.c_str(), &answer, sequence);
  }
  std::string AnswerText() const {
    return std::string(reinterpret_cast<const char*>(answer.text), strnlen(reinterpret_cast<const char*>(answer.text), sizeof answer.text));
  }
  std::vector<uint8_t> SentSeqs() const {
    std::vector<uint8_t> out;
    for (const auto& r : sim.Requests()) out.push_back(r.seq);
    return out;
  }

  peers::FiscalDeviceSimulator sim;
  FakeComDriver driver;
  DeviceAnswer answer{};
};

// A reply frame as the device sends it (for frames a test must damage).
inline std::string ReplyBytes(uint8_t seq, uint8_t cmd, std::string_view text,
                              const peers::SimStatus& status = peers::kSimDefaultStatus) {
  return peers::SimFrame::Reply(seq, cmd, text, status);
}
