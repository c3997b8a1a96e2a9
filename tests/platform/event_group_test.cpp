// labels: concurrency
#include "platform/EventGroup.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <latch>
#include <thread>

using namespace std::chrono_literals;
using platform::EventGroup;
using Clock = std::chrono::steady_clock;

namespace {
constexpr uint32_t kBit0 = 1u << 0, kBit1 = 1u << 1, kBit2 = 1u << 2, kBit5 = 1u << 5;
}

TEST(EventGroup, LowestSignalledBitWinsAndAutoResetBitsAreTakenOneAtATime) {
  EventGroup events(/*manualResetMask=*/kBit1);
  events.Set(kBit5 | kBit2 | kBit1);

  // Manual bit 1 takes precedence and stays set, hiding the higher bits as long as it does.
  EXPECT_EQ(events.WaitAny(kBit1 | kBit2 | kBit5, 0ms), 1);
  EXPECT_EQ(events.WaitAny(kBit1 | kBit2 | kBit5, 0ms), 1);
  events.Reset(kBit1);
  EXPECT_EQ(events.WaitAny(kBit1 | kBit2 | kBit5, 0ms), 2);
  EXPECT_EQ(events.WaitAny(kBit1 | kBit2 | kBit5, 0ms), 5);
  EXPECT_EQ(events.WaitAny(kBit1 | kBit2 | kBit5, 0ms), -1);
}

TEST(EventGroup, BitsOutsideTheMaskAreNeitherSeenNorConsumed) {
  EventGroup events;
  events.Set(kBit0 | kBit2);
  EXPECT_EQ(events.WaitAny(kBit2, 0ms), 2);
  EXPECT_TRUE(events.IsSet(kBit0));
  EXPECT_FALSE(events.IsSet(kBit2));
  EXPECT_EQ(events.WaitAny(0, 0ms), -1);
}

TEST(EventGroup, TimesOutAfterAboutTheTimeOut) {
  EventGroup events;
  events.Set(kBit1);  // not waited for
  const auto start = Clock::now();
  EXPECT_EQ(events.WaitAny(kBit0 | kBit2, 150ms), -1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 1500ms);
}

TEST(EventGroup, SetFromAnotherThreadWakesAnEndlessWait) {
  EventGroup events;
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    events.Set(kBit2);
  });
  EXPECT_EQ(events.WaitAny(kBit0 | kBit2, EventGroup::kInfinite), 2);
  setter.join();
}

TEST(EventGroup, AutoResetEventIsTakenByExactlyOneOfTwoWaiters) {
  for (int round = 0; round < 10; ++round) {
    EventGroup events;
    std::array<int, 2> results{};
    std::latch started(2);
    auto waiter = [&](int slot) {
      started.count_down();
      results[static_cast<size_t>(slot)] = events.WaitAny(kBit0, 200ms);
    };
    std::thread first(waiter, 0), second(waiter, 1);
    started.wait();
    std::this_thread::sleep_for(5ms);
    events.Set(kBit0);
    first.join();
    second.join();
    EXPECT_EQ((results[0] == 0) + (results[1] == 0), 1) << "round " << round;
    EXPECT_EQ((results[0] == -1) + (results[1] == -1), 1) << "round " << round;
    EXPECT_FALSE(events.IsSet(kBit0));
  }
}

TEST(EventGroup, ManualResetEventIsSeenByEveryWaiter) {
  EventGroup events(kBit1);
  std::array<int, 4> results{};
  std::array<std::thread, 4> waiters;
  for (size_t i = 0; i < waiters.size(); ++i) {
    waiters[i] = std::thread([&, i] { results[i] = events.WaitAny(kBit0 | kBit1, EventGroup::kInfinite); });
  }
  std::this_thread::sleep_for(20ms);
  events.Set(kBit1);
  for (auto& waiter : waiters) waiter.join();
  for (int result : results) EXPECT_EQ(result, 1);
  EXPECT_TRUE(events.IsSet(kBit1));
}
