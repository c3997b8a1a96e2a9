// labels: slow concurrency timing
// The library loaded as a program loads it, on an emulated USB bus: the device is unplugged
// while a request waits for its answer and plugged in again at a new address, cycle after
// cycle; zel_reset while a request waits; the interface held by another program for a
// while; the library unloaded, or the program ended, without zel_dispose. Once through the
// device watcher and the libusb driver, once through the kernel-mode driver on its own
// layer (ZEL_WDU=1). ZEL_SOAK_CYCLES sets the number of replug cycles, ZEL_RESET_ROUNDS
// that of resets; the figures are printed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../support/EchoReply.h"
#include "../../support/TestSupport.h"
#include "SimFrame.h"
#include "LoadedLibrary.h"
#include "UmockdevPreload.h"
#include "UsbFiscalEmulator.h"
#include "zel_interface.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using umockdev_test::NewThreads;
using umockdev_test::Preloaded;
using umockdev_test::Threads;
using umockdev_test::WaitUntil;

constexpr int kConnUsb = 1;
constexpr auto kUnplugNoticeLimit = 500ms;

int Count(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? std::min(count, 100000) : fallback;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A fresh load of the library, unloaded as the test leaves it.
struct Library : umockdev_test::LoadedLibrary {
  ~Library() { Unload(); }
};

struct Path {
  const char* name;
  bool kernelMode;  // ZEL_WDU=1
  uint8_t outEndpoint;
};

class UsbHotplug : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Preloaded()) << "the test did not start with umockdev's preload library";
    // The kernel-mode path moves data on its fixed pipes 0x03 and 0x81.
    emulator_ = std::make_unique<UsbFiscalEmulator>(UsbFiscalEmulator::Descriptors(0x5740, 64, GetParam().outEndpoint));
    ASSERT_TRUE(emulator_->Ready());
    // Each "hold" request goes unanswered the first time it arrives, so that it is still
    // waiting when the device leaves; sent again after the replug, it is answered.
    emulator_->SetResponder([this](const std::string& frame) {
      const auto request = peers::SimFrame::ReadRequest(frame);
      if (request && request->data.rfind("hold", 0) == 0 && held_.insert(request->data).second) return std::string();
      return test_support::EchoReply(frame);
    });
    if (GetParam().kernelMode) setenv("ZEL_WDU", "1", 1);
    threadsBefore_ = Threads();
  }
  void TearDown() override {
    unsetenv("ZEL_WDU");
    emulator_.reset();
  }

  // One request through the export; true when its own text came back.
  int Request(Library& library, const std::string& data, std::string& answer) {
    char text[256] = {};
    unsigned char status[6] = {};
    const int result = library.request(0x30, data.c_str(), text, status);
    answer.assign(text, strnlen(text, sizeof text));
    return result;
  }
  bool Answered(Library& library, const std::string& data) {
    std::string answer;
    return Request(library, data, answer) == 0 && answer == data;
  }
  // The device has had this request frame.
  bool Received(const std::string& data, Clock::duration limit) {
    return WaitUntil([&] {
      const auto frames = emulator_->Frames();
      return std::any_of(frames.begin(), frames.end(), [&](const std::string& f) {
        const auto r = peers::SimFrame::ReadRequest(f);
        return r && r->data == data;
      });
    }, limit);
  }

  std::unique_ptr<UsbFiscalEmulator> emulator_;
  std::set<std::string> held_;  // the emulator's thread only
  std::map<std::string, std::string> threadsBefore_;
};

TEST_P(UsbHotplug, ReplugCyclesWithARequestInFlight) {
  const int cycles = Count("ZEL_SOAK_CYCLES", 20);
  std::vector<double> notice, requests;
  int unnoticed = 0, notBack = 0, wrong = 0, lost = 0;
  std::string failed;  // which requests went wrong, for the report
  {
    Library library;
    ASSERT_TRUE(library.Load()) << ::dlerror();
    ASSERT_TRUE(WaitUntil([&] { return library.testConnection() == 1; }, 5s));
    ASSERT_EQ(library.connType(), kConnUsb);

    // The setup tool's monitor asks all along.
    std::atomic<bool> monitoring{true};
    test_support::JoiningThread monitor(
        [&] {
          while (monitoring) {
            (void)library.testConnection();
            std::this_thread::sleep_for(20ms);
          }
        },
        [&] { monitoring = false; });

    int address = 2;
    for (int cycle = 0; cycle < cycles && !HasFatalFailure(); ++cycle) {
      const std::string hold = "hold-" + std::to_string(cycle);
      std::string holdAnswer;
      std::atomic<int> holdResult{-2};
      // Ends within the protocol's bounds, however the test goes on.
      test_support::JoiningThread waiting([&] { holdResult = Request(library, hold, holdAnswer); });
      const bool sent = Received(hold, 5s);

      // Timed from the kernel's announcement on: the emulated bus itself can be slow to make it.
      const auto unplugged = emulator_->Unplug();
      if (WaitUntil([&] { return library.connType() != kConnUsb; }, 3s)) {
        notice.push_back(Ms(Clock::now() - unplugged));
        if (Clock::now() - unplugged > kUnplugNoticeLimit) {
          ++unnoticed;
          failed += " unplug " + std::to_string(cycle) + " noticed after " + std::to_string(notice.back()) + " ms";
        }
      } else {
        ++unnoticed;
      }
      address = address >= 120 ? 3 : address + 1;
      ASSERT_TRUE(emulator_->Plug(address));
      if (!WaitUntil([&] { return library.connType() == kConnUsb; }, 5s)) ++notBack;
      waiting.join();
      // The waiting request resets the device it finds again and sends once more.
      if (!sent || holdResult != 0) ++lost, failed += " " + hold + (sent ? "" : "(not sent)");
      if (holdResult == 0 && holdAnswer != hold) ++wrong, failed += " " + hold + "=" + holdAnswer;

      for (int i = 0; i < 5; ++i) {
        const std::string data = "c" + std::to_string(cycle) + "-" + std::to_string(i);
        std::string answer;
        const auto start = Clock::now();
        const int result = Request(library, data, answer);
        requests.push_back(Ms(Clock::now() - start));
        if (result != 0) ++lost, failed += " " + data;
        if (result == 0 && answer != data) ++wrong, failed += " " + data + "=" + answer;
      }
    }
    monitoring = false;
    monitor.join();
    library.dispose();
    EXPECT_EQ(emulator_->TransfersInFlight(), 0u);
  }
  // Unloaded: every thread of the library has been joined.
  EXPECT_EQ(NewThreads(threadsBefore_), std::vector<std::string>{});

  const double noticeMax = notice.empty() ? 0 : *std::max_element(notice.begin(), notice.end());
  std::printf("%s: %d cycles; unplug noticed max %.1f ms, median %.1f ms; %d unnoticed, %d not back, %d wrong, "
              "%d lost; request median %.2f ms (spacing 10 ms)\n",
              GetParam().name, cycles, noticeMax, Median(notice), unnoticed, notBack, wrong, lost, Median(requests));
  EXPECT_EQ(unnoticed, 0) << failed;
  EXPECT_EQ(notBack, 0);
  EXPECT_EQ(wrong, 0) << failed;
  EXPECT_EQ(lost, 0) << failed;
}

// zel_reset while a request waits on a silent device: the request ends at once, the old
// driver lets go of the interface before the new drivers come up (so no claim of theirs
// finds it busy), and the device answers again.
TEST_P(UsbHotplug, ResetWhileARequestWaitsLeavesTheDeviceUsable) {
  const int rounds = Count("ZEL_RESET_ROUNDS", 4);
  std::vector<double> reattach, ended;
  int unusable = 0;
  std::string failed;
  {
    Library library;
    ASSERT_TRUE(library.Load()) << ::dlerror();
    ASSERT_TRUE(WaitUntil([&] { return library.testConnection() == 1; }, 5s));
    const int busyBefore = emulator_->busyClaims.load();
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
      const std::string hold = "hold-" + std::to_string(round);
      std::string holdAnswer;
      std::atomic<int> holdResult{-2};
      Clock::time_point holdEnd;
      test_support::JoiningThread waiting([&] {
        holdResult = Request(library, hold, holdAnswer);
        holdEnd = Clock::now();
      });
      ASSERT_TRUE(Received(hold, 5s));
      const auto resetStart = Clock::now();
      (void)library.reset();
      waiting.join();
      EXPECT_EQ(holdResult.load(), -1);
      ended.push_back(Ms(holdEnd - resetStart));
      const auto released = Clock::now();
      if (WaitUntil([&] { return library.connType() == kConnUsb; }, 10s)) reattach.push_back(Ms(Clock::now() - released));
      if (!Answered(library, "after-" + std::to_string(round))) ++unusable, failed += " round " + std::to_string(round);
    }
    EXPECT_EQ(emulator_->busyClaims.load(), busyBefore);
    library.dispose();
  }
  EXPECT_EQ(NewThreads(threadsBefore_), std::vector<std::string>{});
  const double reattachMax = reattach.empty() ? 0 : *std::max_element(reattach.begin(), reattach.end());
  const double endedMax = ended.empty() ? 0 : *std::max_element(ended.begin(), ended.end());
  std::printf("%s: %d resets with a request waiting; the request ended after max %.1f ms; taken again %zu "
              "times, after max %.1f ms, median %.1f ms; %d rounds unusable\n",
              GetParam().name, rounds, endedMax, reattach.size(), reattachMax, Median(reattach), unusable);
  EXPECT_EQ(unusable, 0) << failed;
  // Generous: the request ends as the reset begins; only the machine's load stretches it.
  EXPECT_LT(endedMax, 1000);
}

// Another program holds the device's interface: the library takes the device by itself
// once it is let go, without a replug or a call.
TEST_P(UsbHotplug, TakesTheDeviceWhenAnotherProgramLetsGoOfIt) {
  ASSERT_TRUE(emulator_->HoldElsewhere(true));
  Library library;
  ASSERT_TRUE(library.Load()) << ::dlerror();
  EXPECT_EQ(library.testConnection(), 0);
  // It keeps trying while the other program holds on.
  const int refused = emulator_->busyClaims.load();
  ASSERT_TRUE(WaitUntil([&] { return emulator_->busyClaims.load() >= refused + 2; }, 5s));
  EXPECT_NE(library.connType(), kConnUsb);

  ASSERT_TRUE(emulator_->HoldElsewhere(false));
  const auto freed = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return library.connType() == kConnUsb; }, 5s));
  std::printf("%s: taken %.1f ms after the other program let go\n", GetParam().name, Ms(Clock::now() - freed));
  EXPECT_TRUE(Answered(library, "taken"));
  library.dispose();
}

// Two fiscal devices on the bus: the unplug of the one in use is noticed. The other one
// does not arrive again, so the next request finds no device (after its wait for one)
// and reaches neither; zel_reset then takes the other one.
TEST_P(UsbHotplug, UnplugOfTheDeviceInUseBesideASecondOneIsNoticed) {
  constexpr int kFirst = 2, kSecond = 9;
  ASSERT_TRUE(emulator_->PlugSecond(kSecond));
  Library library;
  ASSERT_TRUE(library.Load()) << ::dlerror();
  ASSERT_TRUE(WaitUntil([&] { return library.testConnection() == 1; }, 5s));
  ASSERT_TRUE(Answered(library, "which"));
  const bool firstInUse = emulator_->FramesAt(kFirst).size() == 1;
  ASSERT_EQ(emulator_->FramesAt(firstInUse ? kSecond : kFirst).size(), 0u);
  const int other = firstInUse ? kSecond : kFirst;

  const auto unplugged = firstInUse ? emulator_->Unplug() : emulator_->UnplugSecond();
  EXPECT_TRUE(WaitUntil([&] { return library.connType() != kConnUsb; }, 3s))
      << "the device at " << (firstInUse ? kFirst : kSecond) << " left unnoticed";
  std::printf("%s: the unplug of the device in use (at %d) noticed after %.1f ms\n", GetParam().name,
              firstInUse ? kFirst : kSecond, Ms(Clock::now() - unplugged));
  std::string answer;
  EXPECT_EQ(Request(library, "after unplug", answer), -1);
  EXPECT_EQ(answer, "");
  EXPECT_EQ(emulator_->FramesAt(other).size(), 0u);

  (void)library.reset();
  ASSERT_TRUE(WaitUntil([&] { return library.connType() == kConnUsb; }, 10s));
  EXPECT_TRUE(Answered(library, "the other one"));
  EXPECT_EQ(emulator_->FramesAt(other).size(), 1u);
  library.dispose();
}

// A program that never calls zel_dispose: unloading the library ends every thread of it
// and lets go of the device; ending the program ends cleanly.
TEST_P(UsbHotplug, UnloadWithoutDisposeEndsEveryThread) {
  Library library;
  ASSERT_TRUE(library.Load()) << ::dlerror();
  ASSERT_TRUE(WaitUntil([&] { return library.testConnection() == 1; }, 5s));
  EXPECT_TRUE(Answered(library, "before unload"));
  ASSERT_TRUE(library.Unload());
  EXPECT_EQ(NewThreads(threadsBefore_), std::vector<std::string>{});
  EXPECT_EQ(emulator_->TransfersInFlight(), 0u);
  EXPECT_FALSE(emulator_->DataInterfaceClaimed());
}

TEST_P(UsbHotplug, ExitWithoutDisposeEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Library library;
        if (!library.Load() || !WaitUntil([&] { return library.testConnection() == 1; }, 5s)) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, UsbHotplug,
                         ::testing::Values(Path{"libusb", false, 0x01}, Path{"kernelMode", true, 0x03}),
                         [](const ::testing::TestParamInfo<Path>& p) { return std::string(p.param.name); });

}  // namespace
