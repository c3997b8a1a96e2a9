// labels: slow
// Requests that meet the 5250 ms reply time-out: the device is reset once,
// then closed; a TCP peer that resets the connection mid-request.
#include <gtest/gtest.h>

#include <chrono>

#include "ProtocolRig.h"

using Clock = std::chrono::steady_clock;
using peers::SimReply;
using peers::SimResponse;

class ProtocolTimeout : public testing::TestWithParam<Transport> {
 protected:
  ProtocolRig rig{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Transports, ProtocolTimeout,
                         testing::Values(Transport::Pty, Transport::Tcp), TransportName);

TEST_P(ProtocolTimeout, TwoTimeOutsResetThenCloseAndFail) {
  LogCapture log;
  rig.sim.Script(SimResponse::Silence(), 2);
  const auto start = Clock::now();
  EXPECT_EQ(rig.Request(44, "silence"), -1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * 5250));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2 * 5250 + 2000));
  EXPECT_EQ(rig.driver.resets.load(), 1);
  EXPECT_EQ(rig.driver.closes.load(), 1);
  EXPECT_EQ(log.Count("Device Reset 1 done."), 1);
  // Sent once, and again after the reset.
  EXPECT_EQ(rig.sim.RequestCount(), 2u);
  EXPECT_EQ(rig.AnswerText(), "");
}

TEST_P(ProtocolTimeout, ReplyToAnotherRequestIsIgnoredUntilTheResendIsAnswered) {
  SimReply wrong;
  wrong.seq = 0x7A;
  rig.sim.Script(SimResponse().Reply(wrong));
  const auto start = Clock::now();
  ASSERT_EQ(rig.Request(44, "after reset"), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5250));
  EXPECT_EQ(rig.AnswerText(), "after reset");
  EXPECT_EQ(rig.driver.resets.load(), 1);
  EXPECT_EQ(rig.driver.closes.load(), 0);
  EXPECT_EQ(rig.sim.RequestCount(), 2u);
}

TEST(ProtocolTcpPeer, ResetMidRequestFailsThatRequestOnly) {
  ProtocolRig rig(Transport::Tcp);
  rig.sim.Script(SimResponse().Close(true), 2);
  EXPECT_EQ(rig.Request(44, "reset"), -1);
  EXPECT_EQ(rig.driver.closes.load(), 1);
  // The link is down; the next request connects it again by itself.
  ASSERT_FALSE(rig.Protocol().HasNet());
  ASSERT_EQ(rig.Request(44, "again"), 0);
  EXPECT_EQ(rig.AnswerText(), "again");
  EXPECT_EQ(rig.sim.TcpConnections(), 3u);
}
