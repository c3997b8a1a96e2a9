// Small helpers that several test folders share: thread counting, waiting for
// a condition, and capturing the debug output.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/ThreadName.h"

namespace test_support {

// Whether the task is on its way out. A joined thread can stay listed under
// /proc/self/task for a moment after pthread_join returns; the kernel marks
// it exiting (PF_EXITING in the flags field of its stat) before the join
// can return, so such a thread no longer counts.
inline bool TaskIsExiting(const char* tid) {
  const std::string path = std::string("/proc/self/task/") + tid + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return true;  // already gone
  char line[1024];
  const size_t got = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  if (got == 0) return true;  // reaped between the open and the read
  line[got] = '\0';
  // The name in parentheses may hold blanks: fields start after the last ')'.
  const char* p = std::strrchr(line, ')');
  if (p == nullptr) return false;
  char state = 0;
  unsigned long flags = 0;
  if (std::sscanf(p + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2) return false;
  constexpr unsigned long kPfExiting = 0x4;
  return state == 'Z' || state == 'X' || (flags & kPfExiting) != 0;
}

// Live threads whose name begins with prefix: those one part of the product started
// (platform/ThreadName.h). Unlike the whole process's count this leaves out the peers'
// threads and those of the runtime, Qt or a sanitizer.
inline int ThreadCountNamed(std::string_view prefix) {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || TaskIsExiting(entry->d_name)) continue;
      const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
      char name[32] = {};
      if (FILE* file = std::fopen(path.c_str(), "r")) {
        (void)!std::fgets(name, sizeof name, file);
        std::fclose(file);
      }
      if (std::string_view(name).starts_with(prefix)) ++n;
    }
    closedir(dir);
  }
  return n;
}

inline int LibraryThreadCount() { return ThreadCountNamed(platform::kLibraryThreadPrefix); }
inline int SetupToolThreadCount() { return ThreadCountNamed(platform::kSetupToolThreadPrefix); }

// The system call a thread of this process sleeps in, with its first argument, as
// /proc/self/task/<tid>/syscall shows it: number -1 while the thread runs or is
// runnable. A test that must act only once another thread waits (the case it names)
// looks here instead of guessing with a sleep.
struct Sleeping {
  long number = -1;
  uintptr_t arg0 = 0;
};
inline Sleeping SleepingIn(pid_t tid) {
  Sleeping found;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    long number = -1;
    unsigned long arg0 = 0;
    if (std::fscanf(file, "%ld %lx", &number, &arg0) == 2 && number >= 0) found = {number, arg0};
    std::fclose(file);
  }
  return found;
}
inline bool SleepsInPoll(pid_t tid) {
  const long number = SleepingIn(tid).number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}
// Asleep on a futex inside object: a wait on one of its locks or condition variables.
template <class T>
bool SleepsOnFutexIn(pid_t tid, const T& object) {
  const Sleeping s = SleepingIn(tid);
  const auto begin = reinterpret_cast<uintptr_t>(&object);
  return s.number == SYS_futex && s.arg0 >= begin && s.arg0 < begin + sizeof(T);
}

// A fresh folder in the temporary folder, its name begun with prefix. Throws when
// none can be made, which fails the test instead of letting it go on without one.
inline std::string MakeTempFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
  return pattern;
}

// A pseudo-terminal whose slave nobody may open (mode 000); the test holds the master.
class ForbiddenPty {
 public:
  ForbiddenPty() {
    char name[128];
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "openpty");
    ::close(slave);
    path_ = name;
    ::chmod(name, 0);
  }
  ~ForbiddenPty() { ::close(master_); }
  ForbiddenPty(const ForbiddenPty&) = delete;
  ForbiddenPty& operator=(const ForbiddenPty&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

// While it lives, this thread (and only this one) opens files as an ordinary user:
// under root its file-system user becomes 65534, which also ends root's override of
// file modes. held() is false when that cannot be had.
class OrdinaryFileAccess {
 public:
  OrdinaryFileAccess() : root_(::geteuid() == 0) {
    if (!root_) return;
    ::setfsuid(kNobody);
    held_ = ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(kNobody);
  }
  ~OrdinaryFileAccess() {
    if (root_) ::setfsuid(0);
  }
  OrdinaryFileAccess(const OrdinaryFileAccess&) = delete;
  OrdinaryFileAccess& operator=(const OrdinaryFileAccess&) = delete;
  bool held() const { return held_; }

 private:
  static constexpr uid_t kNobody = 65534;
  const bool root_;
  bool held_ = true;
};

inline long ElapsedMs(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// A thread that is joined however the test leaves the scope: a failed ASSERT returns at
// once, and a std::thread still joinable then would end the process. When the scope is
// left before join(), stop (if given) first makes the body end.
class JoiningThread {
 public:
  template <class Body>
  explicit JoiningThread(Body&& body, std::function<void()> stop = nullptr)
      : stop_(std::move(stop)), thread_(std::forward<Body>(body)) {}
  ~JoiningThread() {
    if (!thread_.joinable()) return;
    if (stop_) stop_();
    thread_.join();
  }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;

  void join() { thread_.join(); }

 private:
  std::function<void()> stop_;
  std::thread thread_;
};

// Polls done every millisecond until it holds or limit passes.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every debug message while it lives; printed when the test has failed.
class LogCapture {
 public:
  LogCapture() {
    platform::SetDebugOutputHook([this](std::string_view text) {
      std::lock_guard guard(mutex_);
      lines_.emplace_back(text);
    });
  }
  ~LogCapture() {
    platform::SetDebugOutputHook(nullptr);
    if (::testing::Test::HasFailure())
      for (const auto& line : lines_) std::fprintf(stderr, "log: %s\n", line.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  // Messages equal to text.
  int Count(std::string_view text) const {
    std::lock_guard guard(mutex_);
    int n = 0;
    for (const auto& line : lines_) n += line == text;
    return n;
  }
  bool Has(std::string_view text) const { return Count(text) > 0; }
  void Clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }
  // Messages that contain part.
  int CountContaining(std::string_view part) const {
    std::lock_guard guard(mutex_);
    int n = 0;
    for (const auto& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace test_support
