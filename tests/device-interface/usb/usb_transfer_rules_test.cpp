// The write, read and reset rules both USB drivers share, on a scripted pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <vector>

#include "core/DllApp.h"
#include "usb/UsbTransferRules.h"

namespace {

// Plays back a list of transfer results and records what was asked for, so a test can check both
// the outcome of a rule and the exact lengths, time-outs and number of attempts that led to it.
class ScriptedPipe : public UsbPipe {
 public:
  struct Step {
    Outcome outcome = Outcome::Done;
    int32_t moved = -1;  // -1: all that was asked
    int32_t code = 0;
  };
  struct Call {
    bool out;
    int32_t length;
    int32_t timeoutMs;
  };

  bool IsOpen() override { return open; }
  const void* TakeHandle() override { return handle; }
  Outcome Transfer(const void*, bool out, uint8_t*, int32_t length, int32_t timeoutMs,
                   int32_t& moved, int32_t& code) override {
    calls.push_back({out, length, timeoutMs});
    // Once the script has run out, a transfer counts as done with its full length, so a test
    // scripts just the steps up to the last one that matters.
    Step step = script.empty() ? Step{} : script.front();
    if (!script.empty()) script.pop_front();
    moved = step.moved < 0 ? length : step.moved;
    code = step.code;
    // Runs before the result is handed back, so to the caller a change made here happened while
    // the transfer was under way.
    if (afterCall) afterCall();
    return step.outcome;
  }
  void ClearHalt(const void*, bool) override { ++clearHalts; }
  int32_t OutPacketSize() override { return packetSize; }
  int32_t ReadTimeoutResult(int32_t code) override { return code; }
  const char* LogTag() override { return "Test"; }
  uint32_t VendorId() override { return 0x0483; }
  uint32_t ProductId() override { return 0x5740; }

  std::vector<int32_t> Lengths() const {
    std::vector<int32_t> out;
    for (const auto& c : calls) out.push_back(c.length);
    return out;
  }

  bool open = true;
  // Just the identity of the handle matters to the tests; the address of a member serves as a
  // value that is not null and differs from that of any other object.
  const void* handle = &open;
  int32_t packetSize = 64;
  std::deque<Step> script;
  std::vector<Call> calls;
  int clearHalts = 0;
  std::function<void()> afterCall;
};

using Outcome = UsbPipe::Outcome;
constexpr ScriptedPipe::Step kFail{Outcome::Failed, 0, -9};

}  // namespace

// 130 bytes at 60 a packet go out as 60, 60 and 10. The asked 200 ms is raised to 1000, while 3500
// passes unchanged, and success overwrites the old error 99 with 0.
TEST(UsbTransferRules, WriteGoesOutInPacketsOfTheOutPacketSize) {
  ScriptedPipe pipe;
  pipe.packetSize = 60;
  std::atomic<int32_t> last{99};
  std::vector<uint8_t> data(130, 0x41);
  EXPECT_EQ(UsbTransferRules::Write(pipe, data.data(), 130, 200, last), 130);
  EXPECT_EQ(pipe.Lengths(), (std::vector<int32_t>{60, 60, 10}));
  for (const auto& call : pipe.calls) {
    EXPECT_TRUE(call.out);
    EXPECT_EQ(call.timeoutMs, 1000);  // never below 1000 ms
  }
  EXPECT_EQ(last.load(), 0);

  pipe.calls.clear();
  EXPECT_EQ(UsbTransferRules::Write(pipe, data.data(), 10, 3500, last), 10);
  EXPECT_EQ(pipe.calls.at(0).timeoutMs, 3500);
}

// The failures are counted over the whole write, and a good packet between them does not start the
// count again: 60 sent, failure, 60 sent, failure, end at 120. The fifth step stays unused, and
// the second failure still clears the halt.
TEST(UsbTransferRules, TwoFailedTransfersAnywhereEndTheWrite) {
  ScriptedPipe pipe;
  pipe.packetSize = 60;
  pipe.script = {{}, kFail, {}, kFail, {}};
  std::atomic<int32_t> last{0};
  std::vector<uint8_t> data(200, 0x41);
  EXPECT_EQ(UsbTransferRules::Write(pipe, data.data(), 200, 3500, last), 120);
  EXPECT_EQ(pipe.calls.size(), 4u);
  EXPECT_EQ(pipe.clearHalts, 2);
  EXPECT_EQ(last.load(), -9);
}

// A transfer that reports success but moves 0 bytes counts as a failed attempt, otherwise the
// write would loop for ever. The third step is not reached, and the error becomes -1 although the
// pipe's code was 0.
TEST(UsbTransferRules, WriteThatMovesNothingEndsAfterTwoAttempts) {
  ScriptedPipe pipe;
  pipe.script = {{Outcome::Done, 0, 0}, {Outcome::Done, 0, 0}, {Outcome::Done, 0, 0}};
  std::atomic<int32_t> last{0};
  uint8_t data[10] = {};
  EXPECT_EQ(UsbTransferRules::Write(pipe, data, 10, 3500, last), 0);
  EXPECT_EQ(pipe.calls.size(), 2u);
  EXPECT_EQ(last.load(), -1);
}

// A packet size of 0 is treated as 1, so three bytes take three transfers.
TEST(UsbTransferRules, PacketSizeZeroStillSends) {
  ScriptedPipe pipe;
  pipe.packetSize = 0;
  std::atomic<int32_t> last{0};
  uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(UsbTransferRules::Write(pipe, data, 3, 3500, last), 3);
  EXPECT_EQ(pipe.Lengths(), (std::vector<int32_t>{1, 1, 1}));
}

TEST(UsbTransferRules, WriteTimeOutOrLostHandleEndsWithoutRetry) {
  ScriptedPipe pipe;
  pipe.script = {{Outcome::TimedOut, 0, -7}};
  std::atomic<int32_t> last{0};
  uint8_t data[100] = {};
  EXPECT_EQ(UsbTransferRules::Write(pipe, data, 100, 3500, last), 0);
  EXPECT_EQ(pipe.calls.size(), 1u);
  // The write reports its own -1 here, not the pipe's -7.
  EXPECT_EQ(last.load(), -1);

  // The device was attached anew during the failed transfer: no clear halt on it.
  ScriptedPipe moved;
  int other = 0;
  moved.script = {kFail};
  // The handle changes before the failed transfer returns, so the rule finds another handle than
  // the one it sent on and must neither retry nor touch the new device.
  moved.afterCall = [&] { moved.handle = &other; };
  EXPECT_EQ(UsbTransferRules::Write(moved, data, 100, 3500, last), 0);
  EXPECT_EQ(moved.calls.size(), 1u);
  EXPECT_EQ(moved.clearHalts, 0);
  EXPECT_EQ(last.load(), -1);

  ScriptedPipe closed;
  closed.open = false;
  EXPECT_EQ(UsbTransferRules::Write(closed, data, 100, 3500, last), 0);
  EXPECT_TRUE(closed.calls.empty());
}

// The asked 500 ms becomes 550 for the first attempt and 600 for the second. Both failures clear
// the halt, and the pipe's code -9 is what remains as the error.
TEST(UsbTransferRules, ReadAttemptsWaitFiftyThenHundredMsLonger) {
  ScriptedPipe pipe;
  pipe.script = {kFail, kFail};
  std::atomic<int32_t> last{0};
  uint8_t buffer[256];
  EXPECT_EQ(UsbTransferRules::Read(pipe, buffer, 256, 500, last), 0);
  ASSERT_EQ(pipe.calls.size(), 2u);
  EXPECT_FALSE(pipe.calls[0].out);
  EXPECT_EQ(pipe.calls[0].timeoutMs, 550);
  EXPECT_EQ(pipe.calls[1].timeoutMs, 600);
  EXPECT_EQ(pipe.clearHalts, 2);
  EXPECT_EQ(last.load(), -9);
}

TEST(UsbTransferRules, ReadTimeOutReturnsWhatCameWithoutRetry) {
  ScriptedPipe pipe;
  pipe.script = {{Outcome::TimedOut, 17, -7}};
  std::atomic<int32_t> last{0};
  uint8_t buffer[256];
  EXPECT_EQ(UsbTransferRules::Read(pipe, buffer, 256, 500, last), 17);
  EXPECT_EQ(pipe.calls.size(), 1u);
  // This pipe's ReadTimeoutResult hands the code back unchanged, hence -7.
  EXPECT_EQ(last.load(), -7);

  ScriptedPipe good;
  good.script = {kFail, {Outcome::Done, 40, 0}};
  EXPECT_EQ(UsbTransferRules::Read(good, buffer, 256, 500, last), 40);
  // The good second attempt wipes the error of the first.
  EXPECT_EQ(last.load(), 0);
}

TEST(UsbTransferRules, ResetWithUsbOffAndNoSerialPortIsDoneAtOnce) {
  platform::CriticalSection lock;
  int recoveries = 0;
  const auto recovery = [&] {
    ++recoveries;
    return false;
  };
  // With the flag false, the reset reports success without calling the recovery. With it true, the
  // recovery runs once and its own result, here false, is returned.
  EXPECT_TRUE(UsbTransferRules::Reset(lock, nullptr, false, recovery));
  EXPECT_EQ(recoveries, 0);
  EXPECT_FALSE(UsbTransferRules::Reset(lock, nullptr, true, recovery));
  EXPECT_EQ(recoveries, 1);
}
