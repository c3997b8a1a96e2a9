// labels: concurrency
#include "platform/EventGroup.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "../support/TestSupport.h"

using namespace std::chrono_literals;
using platform::EventGroup;
using test_support::SleepsOnFutexIn;
using test_support::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {
// Set, Reset and the masks take these values, but WaitAny returns the bit's number: kBit5 is 32,
// and its result is 5.
constexpr uint32_t kBit0 = 1u << 0, kBit1 = 1u << 1, kBit2 = 1u << 2, kBit5 = 1u << 5;
}

TEST(EventGroup, LowestSignalledBitWinsAndAutoResetBitsAreTakenOneAtATime) {
  EventGroup events(/*manualResetMask=*/kBit1);
  events.Set(kBit5 | kBit2 | kBit1);

  // Manual bit 1 takes precedence and stays set, hiding the higher bits as long as it does.
  EXPECT_EQ(events.WaitAny(kBit1 | kBit2 | kBit5, 0ms), 1);
  EXPECT_EQ(events.WaitAny(kBit1 | kBit2 | kBit5, 0ms), 1);
  events.Reset(kBit1);
  // With bit 1 reset, this wait takes bit 2, the next takes bit 5, and the third finds nothing
  // left and returns -1.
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
  // Bit 0 is still set here, but an empty mask selects no bit, so the wait times out.
  EXPECT_EQ(events.WaitAny(0, 0ms), -1);
}

TEST(EventGroup, TimesOutAfterAboutTheTimeOut) {
  EventGroup events;
  events.Set(kBit1);  // not waited for
  const auto start = Clock::now();
  EXPECT_EQ(events.WaitAny(kBit0 | kBit2, 150ms), -1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 150ms);
  // The upper bound is loose because a busy machine may wake the thread late.
  EXPECT_LT(elapsed, 1500ms);
}

// Threads that each wait once on events; Asleep tells when all of them wait in it.
template <size_t N>
class Waiters {
 public:
  // The threads start in the constructor's body, when all members are initialised, including those
  // declared after threads_.
  Waiters(EventGroup& events, uint32_t mask) : events_(events), mask_(mask) {
    for (size_t i = 0; i < N; ++i) {
      threads_[i] = std::thread([this, i] {
        // Published before the wait, so that Asleep can look this thread up; 0 means it has not
        // got this far.
        tids_[i] = gettid();
        results_[i] = events_.WaitAny(mask_, EventGroup::kInfinite);
        ++done_;
      });
    }
  }
  ~Waiters() {
    // A test that stopped before it let them all go: each Set lets one go at least.
    while (done_ < static_cast<int>(N)) {
      // With auto-reset bits one Set may release a single thread, so the loop waits for the count
      // to rise before it sets the mask again.
      const int before = done_;
      events_.Set(mask_);
      WaitFor([&] { return done_ > before; });
    }
    Join();
  }
  // The running threads hold this object's address, so it must stay where it is.
  Waiters(const Waiters&) = delete;
  Waiters& operator=(const Waiters&) = delete;

  bool Asleep() const {
    for (const auto& tid : tids_)
      if (tid == 0 || !SleepsOnFutexIn(tid, events_)) return false;
    return true;
  }
  int Done() const { return done_; }
  // Results are plain ints, each written by its own thread, and may be read only after the joins.
  // Threads already joined are skipped, so the destructor can call this again.
  std::array<int, N> Join() {
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
    return results_;
  }

 private:
  // Must outlive this object, whose destructor still sets bits in it; the tests declare the group
  // first.
  EventGroup& events_;
  const uint32_t mask_;
  std::array<std::thread, N> threads_;
  std::array<std::atomic<pid_t>, N> tids_{};
  std::array<int, N> results_{};
  std::atomic<int> done_{0};
};

TEST(EventGroup, SetFromAnotherThreadWakesAnEndlessWait) {
  EventGroup events;
  Waiters<1> waiter(events, kBit0 | kBit2);
  ASSERT_TRUE(WaitFor([&] { return waiter.Asleep(); }));
  events.Set(kBit2);
  EXPECT_EQ(waiter.Join()[0], 2);
}

TEST(EventGroup, AutoResetEventIsTakenByExactlyOneOfTwoWaiters) {
  for (int round = 0; round < 10; ++round) {
    // Bit 1 (manual) lets the waiter that did not take bit 0 go.
    EventGroup events(kBit1);
    Waiters<2> waiters(events, kBit0 | kBit1);
    ASSERT_TRUE(WaitFor([&] { return waiters.Asleep(); }));
    events.Set(kBit0);
    // Bit 0 alone has to release a waiter; setting bit 1 earlier could let this check pass without
    // it.
    ASSERT_TRUE(WaitFor([&] { return waiters.Done() >= 1; }));
    events.Set(kBit1);
    const auto results = waiters.Join();
    // One result must be 0 and the other 1. Had both threads taken bit 0, this sum would be 2 and
    // the next 0.
    EXPECT_EQ((results[0] == 0) + (results[1] == 0), 1) << "round " << round;
    EXPECT_EQ((results[0] == 1) + (results[1] == 1), 1) << "round " << round;
    EXPECT_FALSE(events.IsSet(kBit0));
  }
}

TEST(EventGroup, ManualResetEventIsSeenByEveryWaiter) {
  EventGroup events(kBit1);
  Waiters<4> waiters(events, kBit0 | kBit1);
  ASSERT_TRUE(WaitFor([&] { return waiters.Asleep(); }));
  // A single Set has to release all four waiters, and the bit is still set after the last of them
  // has returned.
  events.Set(kBit1);
  for (int result : waiters.Join()) EXPECT_EQ(result, 1);
  EXPECT_TRUE(events.IsSet(kBit1));
}
