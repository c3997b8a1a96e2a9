// Requests against the simulated device over a pseudo-terminal and TCP:
// sequence numbers, NAK and SYN handling, refused frames, the ExBuffer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tcp/CClientSock.h"
#include "ProtocolRig.h"

using peers::SimReply;
using peers::SimResponse;

class ProtocolRequest : public testing::TestWithParam<Transport> {
 protected:
  ProtocolRig rig{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Transports, ProtocolRequest,
                         testing::Values(Transport::Pty, Transport::Tcp), TransportName);

TEST_P(ProtocolRequest, AnswerTextAndStatusAreCopiedOut) {
  rig.sim.Script(SimResponse().Answer("0,12.5", {0x80, 0x81, 0x82, 0x83, 0x84, 0x85}));
  ASSERT_EQ(rig.Request(44, "1"), 0);
  EXPECT_EQ(rig.AnswerText(), "0,12.5");
  for (size_t i = 6; i < sizeof rig.answer.text; ++i) ASSERT_EQ(rig.answer.text[i], 0) << i;
  EXPECT_EQ(std::vector<uint8_t>(rig.answer.status, rig.answer.status + 6),
            (std::vector<uint8_t>{0x80, 0x81, 0x82, 0x83, 0x84, 0x85}));
  const auto requests = rig.sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].cmd, 44);
  EXPECT_EQ(requests[0].data, "1");
}

TEST_P(ProtocolRequest, AutomaticSequenceWrapsAfter0x80AndRunsOnInTheNextObject) {
  // The caller's 0x1F sends 0x20; then 0x21 .. 0x80 (97 numbers in all) and 0x20 again.
  ASSERT_EQ(rig.Request(97, "x", 0x1F), 0);
  for (int i = 0; i < 97; ++i) ASSERT_EQ(rig.Request(97, "x"), 0) << i;
  const auto seqs = rig.SentSeqs();
  ASSERT_EQ(seqs.size(), 98u);
  EXPECT_EQ(seqs[0], 0x20);
  EXPECT_EQ(seqs[1], 0x21);
  EXPECT_EQ(seqs[96], 0x80);
  EXPECT_EQ(seqs[97], 0x20);

  // A new object (a new driver's, after a reset) numbers on: a late answer to the last
  // request of the old one cannot pass for its first.
  {
    ProtocolRig next{GetParam()};
    ASSERT_EQ(next.Request(97, "y"), 0);
    EXPECT_EQ(next.SentSeqs(), std::vector<uint8_t>{0x21});
  }
  ASSERT_EQ(rig.Request(97, "x"), 0);
  EXPECT_EQ(rig.SentSeqs().back(), 0x22);
}

TEST_P(ProtocolRequest, CallersSequenceByte) {
  const struct {
    uint8_t given, sent;
  } cases[] = {{0x7F, 0x80}, {0x20, 0x21}, {0x80, 0x20}, {0xFF, 0x20}, {0x05, 0x20}, {0x1F, 0x20}};
  for (const auto& c : cases) {
    rig.sim.ClearRequests();
    ASSERT_EQ(rig.Request(97, "", c.given), 0) << int(c.given);
    ASSERT_EQ(rig.SentSeqs(), std::vector<uint8_t>{c.sent}) << int(c.given);
  }
  // Automatic numbering goes on from the last one sent.
  rig.sim.ClearRequests();
  ASSERT_EQ(rig.Request(97, ""), 0);
  EXPECT_EQ(rig.SentSeqs(), std::vector<uint8_t>{0x21});
}

TEST_P(ProtocolRequest, OnlyTheCommandsLowByteTravelsAndMatches) {
  ASSERT_EQ(rig.Request(300, "abc"), 0);
  EXPECT_EQ(rig.AnswerText(), "abc");
  EXPECT_EQ(rig.sim.Requests().at(0).cmd, 300 & 0xFF);
}

TEST_P(ProtocolRequest, TenNaksThenAReplySucceedEleventhNakFails) {
  SimResponse nak;
  nak.Nak();
  rig.sim.Script(nak, 10);
  ASSERT_EQ(rig.Request(44, "ten"), 0);
  EXPECT_EQ(rig.AnswerText(), "ten");
  EXPECT_EQ(rig.sim.RequestCount(), 11u);

  rig.sim.ClearRequests();
  rig.sim.Script(nak, 11);
  EXPECT_EQ(rig.Request(44, "eleven"), -1);
  EXPECT_EQ(rig.sim.RequestCount(), 11u);
  // A failed request leaves nothing of an answer.
  EXPECT_EQ(rig.AnswerText(), "");
  EXPECT_EQ(rig.answer.status[0], 0);
  EXPECT_EQ(rig.driver.resets.load(), 0);
  EXPECT_EQ(rig.driver.closes.load(), 0);
}

TEST_P(ProtocolRequest, SynStartsTheNakCountAgain) {
  SimResponse nak;
  nak.Nak();
  rig.sim.Script(nak, 9);
  rig.sim.Script(SimResponse().Syn().Nak());   // the tenth NAK, after a SYN
  rig.sim.Script(nak, 9);
  // 19 NAKs in all, but never more than 10 without a SYN between.
  ASSERT_EQ(rig.Request(44, "syn"), 0);
  EXPECT_EQ(rig.sim.RequestCount(), 20u);
}

TEST_P(ProtocolRequest, BadCheckDigitsActAsANak) {
  SimReply bad;
  bad.badCheckDigits = true;
  rig.sim.Script(SimResponse().Reply(bad), 3);
  ASSERT_EQ(rig.Request(44, "digits"), 0);
  EXPECT_EQ(rig.AnswerText(), "digits");
  EXPECT_EQ(rig.sim.RequestCount(), 4u);

  rig.sim.ClearRequests();
  rig.sim.Script(SimResponse().Reply(bad), 11);
  EXPECT_EQ(rig.Request(44, "digits"), -1);
  EXPECT_EQ(rig.sim.RequestCount(), 11u);
}

TEST_P(ProtocolRequest, SynKeepsTheRequestWaiting) {
  rig.sim.Script(SimResponse().Syn().Wait(std::chrono::milliseconds(50)).Syn().Reply());
  ASSERT_EQ(rig.Request(44, "busy"), 0);
  EXPECT_EQ(rig.AnswerText(), "busy");
  EXPECT_EQ(rig.sim.RequestCount(), 1u);
}

TEST_P(ProtocolRequest, RefusedFrameFailsAtOnceWithoutReset) {
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.Request(44, std::string(220, 'A')), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(log.Count("Not enough room for the request"), 1);
  EXPECT_EQ(rig.driver.resets.load(), 0);
  EXPECT_EQ(rig.driver.closes.load(), 0);
  // The link stays healthy: the longest data that fits goes through.
  ASSERT_EQ(rig.Request(44, std::string(219, 'B')), 0);
  EXPECT_EQ(rig.AnswerText(), std::string(212, 'B'));   // the most a reply carries
  EXPECT_EQ(rig.sim.RequestCount(), 1u);
}

TEST_P(ProtocolRequest, StoppedReceiveThreadFailsAtOnce) {
  LogCapture log;
  rig.Protocol().StopReceiveThread();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.Request(44, "x"), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(rig.driver.resets.load(), 0);
  EXPECT_EQ(rig.driver.closes.load(), 0);
  EXPECT_EQ(rig.sim.RequestCount(), 0u);
  if (GetParam() == Transport::Tcp) {
    EXPECT_EQ(log.Count("Read Thread not running !"), 1);
  }
}

TEST_P(ProtocolRequest, BytesBetweenFramesLandInTheExBuffer) {
  // Printable bytes are kept; the control bytes 0x03, 0x04 and 0x05 are dropped.
  rig.sim.Script(SimResponse().Bytes(std::string("AB\x03\x04\x05" "C\xE9", 7)).Reply());
  ASSERT_EQ(rig.Request(44, "x"), 0);
  ASSERT_EQ(rig.Protocol().ExBufferCount(), 4);
  uint8_t out[16] = {};
  EXPECT_EQ(rig.Protocol().ExBufferRead(out, sizeof out), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "ABC\xE9");
  EXPECT_EQ(rig.Protocol().ExBufferRead(out, sizeof out), 0);
}

TEST(ProtocolTcpPeer, ReplyQueuedBeforeThePeerClosedIsStillTaken) {
  ProtocolRig rig(Transport::Tcp);
  rig.sim.Script(SimResponse().Answer("last words").Close());
  // Held off until the close has been seen, so the reply waits in the queue of
  // a client that no longer shows as connected.
  rig.Protocol().SetPaused(true);
  int result = 1;
  test_support::JoiningThread requester([&] { result = rig.Request(44, "x"); },
                                        [&] { rig.Protocol().SetPaused(false); });
  const auto client = rig.Protocol().GetClient();
  ASSERT_TRUE(client);
  EXPECT_TRUE(test_support::WaitFor([&] { return !client->IsConnected(); }));
  rig.Protocol().SetPaused(false);
  requester.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rig.AnswerText(), "last words");
  EXPECT_EQ(rig.driver.resets.load(), 0);
  EXPECT_EQ(rig.sim.RequestCount(), 1u);
}
