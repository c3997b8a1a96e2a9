#pragma once
// Runs a test scenario in a forked child inside a private network namespace of its own
// (loopback up, multicast on it, a route for 239.0.0.0/8 over it), so that multicast
// never reaches the machine's network. The child reports by its exit code.

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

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

}  // namespace private_network

// Runs scenario (a callable; gtest assertions inside it count) in a private network.
#define RUN_IN_PRIVATE_NETWORK(scenario)                                                   \
  do {                                                                                      \
    const int rc_ = private_network::Run(scenario);                                         \
    if (rc_ == private_network::kNoNamespace)                                               \
      GTEST_SKIP() << "no private network namespace can be made here (unshare refused)";    \
    ASSERT_EQ(rc_, 0) << "the scenario failed inside its private network";                  \
  } while (0)
