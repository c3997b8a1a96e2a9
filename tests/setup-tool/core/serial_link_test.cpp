// labels: concurrency
#include <cerrno>

#include "../../support/TestSupport.h"
#include "CommPort.h"
#include "RcvFrameAssembler.h"
#include "SerialLinkTestKit.h"
#include "SimFrame.h"

namespace link_test {
namespace {

using peers::SimFrame;
using peers::SimResponse;
using peers::SimStatus;

// Takes ints so that control bytes and values above 0x7F can be listed without narrowing errors.
// Zero bytes are kept, as the string is built by appending.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// ------------------------------------------------------------ frame assembly

struct AssemblyCase {
  const char* name;
  std::string stream;
  std::vector<std::string> units;  // what the reader queues, in order
};

// Feeds the stream to one assembler byte by byte, as a reader would, and collects a unit each time
// Push reports one. The same block is reused throughout, so bytes left from a longer unit would be
// seen by the check of the tail.
std::vector<std::string> Assemble(const std::string& stream) {
  RcvFrameAssembler assembler;
  std::vector<std::string> units;
  RCVBLOCK block;
  for (char c : stream) {
    if (!assembler.Push(static_cast<uint8_t>(c), block)) continue;
    units.emplace_back(reinterpret_cast<const char*>(block.frame.data()), block.Length());
    // Nothing of an earlier, longer unit lingers after the last stored byte.
    for (size_t i = block.Length(); i < block.frame.size(); ++i) EXPECT_EQ(block.frame[i], 0);
  }
  return units;
}

TEST(RcvFrameAssembler, QueuesWholeFramesAndLoneControlBytesOnly) {
  const SimStatus status{0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
  const std::string good = SimFrame::Reply(0x21, 0x2C, "0", status);
  const std::string longer = SimFrame::Reply(0x22, 0x61, std::string(150, 'x'), status);
  // 0x15 and 0x16 are units of their own between frames; here they sit in the text and must not
  // split the frame.
  const std::string withNakSyn = SimFrame::Reply(0x23, 0x2C, Bytes({'a', 0x15, 0x16, 'b'}), status);
  std::string badDigit = good;
  // The last check digit stands just before the closing 0x03, hence size() - 2. Flipping its
  // lowest bit gives another valid digit character, but the wrong one.
  badDigit[badDigit.size() - 2] ^= 0x01;
  std::string sameNibble = good;  // same low four bits, but not the digit character
  // Digits are sent as 0x30 plus the nibble, so 0x37 would become 0x47: still 7 in the low four
  // bits, yet it must be refused.
  sameNibble[sameNibble.size() - 2] = static_cast<char>(sameNibble[sameNibble.size() - 2] + 0x10);
  std::string lenTooShort = good;
  // Byte 1, right after the opening 0x01, is LEN; it now claims one byte fewer than the frame
  // holds.
  lenTooShort[1] = static_cast<char>(lenTooShort[1] - 1);
  // The second status byte equals the closing byte. The assembler stops there, finds no valid
  // frame, and skips the remaining bytes because none of them opens a new one.
  const std::string statusWithEnd = SimFrame::Reply(0x21, 0x2C, "0", {0x80, 0x03, 0x80, 0x80, 0x80, 0x80});

  // Rows that append a good frame to a broken one prove that the assembler recovers. In the last
  // row 1102 bytes precede the good frame: the first 1024 are dropped as an unclosed frame, and
  // the other 78 count as noise until the next 0x01.
  const std::vector<AssemblyCase> cases = {
      {"reply", good, {good}},
      {"nak and syn between frames", Bytes({0x15}) + good + Bytes({0x16}),
       {Bytes({0x15}), good, Bytes({0x16})}},
      {"noise between frames is ignored", "xyz\r\n" + good + "\x7F", {good}},
      {"nak and syn inside a frame are text", withNakSyn, {withNakSyn}},
      {"longest text", longer, {longer}},
      {"LEN below 0x20 drops the frame", Bytes({0x01, 0x1F, 0x03}) + good, {good}},
      {"wrong check digit", badDigit + good, {good}},
      {"check digit compared as a character", sameNibble, {}},
      {"LEN disagrees with the length", lenTooShort + good, {good}},
      {"0x03 in the status ends the frame early", statusWithEnd, {}},
      {"a frame never closed is dropped at 1024 bytes",
       Bytes({0x01, 0x30}) + std::string(1100, 'z') + good, {good}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Assemble(c.stream), c.units);
  }
}

// ------------------------------------------------------------ open and close

TEST_F(LinkFixture, OpenRunsOneReaderThatCloseJoins) {
  // Taken before the open, so that the later counts show just the threads that the link adds.
  const int baseline = test_support::SetupToolThreadCount();
  ASSERT_EQ(OpenLink(), 0u);
  EXPECT_TRUE(g_bComOpen);
  // The reader reports itself from its own thread, so the flag may come a little after Open has
  // returned.
  EXPECT_TRUE(test_support::WaitFor([] { return g_bComReaderRunning.load(); }));
  EXPECT_EQ(test_support::SetupToolThreadCount(), baseline + 1);

  // A second open is refused without starting another reader or disturbing the first link.
  EXPECT_EQ(OpenLink(), LINK_ALREADY_CONNECTED);
  EXPECT_EQ(test_support::SetupToolThreadCount(), baseline + 1);
  std::string answer;
  EXPECT_EQ(g_serialLink.Command(44, "1", answer), 0u) << "the first link stays usable";

  EXPECT_EQ(g_serialLink.Close(), 0u);
  EXPECT_FALSE(g_bComOpen);
  // Checked without waiting: Close has to return only after the reader has ended, and the thread
  // count below confirms it.
  EXPECT_FALSE(g_bComReaderRunning);
  EXPECT_EQ(test_support::SetupToolThreadCount(), baseline);
  // Closing with no link open is no error, which lets TearDown close unconditionally.
  EXPECT_EQ(g_serialLink.Close(), 0u);

  ASSERT_EQ(OpenLink(), 0u) << "the port is free again after a close";
  EXPECT_EQ(g_serialLink.Command(44, "1", answer), 0u);
}

TEST_F(LinkFixture, WithoutALinkCommandsAreNotConnected) {
  std::string answer = "kept", status = "kept";
  EXPECT_EQ(g_serialLink.Command(44, "1", answer), LINK_NOT_CONNECTED);
  // Without a link the caller's string is left alone. This differs from a failure on an open link,
  // which overwrites the answer.
  EXPECT_EQ(answer, "kept");
  g_serialLink.GetStatus(status);
  EXPECT_EQ(status, "kept");
  EXPECT_EQ(g_serialLink.SetNotifyWindow(7), 0u);
  EXPECT_EQ(g_serialLink.GetErrorText(LINK_NOT_CONNECTED), "Device not Connect");
  EXPECT_EQ(sim.RequestCount(), 0u);
}

TEST_F(LinkFixture, OpenRefusesBadSettingsAndPortsThatAreNoSerialLine) {
  struct Case {
    int32_t baud;
    uint16_t dataBits, parity, stopBits;
    // Positive 13 means a bad parameter, while system errors come back as negative errno values,
    // so a refused permission is -13 and the two can't be confused.
    int32_t result;
  };
  // The link builds its settings from scratch and reads none from the port: a refusal
  // of them (1.5 stop bits with 8 data bits) is a system error.
  for (const Case& c : {Case{115200, 9, 0, 0, 13}, Case{115200, 4, 0, 0, 13},
                        Case{115200, 8, 5, 0, 13}, Case{115200, 8, 0, 3, 13},
                        Case{0, 8, 0, 0, 13}, Case{-9600, 8, 0, 0, 13},
                        Case{115200, 8, 0, 1, -EINVAL}}) {
    SCOPED_TRACE(testing::Message() << c.baud << " " << c.dataBits << c.parity << c.stopBits);
    // Calls the port layer directly, because the facade turns these different failures into one
    // code.
    EXPECT_EQ(OpenPort(sim.PortName(), c.baud, c.dataBits, c.parity, c.stopBits), c.result);
    EXPECT_FALSE(g_bComOpen);
  }
  // System errors are negative: a missing port (2) or one not permitted (13) is no
  // bad parameter.
  EXPECT_EQ(OpenPort("/nonexistent/ttyX", 115200, 8, 0, 0), -ENOENT);
  // The path opens like a file but is no terminal, so the failure comes from the terminal calls
  // and not from the open itself.
  EXPECT_EQ(OpenPort("/dev/null", 115200, 8, 0, 0), -ENOTTY);
  EXPECT_FALSE(g_bComOpen);
  {
    test_support::ForbiddenPty forbidden;
    test_support::OrdinaryFileAccess ordinary;
    if (ordinary.held()) {
      EXPECT_EQ(OpenPort(forbidden.Path(), 115200, 8, 0, 0), -EACCES);
      // The facade reports "already connected" even for this first, failed open; the real cause is
      // visible only through OpenPort.
      EXPECT_EQ(g_serialLink.Open(forbidden.Path(), 115200, 8, 0, 0), LINK_ALREADY_CONNECTED);
      EXPECT_EQ(g_serialLink.GetErrorText(LINK_ALREADY_CONNECTED), "Device Already Connect");
      // Needed because the failed open left its link object behind.
      g_serialLink.Close();
    } else {
      std::printf("permission denied: skipped, no ordinary file access to be had\n");
    }
  }

  // The facade: a failed open leaves its link object until Close.
  EXPECT_EQ(g_serialLink.Open(sim.PortName(), 115200, 9, 0, 0), LINK_ALREADY_CONNECTED);
  // The settings are good this time, but the leftover object still blocks the open until Close
  // removes it.
  EXPECT_EQ(OpenLink(), LINK_ALREADY_CONNECTED);
  g_serialLink.Close();
  EXPECT_EQ(OpenLink(), 0u);
}

TEST_F(LinkFixture, ALostLineEndsTheReaderAndCloseStillJoins) {
  const int baseline = test_support::SetupToolThreadCount();
  ASSERT_EQ(OpenLink(), 0u);
  // The reader must be seen running first; otherwise the wait for it to stop could succeed before
  // it had even started.
  ASSERT_TRUE(test_support::WaitFor([] { return g_bComReaderRunning.load(); }));
  sim.DropPty();
  EXPECT_TRUE(test_support::WaitFor([] { return !g_bComReaderRunning.load(); }))
      << "the reader must not spin on a hung-up line";
  // The reader has already ended by itself, and Close must still join it and release the link.
  g_serialLink.Close();
  EXPECT_EQ(test_support::SetupToolThreadCount(), baseline);
}

// ------------------------------------------------------------ requests

TEST_F(LinkFixture, RequestIsAnsweredWithTextAndStatus) {
  ASSERT_EQ(OpenLink(), 0u);
  sim.Script(SimResponse().Answer("0"));
  sim.Script(SimResponse().Answer("OK,1", {0xC1, 0x82, 0x83, 0x84, 0x85, 0x86}));

  std::string answer, status;
  ASSERT_EQ(g_serialLink.Command(44, "1", answer), 0u);
  EXPECT_EQ(answer, "0");
  g_serialLink.GetStatus(status);
  EXPECT_EQ(status, "000000000000");
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // LEN is 0x20 plus the 5 bytes from LEN through 0x05, so 0x25. The check digits are the sum of
  // those bytes: 0x25 + 0x20 + 0x2C + 0x31 + 0x05 = 0x00A7, sent one nibble at a time as 0x30 0x30
  // 0x3A 0x37.
  EXPECT_EQ(requests[0].frame, Bytes({0x01, 0x25, 0x20, 0x2C, 0x31, 0x05, 0x30, 0x30, 0x3A, 0x37, 0x03}));

  // 300 is 0x12C, so 0x2C goes out, the same command byte as 44.
  ASSERT_EQ(g_serialLink.Command(300, "", answer), 0u);  // only the low byte travels
  EXPECT_EQ(answer, "OK,1");
  g_serialLink.GetStatus(status);
  // GetStatus gives two hex digits per byte with the top bit removed: 0xC1 becomes 41 and 0x82
  // becomes 02.
  EXPECT_EQ(status, "410203040506");
  EXPECT_EQ(sim.Requests().back().cmd, 0x2C);
  // A new link starts at 0x20, and an answered command moves the sequence on by one.
  EXPECT_EQ(Sequences(), Bytes({0x20, 0x21}));
}

TEST_F(LinkFixture, AnswerFieldsAreFoundWhereLenPutsThem) {
  // The text holds the very bytes that separate and close fields, so searching for a separator
  // would cut it short.
  ASSERT_EQ(OpenLink(), 0u);
  // Control bytes in the text are text; a zero byte ends the answer text.
  const std::string text = Bytes({'A', 0x04, 'B', 0x05, 0x15, 0x16, 0x01, 'C'});
  sim.Script(SimResponse().Answer(text, {0x80, 0x84, 0x80, 0x80, 0x80, 0x8F}));
  // The explicit length keeps the bytes after the zero; without it the string would end at "AB"
  // before being sent.
  sim.Script(SimResponse().Answer(std::string("AB\0CD", 5)));
  std::string answer, status;
  ASSERT_EQ(g_serialLink.Command(99, "", answer), 0u);
  EXPECT_EQ(answer, text);
  g_serialLink.GetStatus(status);
  EXPECT_EQ(status, "00040000000F");
  ASSERT_EQ(g_serialLink.Command(99, "", answer), 0u);
  EXPECT_EQ(answer, "AB");
}

TEST_F(LinkFixture, SequenceRunsTo0x7FAndWrapsTo0x20) {
  ASSERT_EQ(OpenLink(), 0u);
  std::string answer;
  // 0x20 to 0x7F are 96 values, so the 97th command is the first one after the wrap.
  for (int i = 0; i < 97; ++i) ASSERT_EQ(g_serialLink.Command(44, "1", answer), 0u) << i;
  std::string expected;
  for (int seq = 0x20; seq <= 0x7F; ++seq) expected += static_cast<char>(seq);
  expected += static_cast<char>(0x20);
  EXPECT_EQ(Sequences(), expected);
}

TEST_F(LinkFixture, NaksAndForeignRepliesAreCountedToFiveSends) {
  struct Case {
    const char* name;
    std::vector<SimResponse> script;
    uint32_t result;
    size_t writes;
    // Tells whether the next command uses 0x21 or stays at 0x20. A framed reply moves the sequence
    // on even if it doesn't match, while NAKs alone do not.
    bool sequenceAdvances;
  };
  const auto nak = SimResponse().Nak();
  // The first command on a fresh link carries SEQ 0x20, so 0x7E can't match it.
  const auto wrongSeq = SimResponse().Reply({.seq = 0x7E});
  const auto wrongCmd = SimResponse().Reply({.cmd = 0x01});
  const auto good = SimResponse().Answer("fine");
  // A frame that matches but carries no status: a request-shaped one.
  const auto noStatus = SimResponse().Bytes(SimFrame::Request(0x20, 44, "1"));
  // NAKs and foreign replies share one limit of five sends: in the mixed row three foreign replies
  // and a NAK use up four, and the fifth send gets the answer. A matching reply without status
  // ends the command at once, with no resend. Each script is exactly as long as its count of
  // writes, so nothing is left over for the follow-up command.
  const std::vector<Case> cases = {
      {"five NAKs", {nak, nak, nak, nak, nak}, LINK_MAX_SEND_COUNT, 5, false},
      {"two NAKs, then the answer", {nak, nak, good}, 0, 3, true},
      {"five replies with another SEQ", {wrongSeq, wrongSeq, wrongSeq, wrongSeq, wrongSeq},
       LINK_MAX_SEND_COUNT, 5, true},
      {"five replies with another CMD", {wrongCmd, wrongCmd, wrongCmd, wrongCmd, wrongCmd},
       LINK_MAX_SEND_COUNT, 5, true},
      {"four foreign replies, then the answer", {wrongSeq, wrongCmd, wrongSeq, nak, good}, 0, 5, true},
      {"a matching reply without status", {noStatus}, LINK_BAD_ANSWER, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row opens its own link, so that the sequence starts at 0x20 again.
    ASSERT_EQ(OpenLink(), 0u);
    for (const auto& step : c.script) sim.Script(step);
    // Asking for a text also sets what a failed command will hand back, here the "SUCCESS" that
    // belongs to code 0.
    const std::string handedOut = g_serialLink.GetErrorText(0);
    std::string answer;
    EXPECT_EQ(g_serialLink.Command(44, "1", answer), c.result);
    EXPECT_EQ(answer, c.result == 0 ? "fine" : handedOut) << "a failure hands back the last text";
    EXPECT_EQ(Sequences(), std::string(c.writes, 0x20)) << "every send repeats the same frame";
    for (const auto& request : sim.Requests()) EXPECT_TRUE(request.valid);

    // Forgets the sends of the first command, so that the next check sees only the SEQ of the
    // follow-up.
    sim.ClearRequests();
    EXPECT_EQ(g_serialLink.Command(44, "1", answer), 0u);
    EXPECT_EQ(Sequences(), std::string(1, c.sequenceAdvances ? 0x21 : 0x20));
    g_serialLink.Close();
    sim.ClearRequests();
  }
}

TEST_F(LinkFixture, AMatchingReplyWithoutStatusKeepsTheLastStatus) {
  ASSERT_EQ(OpenLink(), 0u);
  sim.Script(SimResponse().Answer("x", {0x81, 0x80, 0x80, 0x80, 0x80, 0x80}));
  // The frame carries 0x21 because the first command has used 0x20; with another SEQ it would
  // count as foreign and cause a resend.
  sim.Script(SimResponse().Bytes(SimFrame::Request(0x21, 44, "1")));
  std::string answer, status;
  ASSERT_EQ(g_serialLink.Command(44, "1", answer), 0u);
  EXPECT_EQ(g_serialLink.Command(44, "1", answer), LINK_BAD_ANSWER);
  // The failed command hands back the last text, which is the previous command's answer.
  EXPECT_EQ(answer, "x");
  g_serialLink.GetStatus(status);
  EXPECT_EQ(status, "010000000000");
}

TEST_F(LinkFixture, SynRestartsTheWaitWithoutSendingAgain) {
  ASSERT_EQ(OpenLink(), 0u);
  // Each pause of 350 ms is shorter than the 500 ms wait, but together they make 1050 ms. Without
  // a fresh wait after each SYN the command would be sent again before the answer came.
  sim.Script(SimResponse().Syn().Wait(350ms).Syn().Wait(350ms).Syn().Wait(350ms).Answer("late"));
  std::string answer;
  const auto start = Clock::now();
  ASSERT_EQ(g_serialLink.Command(108, "1", answer), 0u);
  EXPECT_GE(Clock::now() - start, 1000ms);
  EXPECT_EQ(answer, "late");
  EXPECT_EQ(sim.RequestCount(), 1u);
}

TEST_F(LinkFixture, DataLongerThanAFrameCarriesIsRefusedUnsent) {
  ASSERT_EQ(OpenLink(), 0u);
  std::string answer;
  // LEN counts 4 bytes besides the data and adds 0x20: 219 bytes give 32 + 4 + 219 = 255, or 0xFF,
  // the highest value a byte holds. One more byte would not fit.
  EXPECT_EQ(g_serialLink.Command(49, std::string(220, 'd'), answer), LINK_BAD_PARAMETER);
  EXPECT_EQ(g_serialLink.GetErrorText(LINK_BAD_PARAMETER), "Device Bad Parametar");

  ASSERT_EQ(g_serialLink.Command(49, std::string(219, 'd'), answer), 0u);
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u) << "the refused command never reached the line";
  EXPECT_TRUE(requests[0].valid);
  EXPECT_EQ(requests[0].data, std::string(219, 'd'));
  EXPECT_EQ(static_cast<uint8_t>(requests[0].frame[1]), 0xFF);
  EXPECT_EQ(requests[0].seq, 0x20) << "a refused command uses no sequence number";
}

TEST(SerialLinkTexts, EveryCodeHasItsText) {
  // 10000 and 10007 are the neighbours of the range with fixed texts; outside it, apart from 0,
  // the number itself is printed. The blank at the end of that text is part of what callers get.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0, "SUCCESS"},
      {10001, "Device Already Connect"},
      {10002, "Device not Connect"},
      {10003, "Device not Respond"},
      {10004, "Device Answer Incorrect"},
      {10005, "Device Max Send Count"},
      {10006, "Device Bad Parametar"},
      {5, "Return Error No : 5 "},
      {10000, "Return Error No : 10000 "},
      {10007, "Return Error No : 10007 "},
      {1054, "Return Error No : 1054 "},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(g_serialLink.GetErrorText(code), text) << code;
}

}  // namespace
}  // namespace link_test
