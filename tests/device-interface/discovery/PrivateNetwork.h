#pragma once
// Runs a test scenario in a forked child inside a private network namespace of its own
// (loopback up, multicast on it, a route for 239.0.0.0/8 over it), so that multicast
// never reaches the machine's network. The child reports by its exit code.

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace private_network {

constexpr int kNoNamespace = 77;

inline bool SetUpLoopback() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  rtentry route{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  dst->sin_family = AF_INET;
  inet_pton(AF_INET, "239.0.0.0", &dst->sin_addr);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  mask->sin_family = AF_INET;
  inet_pton(AF_INET, "255.0.0.0", &mask->sin_addr);
  char device[] = "lo";
  route.rt_dev = device;
  route.rt_flags = RTF_UP;
  ok = ok && ioctl(s, SIOCADDRT, &route) == 0;
  if (!ok) std::fprintf(stderr, "loopback set-up failed: %s\n", std::strerror(errno));
  close(s);
  return ok;
}

// 0 when the scenario passed, kNoNamespace when no namespace could be made, else the
// child's failure.
inline int Run(const std::function<void()>& scenario) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "unshare(CLONE_NEWNET): %s\n", std::strerror(errno));
      _exit(kNoNamespace);
    }
    if (!SetUpLoopback()) _exit(2);
    scenario();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Inside a private network (in the scenario of Run): a name server on 127.0.0.1:53 that
// takes every query and answers none unless told to. A private mount namespace puts the
// test's own /etc/resolv.conf (that server alone; a try lasts timeoutSeconds, and is not
// repeated), /etc/hosts (localhost only) and /etc/nsswitch.conf (the hosts line given) in
// place, so a name outside /etc/hosts waits on the silent server until the resolver gives
// up.
class SilentResolver {
 public:
  explicit SilentResolver(const std::string& hostsLine = "files dns", int timeoutSeconds = 2) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::fprintf(stderr, "private mount namespace: %s\n", std::strerror(errno));
      return;
    }
    char folder[] = "/tmp/zel-resolver-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    const std::string options = "options timeout:" + std::to_string(timeoutSeconds) + " attempts:1\n";
    bool placed = Place(folder, "resolv.conf", "nameserver 127.0.0.1\n" + options) &&
                  Place(folder, "hosts", "127.0.0.1 localhost\n") &&
                  Place(folder, "nsswitch.conf", "hosts: " + hostsLine + "\n");
    rmdir(folder);
    if (!placed) return;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::fprintf(stderr, "name server socket: %s\n", std::strerror(errno));
      return;
    }
    ok_ = true;
  }
  ~SilentResolver() {
    if (fd_ >= 0) close(fd_);
  }
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;

  bool ok() const { return ok_; }
  // Throws away the queries received so far.
  void Drain() const {
    char datagram[512];
    while (recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT) >= 0) {
    }
  }
  // Answers every query received so far: no such name.
  void AnswerNoSuchName() const {
    unsigned char datagram[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    for (ssize_t n; (n = recvfrom(fd_, datagram, sizeof datagram, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &length)) >= 12;
         length = sizeof from) {
      datagram[2] = static_cast<unsigned char>(datagram[2] | 0x80);          // a response
      datagram[3] = static_cast<unsigned char>((datagram[3] & 0xF0) | 0x03);  // NXDOMAIN
      sendto(fd_, datagram, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  // Whether a query came (and waits unread) within limit.
  bool WaitForQuery(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // Whether a query for name came (and waits unread) within limit; queries for other names
  // are read and dropped. A lookup sends its queries in one system call, which a preemption
  // can split, so its last query may come after a later Drain: a lookup that a test waits
  // for looks up a name of its own.
  bool WaitForQueryFor(const std::string& name, std::chrono::milliseconds limit) const {
    std::string wanted;
    for (size_t at = 0; at <= name.size();) {
      const size_t dot = std::min(name.find('.', at), name.size());
      wanted += static_cast<char>(dot - at);
      wanted += name.substr(at, dot - at);
      at = dot + 1;
    }
    wanted += '\0';
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
      char datagram[512];
      const ssize_t n = recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT | MSG_PEEK);
      constexpr size_t kHeader = 12;
      if (n >= static_cast<ssize_t>(kHeader + wanted.size()) &&
          std::memcmp(datagram + kHeader, wanted.data(), wanted.size()) == 0)
        return true;
      if (n >= 0) (void)recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT);
    }
  }

 private:
  // Writes text into folder/name and mounts it over /etc/name; the file itself goes.
  static bool Place(const std::string& folder, const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    const std::string target = "/etc/" + name;
    const bool mounted = mount(path.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted) std::fprintf(stderr, "bind %s: %s\n", target.c_str(), std::strerror(errno));
    unlink(path.c_str());
    return mounted;
  }

  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace private_network

// Runs scenario (a callable; gtest assertions inside it count) in a private network.
#define RUN_IN_PRIVATE_NETWORK(scenario)                                                   \
  do {                                                                                      \
    const int rc_ = private_network::Run(scenario);                                         \
    if (rc_ == private_network::kNoNamespace)                                               \
      GTEST_SKIP() << "no private network namespace can be made here (unshare refused)";    \
    ASSERT_EQ(rc_, 0) << "the scenario failed inside its private network";                  \
  } while (0)
