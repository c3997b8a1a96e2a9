// The multicast and listening socket: what reaches the callback, and how Close ends
// its threads. Everything runs on a private network.
// labels: concurrency

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/TestSupport.h"
#include "discovery/CServerSock.h"
#include "PrivateNetwork.h"
#include "SsdpAnnouncer.h"

namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::LibraryThreadCount;
using test_support::SleepingIn;
using test_support::WaitFor;

// Records every chunk the socket hands over, with the byte after it; can hold the
// callback until released.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> chunks;
  std::vector<char> terminators;
  std::vector<std::string> senders;
  bool holdCallback = false;
  bool inCallback = false;

  static void Callback(const char* data, uint32_t length, const char* sender, void* user) {
    auto* self = static_cast<Recorder*>(user);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->chunks.emplace_back(data, length);
    self->terminators.push_back(data[length]);
    self->senders.emplace_back(sender);
    self->inCallback = true;
    self->changed.notify_all();
    self->changed.wait(lock, [self] { return !self->holdCallback; });
    self->inCallback = false;
  }
  void Install(CServerSock& socket) {
    std::lock_guard<platform::CriticalSection> guard(socket.lock);
    socket.callback = &Recorder::Callback;
    socket.user = this;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return chunks.size();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    holdCallback = false;
    changed.notify_all();
  }
};

TEST(ServerSock, MulticastDatagramsReachTheCallbackWithAZeroAfterThem) {
  RUN_IN_PRIVATE_NETWORK([] {
    const int baseline = LibraryThreadCount();
    LogCapture log;
    {
      // Another program already on the port with address reuse.
      peers::SsdpGroupListener other;
      ASSERT_TRUE(other.Ok());
      peers::SsdpAnnouncer sender;
      Recorder recorder;
      CServerSock socket;
      recorder.Install(socket);
      ASSERT_TRUE(socket.Open("239.255.255.250", "1900", 2));
      EXPECT_TRUE(socket.IsOpen());
      EXPECT_EQ(log.Count("IPV4 MULTICAST enabled"), 1);

      ASSERT_TRUE(sender.SendRaw(""));  // an empty datagram calls nothing
      const std::string large(60000, 'L');
      ASSERT_TRUE(sender.SendRaw(large));
      ASSERT_TRUE(sender.SendRaw("hello"));
      // The datagrams arrive in order: once the last is in, the empty one was handled.
      ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return !recorder.chunks.empty() && recorder.chunks.back() == "hello";
      }));
      std::lock_guard<std::mutex> lock(recorder.mutex);
      ASSERT_EQ(recorder.chunks.size(), 2u);
      EXPECT_EQ(recorder.chunks[0], large);
      EXPECT_EQ(recorder.chunks[1], "hello");
      EXPECT_EQ(recorder.terminators, (std::vector<char>{'\0', '\0'}));
      EXPECT_EQ(recorder.senders, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
    }
    EXPECT_EQ(LibraryThreadCount(), baseline);
  });
}

TEST(ServerSock, CloseWaitsForARunningCallbackAndOpenWorksAgain) {
  RUN_IN_PRIVATE_NETWORK([] {
    peers::SsdpAnnouncer sender;
    Recorder recorder;
    CServerSock socket;
    recorder.Install(socket);
    ASSERT_TRUE(socket.Open("239.255.255.250", "1900", 2));
    EXPECT_FALSE(socket.Open("239.255.255.250", "1900", 2));  // already open
    recorder.holdCallback = true;
    ASSERT_TRUE(sender.SendRaw("first"));
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(recorder.mutex);
      return recorder.inCallback;
    }));

    std::atomic<bool> closed{false};
    std::atomic<pid_t> closerTid{0};
    std::thread closer([&] {
      closerTid = gettid();
      socket.Close();
      closed = true;
    });
    // Close has either returned, or sleeps waiting for the callback.
    EXPECT_TRUE(WaitFor([&] {
      return closed || (!socket.IsOpen() && SleepingIn(closerTid).number == SYS_futex);
    }));
    EXPECT_FALSE(closed.load());
    recorder.Release();
    closer.join();
    EXPECT_TRUE(closed.load());

    socket.Close();  // harmless when closed
    ASSERT_TRUE(socket.Open("239.255.255.250", "1900", 2));
    // Two receives in a row: the new listen thread goes on after its first chunk.
    ASSERT_TRUE(sender.SendRaw("second"));
    ASSERT_TRUE(sender.SendRaw("third"));
    EXPECT_TRUE(WaitFor([&] { return recorder.Count() == 3; }));
    ASSERT_EQ(recorder.Count(), 3u);
    int error = 0;
    EXPECT_EQ(socket.SendToGroup("x", 1, error), 1);
    socket.Close();
    EXPECT_EQ(socket.SendToGroup("x", 1, error), -1);
    EXPECT_EQ(error, ENOTCONN);
  });
}

TEST(ServerSock, OpenFailuresAreLoggedAndLeaveItClosed) {
  RUN_IN_PRIVATE_NETWORK([] {
    LogCapture log;
    CServerSock socket;
    EXPECT_FALSE(socket.Open("no-such-group.invalid", "1900", 2));
    EXPECT_FALSE(socket.IsOpen());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "getaddrinfo group address failed with error: ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(lines[0].size(), prefix.size());  // the system's text for the error

    // A unicast address is no group: the join fails and no address is left to try.
    EXPECT_FALSE(socket.Open("127.0.0.1", "1900", 2));
    EXPECT_EQ(log.CountContaining("setsockopt IP_MULTICAST failed with error: "), 1);
    EXPECT_FALSE(socket.IsOpen());
  });
}

TEST(ServerSock, TcpListenerHandsEveryConnectionsDataToTheCallback) {
  RUN_IN_PRIVATE_NETWORK([] {
    const int baseline = LibraryThreadCount();
    {
      Recorder recorder;
      CServerSock socket;
      recorder.Install(socket);
      ASSERT_TRUE(socket.Open(nullptr, "5555", 0));

      auto connect = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5555);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
      };
      int first = connect();
      int second = connect();
      ASSERT_EQ(send(first, "abc", 3, 0), 3);
      ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }));
      ASSERT_EQ(send(second, "de", 2, 0), 2);
      ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 2; }));
      {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.chunks, (std::vector<std::string>{"abc", "de"}));
        EXPECT_EQ(recorder.terminators, (std::vector<char>{'\0', '\0'}));
        EXPECT_EQ(recorder.senders, (std::vector<std::string>{"", ""}));
      }
      close(first);  // its connection thread ends; the other stays until Close
      socket.Close();
      close(second);
    }
    EXPECT_EQ(LibraryThreadCount(), baseline);
  });
}

}  // namespace
