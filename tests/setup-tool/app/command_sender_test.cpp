// The setup tool's command sender: which transport a command takes, and when
// it counts as failed on each.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "CSerialLink.h"
#include "DeviceApi.h"
#include "DeviceCommands.h"
#include "FiscalDeviceSimulator.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"

namespace {

using Status = std::array<unsigned char, 6>;

// The library's zel_request as a script: records what it was given, answers
// with the scripted text (written as the library writes it) and status bytes.
struct FakeLibrary {
  int result = 0;
  std::string text;  // up to 256 bytes; NUL-terminated when shorter
  Status status{};
  std::vector<std::pair<int, std::string>> calls;
};
// Shared by the fake and the tests, because a plain function pointer carries no state of its own.
// SetUp replaces it, so calls recorded by one test never show up in the next.
FakeLibrary g_fake;

// Stands in for the library's request call. The text must not exceed 256 bytes, since it is copied
// into the caller's 256-byte buffer without a check.
int FakeRequest(int command, const char* data, char* answer, unsigned char* status) {
  g_fake.calls.emplace_back(command, data);
  // The filler makes the terminator matter: with the text "ok", a sender that read past the NUL
  // would return "ok" followed by x characters.
  std::memset(answer, 'x', 256);
  std::memcpy(answer, g_fake.text.data(), g_fake.text.size());
  // A 256-byte text leaves no place for a NUL, so the sender has to stop at the buffer's end by
  // itself.
  if (g_fake.text.size() < 256) answer[g_fake.text.size()] = '\0';
  std::memcpy(status, g_fake.status.data(), 6);
  return g_fake.result;
}

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMessageTexts();
    // Saved before the fake goes in, so that TearDown can put the real table back.
    saved_ = g_deviceApi;
    g_fake = FakeLibrary{};
    g_deviceApi.zel_request = FakeRequest;
    // A nonzero flag sends commands down the library path; tests of the other path set it back to
    // 0.
    m_bDllConnected = 1;
  }
  void TearDown() override {
    // The link is closed while the simulator's terminal still exists. Tests that opened neither
    // run this as well.
    g_serialLink.Close();
    sim.Stop();
    g_deviceApi = saved_;
    m_bDllConnected = 0;
  }

  peers::FiscalDeviceSimulator sim;

 private:
  DeviceApi saved_;
};

TEST_F(SenderTest, LibraryPathFailsOnTheRequestResultOrAnUnmaskedGlobalError) {
  struct Case {
    const char* name;
    int result;
    std::string text;
    Status status;
    bool failed;
    std::string answer;
  };
  const std::string full(256, 'A');  // no room for a terminator
  // A request fails on a nonzero result, or when status byte 0 has 0x20 set and byte 2 lacks 0x40.
  // So 0xA0 (0x80 + 0x20) fails with byte 2 at 0x80, but passes with 0xC0 (0x80 + 0x40). In the
  // row of other error bits, 0x1F lacks just the 0x20 that would count, and 0xBF shows that the
  // mask bit is clear too.
  const Case cases[] = {
      {"global error", 0, "text", {0x20, 0, 0, 0, 0, 0}, true, "Error"},
      {"global error with byte 2 bit 0x40", 0, "text", {0x20, 0, 0x40, 0, 0, 0}, false, "text"},
      {"clear status, empty text", 0, "", {0, 0, 0, 0, 0, 0}, false, ""},
      {"device bits around the global error", 0, "text", {0xA0, 0x80, 0x80, 0x80, 0x80, 0x80}, true, "Error"},
      {"device bits around the mask", 0, "text", {0xA0, 0x80, 0xC0, 0x80, 0x80, 0x80}, false, "text"},
      {"other error bits do not count", 0, "text", {0x1F, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF}, false, "text"},
      {"request failed", -1, "text", {0, 0, 0, 0, 0, 0}, true, "Error"},
      {"answer filling the whole buffer", 0, full, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, false, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake.result = c.result;
    g_fake.text = c.text;
    g_fake.status = c.status;
    // A leftover value shows whether the sender really writes the answer, above all in the row
    // that expects an empty text.
    std::string answer = "previous answer";
    EXPECT_EQ(SendDeviceCommand(answer, "1,0,1", 48), c.failed);
    EXPECT_EQ(answer, c.answer);
  }
  // One call per row, the failed ones included: the library path does not retry.
  ASSERT_EQ(g_fake.calls.size(), std::size(cases));
  EXPECT_EQ(g_fake.calls.back(), (std::pair<int, std::string>{48, "1,0,1"}));
}

TEST_F(SenderTest, LibraryPathPassesCommandAndDataAsGiven) {
  g_fake.text = "ok";
  std::string answer;
  const std::string data = "TEST\nline\tA1.00";
  EXPECT_FALSE(SendDeviceCommand(answer, data, CMD_REGISTER_SALE));
  // 0x10000 + 44 is 65580; cut to 16 bits it is 44 again, which is what the fake must record.
  EXPECT_FALSE(SendDeviceCommand(answer, "", 0x10000 + CMD_PAPER_FEED));  // 16 bits travel on
  // The caller's string has to survive the call, with its newline and tab neither removed nor
  // escaped.
  EXPECT_EQ(data, "TEST\nline\tA1.00");
  ASSERT_EQ(g_fake.calls.size(), 2u);
  EXPECT_EQ(g_fake.calls[0], (std::pair<int, std::string>{49, data}));
  EXPECT_EQ(g_fake.calls[1], (std::pair<int, std::string>{44, ""}));
}

TEST_F(SenderTest, LibraryWithoutRequestFailsInsteadOfCrashing) {
  // The connected flag stays at 1, so the sender still picks the library path and meets the null
  // entry there.
  g_deviceApi.zel_request = nullptr;
  std::string answer = "previous";
  EXPECT_TRUE(SendDeviceCommand(answer, "1", CMD_PAPER_FEED));
  EXPECT_EQ(answer, "Error");
}

TEST_F(SenderTest, WithoutDeviceAndWithoutLinkEveryCommandFailsAtOnce) {
  m_bDllConnected = 0;
  for (const unsigned command : {CMD_PAPER_FEED, CMD_DAILY_REPORT, CMD_GET_EJ_STATUS}) {
    std::string answer = "previous";
    EXPECT_TRUE(SendDeviceCommand(answer, "1", command));
    EXPECT_EQ(answer, "Device not Connect");
  }
  // The library is not tried as a fallback once the flag says that no device is connected.
  EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(SenderTest, LinkPathTakesTheDeviceAnswerWhateverItsStatus) {
  ASSERT_TRUE(sim.StartPty());
  ASSERT_EQ(g_serialLink.Open(sim.PortName(), 115200, 8, 0, 0), 0u);
  // With the flag at 0 the sender uses the direct link opened above.
  m_bDllConnected = 0;
  // The same status bytes make the library path fail. Scripted responses are used up in order, one
  // for each request.
  sim.Script(peers::SimResponse().Answer("global error", {0xA0, 0x80, 0x80, 0x80, 0x80, 0x80}));
  sim.Script(peers::SimResponse().Answer("", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));

  std::string answer = "previous";
  EXPECT_FALSE(SendDeviceCommand(answer, "1", CMD_PAPER_FEED));
  EXPECT_EQ(answer, "global error");
  // An empty answer is still a success, and it must replace the "global error" text left by the
  // first command.
  EXPECT_FALSE(SendDeviceCommand(answer, "D76,75", CMD_PLU_DATA));
  EXPECT_EQ(answer, "");

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].cmd, CMD_PAPER_FEED);
  EXPECT_EQ(requests[0].data, "1");
  EXPECT_EQ(requests[1].cmd, CMD_PLU_DATA);
  EXPECT_EQ(requests[1].data, "D76,75");
  EXPECT_TRUE(g_fake.calls.empty()) << "the library is not asked while it reports no device";
}

}  // namespace
