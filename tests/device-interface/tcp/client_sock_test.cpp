// labels: concurrency
#include "tcp/CClientSock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientSockTestKit.h"
#include "platform/EventGroup.h"

using namespace clientsock_test;

namespace {

// Everything a Read loop gets until `total` bytes came or `limit` passed.
std::vector<uint8_t> ReadUntil(CClientSock& client, size_t total,
                               std::chrono::milliseconds limit = 3000ms) {
  std::vector<uint8_t> got;
  uint8_t chunk[CClientSock::kReadChunk];
  const auto end = Clock::now() + limit;
  // Read hands over at most one chunk, so larger amounts take several passes. The ended flag is
  // not looked at: if the link ends early, the loop runs on to the limit and the caller gets a
  // short result. The last chunk may also take the result past total.
  while (got.size() < total && Clock::now() < end) {
    bool ended = false;
    int32_t n = client.Read(chunk, ended);
    if (n > 0)
      got.insert(got.end(), chunk, chunk + n);
    else
      std::this_thread::sleep_for(1ms);
  }
  return got;
}

std::string Received(int fd, size_t n) {
  std::string s(n, '\0');
  size_t got = 0;
  // recv may return fewer bytes than asked, so the loop goes on from what it has; an end or an
  // error stops it, and the string is cut to what came.
  while (got < n) {
    ssize_t r = recv(fd, s.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  s.resize(got);
  return s;
}

}  // namespace

TEST(ClientSock, ConnectSendAndReceiveInChunksOf260) {
  LogCapture log;
  Listener listener;
  CClientSock client("ZEL r/w");
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 5000));
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.GetHostPort(), listener.HostPort());
  EXPECT_EQ(client.Name(), "ZEL r/w");

  int error = -1;
  EXPECT_EQ(client.Send("\x01request\x03", 9, error), 9u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Received(peer, 9), "\x01request\x03");

  // 600 bytes come out as 260, 260, 80, in order.
  auto data = Pattern(600);
  ASSERT_EQ(send(peer, data.data(), data.size(), 0), 600);
  // Without the wait, a Read could come while part of the 600 bytes is still on its way and return
  // a shorter chunk than expected.
  ASSERT_TRUE(WaitFor([&] { return client.Pending() == 600; }));
  std::vector<uint8_t> got;
  for (int32_t expected : {260, 260, 80, 0}) {
    uint8_t chunk[CClientSock::kReadChunk];
    // Preset to the wrong answer: on a live link each Read must clear it, the empty fourth one
    // included.
    bool ended = true;
    EXPECT_EQ(client.Read(chunk, ended), expected);
    EXPECT_FALSE(ended);
    got.insert(got.end(), chunk, chunk + std::max(0, expected));
  }
  EXPECT_EQ(got, data);
  platform::CloseSocket(peer);
  EXPECT_TRUE(WaitFor([&] { return !client.IsConnected(); }));
  client.Close();
  EXPECT_FALSE(client.IsConnected());
}

TEST(ClientSock, FailedConnectsAreReportedNotSuccess) {
  const std::string closed = ClosedPort();
  struct Case {
    const char* host;
    std::string service;
    std::string logPrefix;
  } cases[] = {
      // Refused: non-blocking connects look writable on failure too; SO_ERROR tells.
      {"127.0.0.1", closed, "unable to connect to server 127.0.0.1:" + closed + " with error 111"},
      {"127.0.0.1", "no-such-service-name", "GetAddrInfo failed with error: "},
      {"", "80", "GetAddrInfo failed with error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logPrefix);
    LogCapture log;
    CClientSock client("");
    auto start = Clock::now();
    EXPECT_FALSE(client.Connect(c.host, c.service.c_str(), 5000));
    // The 5000 ms are a limit, not a delay: a refusal or a failed lookup has to come back at once.
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_FALSE(client.IsConnected());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.logPrefix, 0), 0u) << lines[0];
    uint8_t chunk[CClientSock::kReadChunk];
    bool ended = false;
    // After a failed Connect the object acts like an ended link: reads give nothing and set the
    // flag, ReadAll empties the string it is given, and Send returns 0 with ENOTCONN.
    EXPECT_EQ(client.Read(chunk, ended), 0);
    EXPECT_TRUE(ended);
    std::string text = "x";
    ended = false;
    EXPECT_EQ(client.ReadAll(text, ended), 0);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(ended);
    int error = 0;
    EXPECT_EQ(client.Send("x", 1, error), 0u);
    EXPECT_EQ(error, ENOTCONN);
  }
}

TEST(ClientSock, NullServiceGivesHostColon) {
  CClientSock client("");
  EXPECT_FALSE(client.Connect("127.0.0.1", nullptr, 0));
  // The host is kept although the connect failed, and a null service counts as an empty one after
  // the colon.
  EXPECT_EQ(client.GetHostPort(), "127.0.0.1:");
}

TEST(ClientSock, PeerCloseEndsTheLinkButKeepsItsLastBytes) {
  LogCapture log;
  Listener listener;
  CClientSock client("ZEL r/w");
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 5000));
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(send(peer, "bye", 3, 0), 3);
  platform::CloseSocket(peer);

  // A closed link is not "connected": the next user connects again instead of
  // writing into it.
  ASSERT_TRUE(WaitFor([&] { return !client.IsConnected(); }));
  EXPECT_TRUE(log.Has("remote server connection " + listener.HostPort() + " closed"));
  // An orderly close by the peer is stored as -1, while a link that is merely silent keeps 0.
  EXPECT_EQ(client.LastReceiveError(), -1);
  int error = 0;
  EXPECT_EQ(client.Send("x", 1, error), 0u);
  EXPECT_EQ(error, ENOTCONN);

  uint8_t chunk[CClientSock::kReadChunk];
  bool ended = false;
  // Bytes received before the close stay readable after it. The flag comes true in the same call
  // that takes the last of them, so a consumer must use the 3 bytes before acting on it.
  ASSERT_EQ(client.Read(chunk, ended), 3);
  EXPECT_EQ(std::memcmp(chunk, "bye", 3), 0);
  EXPECT_TRUE(ended);
  ended = false;
  EXPECT_EQ(client.Read(chunk, ended), 0);
  EXPECT_TRUE(ended);
  std::string text;
  ended = false;
  EXPECT_EQ(client.ReadAll(text, ended), 0);
  EXPECT_TRUE(ended);

  // Connect again on the same object, without a Close between: the new link keeps
  // receiving after its first chunk.
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 5000));
  peer = listener.Accept();
  ASSERT_GE(peer, 0);
  // Each part is read back before the next is sent, so three separate receives must work; a
  // receive thread that stopped after its first would fail at the second part.
  for (const char* part : {"one", "two", "three"}) {
    ASSERT_EQ(send(peer, part, strlen(part), 0), static_cast<ssize_t>(strlen(part)));
    auto got = ReadUntil(client, strlen(part));
    EXPECT_EQ(std::string(got.begin(), got.end()), part);
  }
  ended = true;
  EXPECT_EQ(client.Read(chunk, ended), 0);
  EXPECT_FALSE(ended);
  platform::CloseSocket(peer);
}

TEST(ClientSock, BytesQueuedAtCloseComeFirstAfterTheNextConnect) {
  Listener listener;
  CClientSock client("ZEL r/w");
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 5000));
  int peer = listener.Accept();
  ASSERT_EQ(send(peer, "old", 3, 0), 3);
  // The bytes must be in the client's own queue before Close; any still in the socket would go
  // with it.
  ASSERT_TRUE(WaitFor([&] { return client.Pending() == 3; }));
  client.Close();
  platform::CloseSocket(peer);

  ASSERT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 5000));
  peer = listener.Accept();
  ASSERT_EQ(send(peer, "new", 3, 0), 3);
  auto got = ReadUntil(client, 6);
  EXPECT_EQ(std::string(got.begin(), got.end()), "oldnew");
  platform::CloseSocket(peer);
}

TEST(ClientSock, SilenceLongerThanTheTimeOutIsNoFailure) {
  LogCapture log;
  Listener listener;
  CClientSock client("ZEL r/w");
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 50));
  int peer = listener.Accept();
  // Five times the 50 ms given to Connect, so the time-out passes several times over while the
  // peer is silent. That must not end the link, set an error or write to the log.
  std::this_thread::sleep_for(250ms);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.LastReceiveError(), 0);
  ASSERT_EQ(send(peer, "late", 4, 0), 4);
  auto got = ReadUntil(client, 4);
  EXPECT_EQ(std::string(got.begin(), got.end()), "late");
  EXPECT_TRUE(log.Lines().empty());
  platform::CloseSocket(peer);
}

TEST(ClientSock, PeerResetMidSendFailsTheSendAndTheProcessLives) {
  Listener listener;
  CClientSock client("ZEL r/w");
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 5000));
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  // The peer reads nothing, so the send blocks once the buffers are full; then the
  // peer resets the link.
  std::vector<uint8_t> block(32 * 1024 * 1024, 0x55);
  // Both are written by the sender thread without a lock, so they may be read only after the join.
  size_t sent = 0;
  int error = 0;
  std::atomic<pid_t> senderTid{0};
  JoiningThread sender(
      [&] {
        // Stored before Send, so that the test can watch this thread until it sleeps in the sendto
        // system call.
        senderTid = gettid();
        sent = client.Send(block.data(), block.size(), error);
      },
      [&] { shutdown(peer, SHUT_RDWR); });
  // The reset comes while the send waits for room.
  ASSERT_TRUE(WaitFor([&] { return senderTid != 0 && SleepingIn(senderTid).number == SYS_sendto; }));
  // With linger on and zero seconds, closing drops unsent data and sends a reset in place of the
  // orderly end.
  ASSERT_EQ(platform::SetLinger(peer, true, 0), 0);
  platform::CloseSocket(peer);
  sender.join();
  EXPECT_LT(sent, block.size());
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
  // A user that sends again before it looks at the link must fail, not die.
  EXPECT_EQ(client.Send(block.data(), 100, error), 0u);
  EXPECT_TRUE(error == EPIPE || error == ENOTCONN) << error;
  EXPECT_TRUE(WaitFor([&] { return !client.IsConnected(); }));
  // The reset reaches the receive side as an error or as an end, whichever the send
  // left to it.
  EXPECT_NE(client.LastReceiveError(), 0);
}

TEST(ClientSock, FullQueueHoldsThePeerBackAndLosesNothing) {
  constexpr size_t kLimit = 4096;
  // 2 MiB is 512 times the queue limit, so the data can get through only if reading makes room
  // again and again.
  const auto data = Pattern(2 * 1024 * 1024);
  Listener listener;
  auto client = std::make_unique<CClientSock>("", kLimit);
  ASSERT_TRUE(client->Connect("127.0.0.1", listener.port.c_str(), 5000));
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  JoiningThread sender(
      [&] {
        int error = 0;
        platform::SendAll(peer, data.data(), data.size(), error);
      },
      [&] { shutdown(peer, SHUT_RDWR); });

  ASSERT_TRUE(WaitFor([&] { return client->Pending() == kLimit; }));
  // Gives a receive thread that ignored the bound time to overrun it.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(client->Pending(), kLimit);  // never more than the bound

  auto got = ReadUntil(*client, data.size(), 10000ms);
  // Joined after the reading: the sender can block until the queue is drained, so a join before
  // ReadUntil could hang.
  sender.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);

  // A receive thread parked on a full queue still ends at once.
  JoiningThread refill(
      [&] {
        int error = 0;
        platform::SendAll(peer, data.data(), 64 * 1024, error);
      },
      [&] { shutdown(peer, SHUT_RDWR); });
  ASSERT_TRUE(WaitFor([&] { return client->Pending() == kLimit; }));
  auto start = Clock::now();
  // 64 KiB is 16 times the limit and nobody reads, so the receive thread is waiting for room.
  // Destruction must wake it rather than wait for a reader.
  client.reset();
  EXPECT_LT(ElapsedMs(start), 500);
  refill.join();
  platform::CloseSocket(peer);
}

TEST(ClientSock, ReceiveHookWakesTheConsumer) {
  Listener listener;
  CClientSock client("ZEL r/w");
  platform::EventGroup events;
  client.SetReceiveHook([&] { events.Set(1u << 2); });
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 5000));
  int peer = listener.Accept();
  EXPECT_FALSE(events.Wait(1u << 2, 20ms));
  ASSERT_EQ(send(peer, "\x06", 1, 0), 1);
  // The successful wait also uses up the bit: the wait of 0 ms below, after the hook is removed,
  // relies on finding it clear.
  EXPECT_TRUE(events.Wait(1u << 2, 2000ms));
  EXPECT_EQ(client.Pending(), 1u);
  client.SetReceiveHook(nullptr);
  ASSERT_EQ(send(peer, "\x06", 1, 0), 1);
  ASSERT_TRUE(WaitFor([&] { return client.Pending() == 2; }));
  EXPECT_FALSE(events.Wait(1u << 2, 0ms));

  // The end of the link is told too, so that a consumer never waits for bytes that
  // cannot come.
  client.SetReceiveHook([&] { events.Set(1u << 2); });
  platform::CloseSocket(peer);
  EXPECT_TRUE(events.Wait(1u << 2, 2000ms));
  std::string rest;
  bool ended = false;
  // Both bytes are still queued. The second came while no hook was set, so removing the hook does
  // not stop the receiving.
  EXPECT_EQ(client.ReadAll(rest, ended), 2);
  EXPECT_TRUE(ended);
}

TEST(ClientSock, RacingConnectsMakeOneLink) {
  Listener listener;
  const int before = LibraryThreadCount();
  {
    CClientSock client("ZEL r/w");
    std::atomic<int> ok{0};
    std::vector<std::thread> users;
    for (int i = 0; i < 4; ++i)
      users.emplace_back([&] {
        if (client.Connect("127.0.0.1", listener.port.c_str(), 5000)) ++ok;
      });
    for (auto& t : users) t.join();
    // The Connects that find the link already made report success as well, so all four count.
    EXPECT_EQ(ok, 4);
    int peer = listener.Accept();
    EXPECT_GE(peer, 0);
    EXPECT_EQ(listener.Accept(100ms), -1) << "a second connection was made";
    EXPECT_EQ(LibraryThreadCount(), before + 1);  // one receive thread
    platform::CloseSocket(peer);
  }
  EXPECT_EQ(LibraryThreadCount(), before);
}

// Two Connects to a peer that never answers, one connecting and one waiting for its turn:
// a Close returns at once and ends both, and a Connect begun after it connects as usual.
TEST(ClientSock, CloseEndsEveryConnectBegunBeforeIt) {
  LogCapture log;
  FullBacklog full;
  ASSERT_EQ(full.held.size(), 1u);
  CClientSock client("ZEL r/w");
  std::atomic<pid_t> tids[2] = {0, 0};
  std::atomic<int> results[2] = {-1, -1};
  Clock::time_point ended[2];
  auto connect = [&](int i) {
    tids[i] = gettid();
    results[i] = client.Connect("127.0.0.1", full.listener.port.c_str(), 5000);
    ended[i] = Clock::now();
  };
  JoiningThread first([&] { connect(0); }, [&] { client.Close(); });
  // The first Connect must be waiting in poll for the peer, and the second asleep on a lock inside
  // the client, before Close is called. A Connect begun after Close would not be ended by it and
  // would run for its full 5 s.
  ASSERT_TRUE(WaitFor([&] { return tids[0] != 0 && SleepsInPoll(tids[0]); }, 5000ms));
  JoiningThread second([&] { connect(1); }, [&] { client.Close(); });
  ASSERT_TRUE(WaitFor([&] { return tids[1] != 0 && SleepsOnFutexIn(tids[1], client); }, 5000ms));

  const auto start = Clock::now();
  client.Close();
  EXPECT_LT(ElapsedMs(start), 1000);
  first.join();
  second.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended[i] - start).count(), 1000) << i;
  }
  EXPECT_FALSE(client.IsConnected());
  // The Connect that never got its turn reports the cancellation too, hence two lines.
  EXPECT_EQ(log.Count("unable to connect to server 127.0.0.1:" + full.listener.port + " with error " +
                      std::to_string(ECANCELED)),
            2);

  Listener live;
  EXPECT_TRUE(client.Connect("127.0.0.1", live.port.c_str(), 5000));
  EXPECT_TRUE(client.IsConnected());
}

TEST(ClientSock, SendReadCloseAndConnectFromManyThreads) {
  Listener listener;
  std::atomic<bool> done{false};
  // Echoes every connection until the client goes.
  std::thread echo([&] {
    while (!done) {
      // The short time-out lets the loop look at done again when no client connects.
      int peer = listener.Accept(50ms);
      if (peer < 0) continue;
      char buffer[4096];
      for (;;) {
        ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        int error;
        platform::SendAll(peer, buffer, static_cast<size_t>(n), error);
      }
      platform::CloseSocket(peer);
    }
  });
  const int before = LibraryThreadCount();
  {
    CClientSock client("ZEL r/w");
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      while (!stop) {
        int error;
        // The result is ignored: between a Close and the next Connect a failed Send is expected,
        // and what counts here is surviving the overlap.
        client.Send("ping", 4, error);
        std::this_thread::sleep_for(100us);
      }
    });
    std::thread reader([&] {
      uint8_t chunk[CClientSock::kReadChunk];
      while (!stop) {
        bool ended;
        if (client.Read(chunk, ended) == 0) std::this_thread::sleep_for(100us);
        std::string text;
        client.ReadAll(text, ended);
        (void)client.Pending();
        (void)client.GetHostPort();
      }
    });
    for (int i = 0; i < 30; ++i) {
      EXPECT_TRUE(client.Connect("127.0.0.1", listener.port.c_str(), 1000));
      std::this_thread::sleep_for(2ms);
      // Only odd rounds close, so after an even round such as 0 the next Connect can find the link
      // still up and must return true all the same.
      if (i % 2) client.Close();
    }
    // Both threads use the client, so they are stopped and joined before its block ends.
    stop = true;
    sender.join();
    reader.join();
  }
  EXPECT_EQ(LibraryThreadCount(), before);
  // The client is destroyed first, which ends the link and frees the echo thread from recv; only
  // then can that thread get back to its check of done.
  done = true;
  echo.join();
}

TEST(ClientSock, EveryThreadIsJoinedAfterDestruction) {
  const int before = LibraryThreadCount();
  {
    Listener listener;
    auto client = std::make_unique<CClientSock>("ZEL r/w");
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(client->Connect("127.0.0.1", listener.port.c_str(), 5000));
      int peer = listener.Accept();
      ASSERT_GE(peer, 0);
      EXPECT_EQ(LibraryThreadCount(), before + 1);
      if (round == 1) {  // this receive thread ends by itself
        platform::CloseSocket(peer);
        ASSERT_TRUE(WaitFor([&] { return !client->IsConnected(); }));
      }
      // In round 1 the receive thread has already ended by itself, and Close must still join it;
      // the count below has to be back at the baseline in all three rounds.
      client->Close();
      EXPECT_EQ(LibraryThreadCount(), before);
      platform::CloseSocket(peer);
    }
    // No Accept follows: the system completes the connection from the listen queue, so the client
    // is connected when it is destroyed.
    ASSERT_TRUE(client->Connect("127.0.0.1", listener.port.c_str(), 0));
    client.reset();  // destroyed while connected
  }
  EXPECT_EQ(LibraryThreadCount(), before);
}
