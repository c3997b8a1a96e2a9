#pragma once
// Small loopback fixtures for the TCP client tests: a listener on 127.0.0.1, a
// connect that stays pending, a byte pattern.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "platform/Socket.h"

namespace clientsock_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::BaselineThreadCount;
using test_support::LogCapture;
using test_support::ThreadCount;
using test_support::WaitFor;

inline long ElapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A listening socket on 127.0.0.1 with a free port.
struct Listener {
  explicit Listener(int backlog = 8) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, backlog), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = std::to_string(ntohs(a.sin_port));
  }
  ~Listener() { platform::CloseSocket(fd); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The next connection, or -1 when none comes within limit.
  int Accept(std::chrono::milliseconds limit = 3000ms) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  std::string HostPort() const { return "127.0.0.1:" + port; }

  int fd;
  std::string port;
};

// A port on 127.0.0.1 where nobody listens.
inline std::string ClosedPort() {
  Listener l;
  return l.port;
}

// A backlog-0 listener whose accept queue is full, so the kernel drops further SYNs
// and a connect to it stays pending.
struct FullBacklog {
  FullBacklog() : listener(0) {
    std::vector<platform::SocketAddress> list;
    platform::ResolveAddresses("127.0.0.1", listener.port, SOCK_STREAM, IPPROTO_TCP, list);
    for (int i = 0; i < 2 && !list.empty(); ++i) {
      auto r = platform::ConnectWithin(list.front(), 200ms);
      if (r.fd >= 0) held.push_back(r.fd);
    }
  }
  ~FullBacklog() {
    for (int& fd : held) platform::CloseSocket(fd);
  }
  Listener listener;
  std::vector<int> held;
};

inline std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + i / 253);
  return v;
}

}  // namespace clientsock_test
