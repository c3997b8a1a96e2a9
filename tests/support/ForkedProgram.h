// Runs a function as a program of its own (a forked child), timing the end it marks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>

namespace test_support {

struct Ended {
  bool ended = false;  // false: killed once the limit passed
  int status = -1;     // the exit code, or 128 + the signal
  long msAfterMark = -1;
};

// Runs program in a forked child. The program writes a byte to its mark (MarkEnd) when the
// end that is measured begins; the end is over when the program is gone (its last
// descriptor of the mark's pipe closes with it). A program still there after limit is
// killed. A program that returns ends with exit code 0.
inline Ended RunForked(const std::function<void(int mark)>& program, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  Ended result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    program(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  Clock::time_point marked{};
  const auto deadline = Clock::now() + limit;
  while (!result.ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char byte;
    const ssize_t n = read(fds[0], &byte, 1);
    if (n == 1) marked = Clock::now();
    result.ended = n == 0;
  }
  if (result.ended && marked != Clock::time_point{})
    result.msAfterMark = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - marked).count();
  close(fds[0]);
  if (!result.ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return result;
}

inline void MarkEnd(int mark) {
  const char byte = 'M';
  (void)!write(mark, &byte, 1);
}

}  // namespace test_support
