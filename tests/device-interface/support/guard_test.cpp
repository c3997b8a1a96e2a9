// labels: concurrency
#include "support/CGuard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "../../support/TestSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Holds a critical section on a thread of its own until released.
class Holder {
 public:
  // Returns only once the new thread is inside the section, so a test can count on it being taken.
  // Enter and Leave both run on that thread because the section belongs to the thread that entered
  // it.
  explicit Holder(platform::CriticalSection& section) : section_(section) {
    std::promise<void> holding;
    auto held = holding.get_future();
    thread_ = std::thread([this, holding = std::move(holding), released = release_.get_future()]() mutable {
      section_.Enter();
      holding.set_value();
      released.wait();
      section_.Leave();
    });
    held.wait();
  }
  void Release() {
    // After the join the thread is no longer joinable, so the destructor may follow an explicit
    // Release; setting the promise a second time would throw.
    if (thread_.joinable()) {
      release_.set_value();
      thread_.join();
    }
  }
  ~Holder() { Release(); }

 private:
  platform::CriticalSection& section_;
  std::promise<void> release_;
  std::thread thread_;
};

// Whether a thread other than the caller could take the section right now.
bool FreeForOthers(platform::CriticalSection& section) {
  // The section lets its owner in again, so a try on the calling thread would succeed even while
  // it holds the lock. The async policy forces another thread; a deferred call would run on the
  // caller inside get().
  return std::async(std::launch::async, [&] {
           const bool got = section.TryEnter();
           if (got) section.Leave();
           return got;
         }).get();
}

}  // namespace

TEST(CGuard, TakesAFreeSectionAtOnceEvenWithZeroTimeOut) {
  platform::CriticalSection section;
  {
    CGuard guard(&section, 0);
    EXPECT_TRUE(guard.locked);
    EXPECT_EQ(guard.timeoutMs, 0u);
    EXPECT_EQ(guard.section, &section);
    EXPECT_FALSE(FreeForOthers(section));
  }
  EXPECT_TRUE(FreeForOthers(section));
}

TEST(CGuard, GivesUpAfterAboutTheTimeOutAndReleasesNothing) {
  platform::CriticalSection section;
  Holder holder(section);
  for (uint32_t timeout : {0u, 200u}) {
    const auto start = Clock::now();
    {
      CGuard guard(&section, timeout);
      EXPECT_FALSE(guard.locked);
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(timeout));
    EXPECT_LT(elapsed, std::chrono::milliseconds(timeout) + 1000ms);
    // The guard's end must not have touched the holder's lock.
    EXPECT_FALSE(FreeForOthers(section)) << "time-out " << timeout;
  }
  holder.Release();
  EXPECT_TRUE(FreeForOthers(section));
}

TEST(CGuard, GetsTheSectionWhenItIsReleasedWithinTheTimeOut) {
  platform::CriticalSection section;
  Holder holder(section);
  // Released while the guard waits for it, not before the guard came.
  const pid_t waiting = gettid();
  std::atomic<bool> waited{false};
  std::thread releaser([&] {
    // The release follows even if the wait for the sleeping guard runs out, so the test cannot
    // hang; the flag reports that case at the end.
    waited = test_support::WaitFor([&] { return test_support::SleepsOnFutexIn(waiting, section); });
    holder.Release();
  });
  const auto start = Clock::now();
  {
    CGuard guard(&section, 5000);
    EXPECT_TRUE(guard.locked);
    // Staying under 4000 ms, well short of the 5000 ms time-out, shows that the release ended the
    // wait.
    EXPECT_LT(Clock::now() - start, 4000ms);
  }
  releaser.join();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(FreeForOthers(section));
}

TEST(CGuard, OwnerReentersAndKeepsItsOwnHold) {
  platform::CriticalSection section;
  section.Enter();
  {
    // The guard adds a second hold to the one from Enter and gives back just that one, so other
    // threads stay locked out until the Leave below.
    CGuard guard(&section, 0);
    EXPECT_TRUE(guard.locked);
  }
  EXPECT_FALSE(FreeForOthers(section));
  section.Leave();
  EXPECT_TRUE(FreeForOthers(section));
}

TEST(CGuard, NullSectionIsNeverLocked) {
  CGuard guard(nullptr, 100);
  EXPECT_FALSE(guard.locked);
}
