// Reply frames as they arrive in pieces, together, garbled or damaged: the
// receive thread finds the right one, never reads outside what it collected,
// and never takes a damaged frame for an answer.
#include <gtest/gtest.h>

#include <string>

#include "ProtocolRig.h"

using peers::SimReply;
using peers::SimResponse;

namespace {
// A caller's byte of 0x30 makes the request go out with SEQ 0x31.
constexpr uint8_t kCallerSeq = 0x30;
constexpr uint8_t kSeq = 0x31;
constexpr uint16_t kCmd = 44;

std::string Damaged(size_t at, char value, std::string_view text = "abc") {
  std::string frame = ReplyBytes(kSeq, kCmd, text);
  frame.at(at) = value;
  return frame;
}
}  // namespace

class ProtocolReassembly : public testing::TestWithParam<Transport> {
 protected:
  ProtocolRig rig{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Transports, ProtocolReassembly,
                         testing::Values(Transport::Pty, Transport::Tcp), TransportName);

TEST_P(ProtocolReassembly, ReplyArrivingByteByByte) {
  SimReply reply;
  reply.text = "piece by piece";
  reply.pieceSize = 1;
  reply.pieceGap = std::chrono::milliseconds(1);
  rig.sim.Script(SimResponse().Reply(reply));
  ASSERT_EQ(rig.Request(kCmd, "x"), 0);
  EXPECT_EQ(rig.AnswerText(), "piece by piece");
  EXPECT_EQ(rig.sim.RequestCount(), 1u);
}

TEST_P(ProtocolReassembly, SeveralFramesInOneRead) {
  // A stale reply of the previous request, then this one's, then bytes after.
  rig.sim.Script(SimResponse().Bytes("junk" + ReplyBytes(kSeq - 1, kCmd, "stale") +
                                     ReplyBytes(kSeq, kCmd, "fresh") + "tail"));
  ASSERT_EQ(rig.Request(kCmd, "x", kCallerSeq), 0);
  EXPECT_EQ(rig.AnswerText(), "fresh");
  // The bytes after the reply are parsed after the requester was woken.
  EXPECT_TRUE(test_support::WaitFor([&] { return rig.Protocol().ExBufferCount() >= 8; }));
  char ex[16] = {};
  EXPECT_EQ(rig.Protocol().ExBufferRead(reinterpret_cast<uint8_t*>(ex), sizeof ex), 8);
  EXPECT_EQ(std::string(ex), "junktail");

  // A duplicate that follows at once does not replace the answer.
  rig.sim.Script(SimResponse().Bytes(ReplyBytes(kSeq, kCmd, "first") +
                                     ReplyBytes(kSeq, kCmd, "second")));
  ASSERT_EQ(rig.Request(kCmd, "x", kCallerSeq), 0);
  EXPECT_EQ(rig.AnswerText(), "first");
  // ... and, arriving late, does not disturb the next request.
  ASSERT_EQ(rig.Request(kCmd, "next"), 0);
  EXPECT_EQ(rig.AnswerText(), "next");
}

TEST_P(ProtocolReassembly, MalformedRepliesAreNeverAnAnswer) {
  const std::string good = ReplyBytes(kSeq, kCmd, "good");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"LEN beyond the frame", Damaged(1, '\xFF')},
      {"LEN short of the text", Damaged(1, 0x2B)},
      {"LEN below a reply's least", Damaged(1, 0x21)},
      {"LEN zero", Damaged(1, 0x00)},
      {"separator moved", Damaged(7, 'x')},
      {"postamble missing", Damaged(14, 'y')},
      {"END inside the text", ReplyBytes(kSeq, kCmd, std::string("a\x03" "c", 3))},
      {"no END for 300 bytes", std::string("\x01\x2C\x31\x2C", 4) + std::string(296, 'z')},
      {"START and END only", std::string("\x01\x03", 2)},
      {"header only", std::string("\x01\x2C\x31\x03", 4)},
      {"START at the very end", std::string("\x01", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.sim.ClearRequests();
    rig.sim.Script(SimResponse().Bytes(c.bytes + good));
    ASSERT_EQ(rig.Request(kCmd, "good", kCallerSeq), 0);
    EXPECT_EQ(rig.AnswerText(), "good");
    EXPECT_EQ(std::vector<uint8_t>(rig.answer.status, rig.answer.status + 6),
              std::vector<uint8_t>(6, 0x80));
    uint8_t drain[512];
    while (rig.Protocol().ExBufferRead(drain, sizeof drain) > 0) {
    }
  }
}

TEST_P(ProtocolReassembly, DamagedReplyForThisRequestActsAsANak) {
  rig.sim.Script(SimResponse().Bytes(Damaged(1, '\xFF')), 11);
  EXPECT_EQ(rig.Request(kCmd, "x", kCallerSeq), -1);
  EXPECT_EQ(rig.sim.RequestCount(), 11u);
  EXPECT_EQ(rig.AnswerText(), "");

  rig.sim.ClearRequests();
  rig.sim.Script(SimResponse().Bytes(Damaged(7, 'x')));
  ASSERT_EQ(rig.Request(kCmd, "again", kCallerSeq), 0);
  EXPECT_EQ(rig.AnswerText(), "again");
  EXPECT_EQ(rig.sim.RequestCount(), 2u);
}

TEST_P(ProtocolReassembly, AFrameLeftUnfinishedDoesNotSwallowTheNextReply) {
  // The last NAK of a failed request comes with the start of a frame that never ends.
  rig.sim.Script(SimResponse().Nak(), 10);
  rig.sim.Script(SimResponse().Bytes(std::string("\x15\x01\x2C\x31", 4)));
  ASSERT_EQ(rig.Request(kCmd, "x", kCallerSeq), -1);
  ASSERT_EQ(rig.sim.RequestCount(), 11u);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(rig.Request(kCmd, "next"), 0);
  EXPECT_EQ(rig.AnswerText(), "next");
  EXPECT_LT(test_support::ElapsedMs(start), 1000) << "waited out as if no reply had come";
}

// A read larger than the input ring (16383 bytes) can only come from a transport that
// hands out more at once than any does now; what does not fit is one overflow of that
// read, logged once with its count and the ring's positions.
TEST(ProtocolReceiver, AReadTheInputRingCannotHoldIsOneLoggedOverflow) {
  FakeComDriver driver;
  driver.Open("", 115200);  // no line: the receive thread idles
  ASSERT_NE(driver.GetProtocol(), nullptr);
  cZELProtocol& protocol = *driver.GetProtocol();
  cZELProtocol::Receiver receiver(protocol);
  const std::string outside(20000, 'x');
  LogCapture log;
  for (int read = 0; read < 2; ++read)
    receiver.OnRead(reinterpret_cast<const uint8_t*>(outside.data()), outside.size());
  EXPECT_EQ(log.Count(">> Input round buffer overflow (inptr 16383  outptr 0), 3617 bytes dropped"), 1);
  EXPECT_EQ(log.Count(">> Input round buffer overflow (inptr 16382  outptr 16383), 3617 bytes dropped"), 1);
  EXPECT_EQ(log.CountContaining("round buffer overflow"), 2);
  EXPECT_EQ(protocol.ExBufferCount(), 2 * 16383);
}
