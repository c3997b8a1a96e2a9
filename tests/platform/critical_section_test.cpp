// labels: concurrency
#include "platform/CriticalSection.h"

#include <gtest/gtest.h>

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
