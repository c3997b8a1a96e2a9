// Name lookups that the caller can give up, on threads that nothing waits for: the bound
// on those under way; an answer held on its way to its caller, who gives up or waits
// meanwhile; and lookups in a forked child, whatever ran in the parent as it forked. In a
// private network with a name server of its own.
// labels: concurrency
#include "platform/NameLookup.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../device-interface/discovery/PrivateNetwork.h"
#include "../support/ForkedProgram.h"
#include "../support/TestSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace test_support;

namespace {

int Resolve(const char* host, std::vector<platform::SocketAddress>& list, const platform::WakeEvent& abort) {
  list.clear();
  return platform::ResolveAddressesUnlessAborted(host, "80", SOCK_STREAM, IPPROTO_TCP, list, abort);
}

// Gives up lookups of names the name server never answers, each once its query reached
// the server, until count of them run.
void GiveUpLookups(const private_network::SilentResolver& resolver, size_t count) {
  platform::WakeEvent abort;
  std::vector<platform::SocketAddress> list;
  for (size_t i = 0; i < count; ++i) {
    abort.Clear();
    const std::string name = "given-up-" + std::to_string(i) + ".test";
    JoiningThread giveUp([&] {
      if (resolver.WaitForQueryFor(name, 5000ms)) abort.Signal();
    });
    EXPECT_EQ(Resolve(name.c_str(), list, abort), EAI_CANCELED) << i;
  }
}

// Holds a lookup's thread between the resolver's answer and its hand-over, where a
// preemption may hold it, until opened.
class AnswerGate {
 public:
  static AnswerGate& Get() {
    static AnswerGate gate;
    return gate;
  }
  void Install() {
    {
      std::lock_guard lock(mutex_);
      reached_ = open_ = false;
    }
    platform::name_lookup::SetAnsweredHook(&Hold);
  }
  bool WaitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return reached_; });
  }
  void Open() {
    platform::name_lookup::SetAnsweredHook(nullptr);
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  static void Hold() {
    AnswerGate& gate = Get();
    std::unique_lock lock(gate.mutex_);
    gate.reached_ = true;
    gate.changed_.notify_all();
    gate.changed_.wait(lock, [&] { return gate.open_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// Writes over the stack below the caller, as whatever the caller runs next would.
[[gnu::noinline]] void ScribbleOverTheStack() {
  volatile unsigned char junk[64 * 1024];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

bool IsLocalhost(const std::vector<platform::SocketAddress>& list) {
  return list.size() == 1 && list.front().Text() == "127.0.0.1:80";
}

}  // namespace

// kMaxNameLookups given up run on in the background until the resolver gives up (2 s).
// Meanwhile a further name is refused at once and a numeric host still resolves; once they
// have ended, names are looked up again. A caller that gave up before it began starts no
// lookup.
TEST(NameLookups, GivenUpLookupsAreBoundedAndEndByThemselves) {
  const auto scenario = [] {
    private_network::SilentResolver resolver;
    if (!resolver.ok()) _exit(private_network::kNoNamespace);
    platform::WakeEvent abort;
    std::vector<platform::SocketAddress> list;
    ASSERT_EQ(Resolve("localhost", list, abort), 0);
    EXPECT_TRUE(IsLocalhost(list));
    EXPECT_TRUE(WaitFor([] { return platform::RunningNameLookups() == 0; }, 5000ms));

    GiveUpLookups(resolver, platform::kMaxNameLookups);
    EXPECT_EQ(platform::RunningNameLookups(), platform::kMaxNameLookups);
    const auto start = Clock::now();
    EXPECT_EQ(Resolve("fiscal-device.test", list, abort), EAI_AGAIN);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(Resolve("127.0.0.1", list, abort), 0);
    EXPECT_EQ(list.size(), 1u);

    EXPECT_TRUE(WaitFor([] { return platform::RunningNameLookups() == 0; }, 10000ms));
    EXPECT_EQ(Resolve("localhost", list, abort), 0);
    abort.Signal();
    resolver.Drain();
    EXPECT_EQ(Resolve("fiscal-device.test", list, abort), EAI_CANCELED);
    EXPECT_EQ(platform::RunningNameLookups(), 0u);
    EXPECT_FALSE(resolver.WaitForQuery(0ms));
  };
  RUN_IN_PRIVATE_NETWORK(scenario);
}

// The answer is there but its thread is held before it hands it over. A caller that gives
// up meanwhile goes at once, and its stack is used again before the thread goes on; a
// caller that waits has no time-out of its own to end its wait early, and gets the answer.
TEST(NameLookups, AnAnswerHeldOnItsWayFindsItsCallerGoneOrWaiting) {
  const auto scenario = [] {
    private_network::SilentResolver resolver;
    if (!resolver.ok()) _exit(private_network::kNoNamespace);
    AnswerGate& gate = AnswerGate::Get();
    std::vector<platform::SocketAddress> list;
    {
      SCOPED_TRACE("the caller gives up");
      gate.Install();
      platform::WakeEvent abort;
      JoiningThread giveUp([&] {
        if (gate.WaitReached()) abort.Signal();
      });
      EXPECT_EQ(Resolve("localhost", list, abort), EAI_CANCELED);
      giveUp.join();
      EXPECT_TRUE(list.empty());
      ScribbleOverTheStack();
      EXPECT_EQ(platform::RunningNameLookups(), 1u);
      gate.Open();
      EXPECT_TRUE(WaitFor([] { return platform::RunningNameLookups() == 0; }, 5000ms));
    }
    {
      SCOPED_TRACE("the caller waits");
      gate.Install();
      platform::WakeEvent abort;
      std::atomic<pid_t> caller{0};
      std::atomic<int> result{-1};
      JoiningThread waiting(
          [&] {
            caller = gettid();
            result = Resolve("localhost", list, abort);
          },
          [&] { gate.Open(); });
      ASSERT_TRUE(gate.WaitReached());
      EXPECT_TRUE(WaitFor([&] { return caller != 0 && SleepsInPoll(caller); }, 5000ms));
      gate.Open();
      waiting.join();
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(IsLocalhost(list));
      EXPECT_TRUE(WaitFor([] { return platform::RunningNameLookups() == 0; }, 5000ms));
    }
  };
  RUN_IN_PRIVATE_NETWORK(scenario);
}

// A child forked while lookups run, or just after one ended, has none of the parent's
// lookup threads: it looks names up as any program does.
TEST(NameLookups, AForkedChildLooksNamesUp) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer ends a child that starts threads after a multi-threaded fork";
#endif
  enum : int { kResolved = 0, kFailed = 1, kSlow = 2 };
  const auto child = [](int) {
    platform::name_lookup::SetAnsweredHook(nullptr);  // the parent's gate holds only the parent's lookups
    platform::WakeEvent abort;
    std::vector<platform::SocketAddress> list;
    const auto start = Clock::now();
    const int result = Resolve("localhost", list, abort);
    const long ms = ElapsedMs(start);
    _exit(result != 0 || !IsLocalhost(list) ? kFailed : ms < 1000 ? kResolved : kSlow);
  };
  const auto scenario = [&] {
    private_network::SilentResolver resolver;
    if (!resolver.ok()) _exit(private_network::kNoNamespace);
    platform::WakeEvent abort;
    std::vector<platform::SocketAddress> list;
    {
      SCOPED_TRACE("just after a lookup ended");
      ASSERT_EQ(Resolve("localhost", list, abort), 0);
      EXPECT_EQ(RunForked(child, 10s).status, kResolved);
    }
    {
      SCOPED_TRACE("while given-up lookups fill the bound");
      GiveUpLookups(resolver, platform::kMaxNameLookups);
      EXPECT_EQ(RunForked(child, 10s).status, kResolved);
      EXPECT_TRUE(WaitFor([] { return platform::RunningNameLookups() == 0; }, 10000ms));
    }
    {
      SCOPED_TRACE("while an answer is held on its way to a waiting caller");
      AnswerGate& gate = AnswerGate::Get();
      gate.Install();
      std::atomic<int> result{-1};
      JoiningThread waiting([&] { result = Resolve("localhost", list, abort); }, [&] { gate.Open(); });
      ASSERT_TRUE(gate.WaitReached());
      EXPECT_EQ(RunForked(child, 10s).status, kResolved);
      gate.Open();
      waiting.join();
      EXPECT_EQ(result, 0);
    }
  };
  RUN_IN_PRIVATE_NETWORK(scenario);
}
