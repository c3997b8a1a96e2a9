// TCP peers on 127.0.0.1 for socket tests: a listener on a free port, a port
// where nobody listens, and a listener whose connects stay pending.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Socket.h"

namespace test_support {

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
  int Accept(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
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
      auto r = platform::ConnectWithin(list.front(), std::chrono::milliseconds(200));
      if (r.fd >= 0) held.push_back(r.fd);
    }
  }
  ~FullBacklog() {
    for (int& fd : held) platform::CloseSocket(fd);
  }
  Listener listener;
  std::vector<int> held;
};

}  // namespace test_support
