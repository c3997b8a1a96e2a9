// labels: concurrency
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../support/Loopback.h"
#include "../support/TestSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace test_support;

namespace {

// Turns a port into the single loopback address the tests connect to. ASSERT macros cannot be used
// in a function that returns a value, so a failed lookup is only recorded, and the empty-list
// check keeps front() from being called on an empty vector.
platform::SocketAddress Loopback(const std::string& port) {
  std::vector<platform::SocketAddress> list;
  EXPECT_EQ(platform::ResolveAddresses("127.0.0.1", port, SOCK_STREAM, IPPROTO_TCP, list), 0);
  EXPECT_EQ(list.size(), 1u);
  return list.empty() ? platform::SocketAddress{} : list.front();
}

}  // namespace

TEST(ResolveAddresses, NumericHostAndBadNames) {
  auto a = Loopback("4321");
  EXPECT_EQ(a.family, AF_INET);
  EXPECT_EQ(a.Text(), "127.0.0.1:4321");

  std::vector<platform::SocketAddress> list;
  EXPECT_NE(platform::ResolveAddresses("127.0.0.1", "no-such-service-name", SOCK_STREAM,
                                       IPPROTO_TCP, list),
            0);
  // An empty host is no address for an outgoing socket.
  EXPECT_NE(platform::ResolveAddresses("", "80", SOCK_STREAM, IPPROTO_TCP, list), 0);
}

TEST(ConnectWithin, ConnectsAndLeavesTheSocketBlocking) {
  Listener l;
  auto r = platform::ConnectWithin(Loopback(l.port), 1000ms);
  ASSERT_GE(r.fd, 0) << r.error;
  EXPECT_EQ(r.error, 0);
  // Accepting after the connect works in one thread because the kernel completes the handshake for
  // a listening socket by itself.
  int peer = l.Accept();
  ASSERT_GE(peer, 0);
  // Blocking: a receive with a time-out waits rather than failing with EAGAIN at once.
  ASSERT_EQ(platform::SetReceiveTimeout(r.fd, 100ms), 0);
  char c;
  auto start = Clock::now();
  EXPECT_LT(recv(r.fd, &c, 1, 0), 0);
  // Nothing is sent, so only the 100 ms time-out can end the receive. A socket left non-blocking
  // would return after about 0 ms; 80 leaves room for timer inaccuracy.
  EXPECT_GE(ElapsedMs(start), 80);
  platform::CloseSocket(peer);
  platform::CloseSocket(r.fd);
  // CloseSocket resets the caller's variable, so a closed descriptor number is not kept.
  EXPECT_EQ(r.fd, -1);
}

TEST(ConnectWithin, RefusedConnectFailsFastWithItsError) {
  auto start = Clock::now();
  auto r = platform::ConnectWithin(Loopback(ClosedPort()), 3000ms);
  EXPECT_EQ(r.fd, -1);
  EXPECT_EQ(r.error, ECONNREFUSED);
  EXPECT_FALSE(r.socketFailed);
  // Well below the 3000 ms limit, so the refusal ended the call and not the time-out.
  EXPECT_LT(ElapsedMs(start), 1000);
}

TEST(ConnectWithin, PendingConnectIsBoundedOrAborted) {
  FullBacklog full;
  auto address = Loopback(full.listener.port);

  auto start = Clock::now();
  auto r = platform::ConnectWithin(address, 300ms);
  long took = ElapsedMs(start);
  ASSERT_EQ(r.fd, -1) << "the kernel accepted a connect past a full backlog";
  EXPECT_EQ(r.error, ETIMEDOUT);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 2000);

  // The abort comes while the connect is pending.
  platform::WakeEvent abort;
  // Taken here because the lambda runs in the waker thread, where gettid would give that thread's
  // id.
  const pid_t connecting = gettid();
  bool waited = false;
  // The signal is sent even when WaitFor gives up after 10 s, so the connect below still ends and
  // the failure shows up in waited.
  std::thread waker([&] {
    waited = WaitFor([&] { return SleepsInPoll(connecting); }, 10000ms);
    abort.Signal();
  });
  // The limit is three times the waker's longest wait, so the signal comes first and the result
  // has to be ECANCELED rather than ETIMEDOUT.
  r = platform::ConnectWithin(address, 30000ms, &abort);
  waker.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(r.fd, -1);
  EXPECT_EQ(r.error, ECANCELED);
}

TEST(ConnectWithin, SocketThatCannotBeMadeSaysSo) {
  platform::SocketAddress bogus = Loopback("1");
  // The rest of the address stays valid, so making the socket is the step that fails.
  bogus.family = 12345;
  auto r = platform::ConnectWithin(bogus, 100ms);
  EXPECT_EQ(r.fd, -1);
  EXPECT_TRUE(r.socketFailed);
  EXPECT_NE(r.error, 0);
}

TEST(SendAll, ResetPeerFailsTheSendWithoutSignal) {
  Listener l;
  auto r = platform::ConnectWithin(Loopback(l.port), 1000ms);
  ASSERT_GE(r.fd, 0);
  int peer = l.Accept();
  ASSERT_GE(peer, 0);
  // Linger 0: the close sends a reset.
  ASSERT_EQ(platform::SetLinger(peer, true, 0), 0);
  platform::CloseSocket(peer);

  std::vector<char> block(4096, 'x');
  int error = 0;
  size_t sent = block.size();
  // The first send may still be taken before the reset is seen; a later one must fail.
  for (int i = 0; i < 100 && error == 0; ++i) {
    sent = platform::SendAll(r.fd, block.data(), block.size(), error);
    if (error == 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
  EXPECT_LT(sent, block.size());
  // Once the reset is taken, every further send is EPIPE: the case that raises SIGPIPE.
  EXPECT_EQ(platform::SendAll(r.fd, block.data(), block.size(), error), 0u);
  // Reaching this line is part of the test: the default action of SIGPIPE would have ended the
  // process.
  EXPECT_EQ(error, EPIPE);
  platform::CloseSocket(r.fd);
}

TEST(SendAll, LargeBlockArrivesWhole) {
  Listener l;
  auto r = platform::ConnectWithin(Loopback(l.port), 1000ms);
  ASSERT_GE(r.fd, 0);
  int peer = l.Accept();
  ASSERT_GE(peer, 0);
  std::vector<unsigned char> block(3 * 1024 * 1024);
  // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so byte 0 is 0 but byte 256
  // is 1793 mod 256 = 1. Lost or swapped chunks therefore show up in the comparison.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7 + i / 251);
  std::vector<unsigned char> got;
  // Has to run alongside the send: once the socket buffers are full, SendAll can go on only while
  // someone reads.
  std::thread reader([&] {
    std::vector<unsigned char> buffer(65536);
    for (;;) {
      ssize_t n = recv(peer, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
  });
  // Starts at -1 so that the 0 expected below must have been stored by SendAll.
  int error = -1;
  EXPECT_EQ(platform::SendAll(r.fd, block.data(), block.size(), error), block.size());
  EXPECT_EQ(error, 0);
  // Ends the reader's loop with a receive of 0 bytes; without it the join would wait forever. got
  // may be read only after that join.
  platform::ShutdownSocket(r.fd, SHUT_WR);
  reader.join();
  EXPECT_TRUE(got == block);
  platform::CloseSocket(peer);
  platform::CloseSocket(r.fd);
}

TEST(WaitReadable, ReadyWokenTimedOut) {
  Listener l;
  auto r = platform::ConnectWithin(Loopback(l.port), 1000ms);
  ASSERT_GE(r.fd, 0);
  int peer = l.Accept();
  ASSERT_GE(peer, 0);
  platform::WakeEvent wake;
  int error = 0;
  char buffer[8];

  auto start = Clock::now();
  EXPECT_EQ(platform::WaitReadable(r.fd, &wake, 50ms, error), platform::WaitResult::TimedOut);
  EXPECT_GE(ElapsedMs(start), 45);
  // The socket is still in blocking mode, yet ReceiveNow returns at once with EAGAIN when there is
  // no data.
  EXPECT_EQ(platform::ReceiveNow(r.fd, buffer, sizeof buffer, error), -1);
  EXPECT_EQ(error, EAGAIN);

  // Woken while it waits, not only when the wake came first.
  const pid_t waiting = gettid();
  bool waited = false;
  std::thread waker([&] {
    waited = WaitFor([&] { return SleepsInPoll(waiting); }, 10000ms);
    wake.Signal();
  });
  // Nothing has been sent yet, so only the waker can end this wait.
  EXPECT_EQ(platform::WaitReadable(r.fd, &wake, -1ms, error), platform::WaitResult::Woken);
  waker.join();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(wake.IsSignalled());
  // The event stays signalled after the wait has returned, so it must be cleared before the waits
  // below, which expect Ready.
  wake.Clear();
  EXPECT_FALSE(wake.IsSignalled());

  ASSERT_EQ(send(peer, "abc", 3, 0), 3);
  EXPECT_EQ(platform::WaitReadable(r.fd, &wake, 1000ms, error), platform::WaitResult::Ready);
  EXPECT_EQ(platform::ReceiveNow(r.fd, buffer, sizeof buffer, error), 3);
  EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);

  // The peer's orderly close reads as ready, then 0 bytes.
  platform::CloseSocket(peer);
  EXPECT_EQ(platform::WaitReadable(r.fd, &wake, 1000ms, error), platform::WaitResult::Ready);
  EXPECT_EQ(platform::ReceiveNow(r.fd, buffer, sizeof buffer, error), 0);
  platform::CloseSocket(r.fd);
}
