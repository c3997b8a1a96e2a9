// labels: concurrency
#include "platform/CriticalSection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(CriticalSection, ExcludesOtherThreadsThroughNestedEntersAndTimedTries) {
  platform::CriticalSection section;
  long counter = 0;  // guarded by section only
  long timedOut = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          section.Enter();
          section.Enter();  // nested
          ++counter;
          section.Leave();
          ++counter;
          section.Leave();
        } else if (section.TryEnterFor(1000ms)) {
          counter += 2;
          section.Leave();
        } else {
          section.Enter();
          ++timedOut;
          section.Leave();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter + 2 * timedOut, 4 * 2000 * 2);
  EXPECT_EQ(timedOut, 0);
}

TEST(CriticalSection, NestedHoldIsReleasedOnlyByTheLastLeave) {
  platform::CriticalSection section;
  auto freeForOthers = [&] {
    bool got = false;
    std::thread other([&] {
      got = section.TryEnter();
      if (got) section.Leave();
    });
    other.join();
    return got;
  };
  section.Enter();
  EXPECT_TRUE(section.TryEnter());
  EXPECT_TRUE(section.TryEnterFor(0ms));
  section.Leave();
  section.Leave();
  EXPECT_FALSE(freeForOthers());
  section.Leave();
  EXPECT_TRUE(freeForOthers());
}

// A leave by a thread that does not hold the section is a fault of its caller: a debug
// build stops there, a release build ignores it and the holder keeps its hold.
#ifndef NDEBUG
TEST(CriticalSectionDeathTest, LeaveByAThreadThatDoesNotHoldItFailsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        platform::CriticalSection section;
        section.Leave();
      },
      "does not hold it");
  EXPECT_DEATH(
      {
        platform::CriticalSection section;
        section.Enter();
        std::thread([&] { section.Leave(); }).join();
        section.Leave();
      },
      "does not hold it");
}
#else
TEST(CriticalSection, LeaveByAThreadThatDoesNotHoldItIsIgnored) {
  platform::CriticalSection section;
  section.Leave();
  section.Enter();
  bool taken = true;
  std::thread([&] {
    section.Leave();
    taken = section.TryEnter();
  }).join();
  EXPECT_FALSE(taken);
  section.Leave();
  std::thread([&] {
    taken = section.TryEnter();
    if (taken) section.Leave();
  }).join();
  EXPECT_TRUE(taken);
}
#endif

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer sees who holds a section: two sections taken in both orders, one
// of them with a time-out as a guard takes it, are reported although the two threads
// never meet (a deadlock that this run escaped and another may not).
TEST(CriticalSectionDeathTest, SanitizerReportsSectionsTakenInBothOrders) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* options = std::getenv("TSAN_OPTIONS");
  const std::string saved = options != nullptr ? options : "";
  setenv("TSAN_OPTIONS", (saved + ":detect_deadlocks=1:halt_on_error=1").c_str(), 1);
  EXPECT_EXIT(
      {
        platform::CriticalSection first;
        platform::CriticalSection second;
        std::thread([&] {
          first.Enter();
          second.Enter();
          second.Leave();
          first.Leave();
        }).join();
        std::thread([&] {
          second.Enter();
          if (first.TryEnterFor(1000ms)) first.Leave();
          second.Leave();
        }).join();
        std::exit(0);
      },
      ::testing::ExitedWithCode(66), "lock-order-inversion");
  setenv("TSAN_OPTIONS", saved.c_str(), 1);
}
#endif
