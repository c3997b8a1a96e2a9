// labels: slow concurrency
#include "SerialLinkTestKit.h"

namespace link_test {
namespace {

using peers::SimResponse;

// Each send is followed by a 500 ms wait; the gaps between sends show it.
void ExpectSendsAboutHalfASecondApart(const std::vector<peers::SimReceived>& requests) {
  // Starts at the second send, since a gap needs two; with fewer requests nothing is compared, so
  // callers check the count first.
  for (size_t i = 1; i < requests.size(); ++i) {
    const auto gap = requests[i].at - requests[i - 1].at;
    EXPECT_GE(gap, 450ms) << "send " << i;
    EXPECT_LE(gap, 900ms) << "send " << i;
  }
}

TEST_F(LinkFixture, ASilentDeviceGetsFiveSendsThenNoResponse) {
  ASSERT_EQ(OpenLink(), 0u);
  sim.Script(SimResponse::Silence(), 5);
  std::string answer;
  const auto start = Clock::now();
  EXPECT_EQ(g_serialLink.Command(44, "1", answer), LINK_NO_RESPONSE);
  const auto took = Clock::now() - start;
  // Five waits of 500 ms make 2500 ms. The lower bound allows for timer inaccuracy, the upper one
  // for a busy machine.
  EXPECT_GE(took, 2400ms);
  EXPECT_LE(took, 3500ms);
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 5u);
  ExpectSendsAboutHalfASecondApart(requests);
  EXPECT_EQ(g_serialLink.GetErrorText(LINK_NO_RESPONSE), "Device not Respond");

  // The five silent steps are used up, so the simulator now answers, and the same link works
  // without being reopened.
  EXPECT_EQ(g_serialLink.Command(44, "1", answer), 0u);
  EXPECT_EQ(Sequences(), std::string(6, 0x20)) << "no reply: the sequence stays";
}

TEST_F(LinkFixture, AReplyWithBadCheckDigitsCountsAsNoReply) {
  ASSERT_EQ(OpenLink(), 0u);
  // The frame is dropped during assembly, so the command never sees it and waits out its time,
  // whereas a NAK is a reply it does see.
  sim.Script(SimResponse().Reply({.text = "bad", .badCheckDigits = true}));
  sim.Script(SimResponse().Answer("good"));
  std::string answer;
  ASSERT_EQ(g_serialLink.Command(97, "", answer), 0u);
  EXPECT_EQ(answer, "good");
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  ExpectSendsAboutHalfASecondApart(requests);
}

TEST_F(LinkFixture, ALinkWhoseOpenFailedTimesOutUntilClosed) {
  EXPECT_EQ(g_serialLink.Open("/nonexistent/ttyX", 115200, 8, 0, 0), LINK_ALREADY_CONNECTED);
  std::string answer = "kept";
  const auto start = Clock::now();
  // The failed open left a link object, so the result is "no response" after all five waits and
  // not an immediate "not connected".
  EXPECT_EQ(g_serialLink.Command(44, "1", answer), LINK_NO_RESPONSE);
  EXPECT_GE(Clock::now() - start, 2400ms);
  EXPECT_EQ(OpenLink(), LINK_ALREADY_CONNECTED);
  EXPECT_EQ(sim.RequestCount(), 0u);

  // Only Close removes the failed link; after it the open succeeds and commands are answered.
  g_serialLink.Close();
  ASSERT_EQ(OpenLink(), 0u);
  EXPECT_EQ(g_serialLink.Command(44, "1", answer), 0u);
}

}  // namespace
}  // namespace link_test
