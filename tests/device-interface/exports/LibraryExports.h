// The shared library as a caller uses it: loaded once per test process, its exports bound
// by name, and what it writes to the debug output counted line by line.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "zel_interface.h"

namespace library_exports {

inline void* Handle() {
  static void* handle = [] {
    // The debug output also goes to stderr, where DebugLines reads it.
    ::setenv("ZEL_DEBUG_OUTPUT", "1", 1);
    void* h = ::dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) ADD_FAILURE() << ::dlerror();
    return h;
  }();
  return handle;
}

template <class Fn>
Fn Bind(const char* name) {
  void* symbol = Handle() != nullptr ? ::dlsym(Handle(), name) : nullptr;
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<Fn>(symbol);
}

struct Reply {
  int result = 0;
  std::string answer;
  std::array<unsigned char, 6> status{};
};

// zel_request_sequence, as bound by the caller, with buffers that show what was written.
inline Reply RequestThrough(zel_request_sequence_fn request, int command, const char* data, int sequence = 0) {
  char answer[256];
  unsigned char status[6];
  std::memset(answer, 0x5A, sizeof answer);
  std::memset(status, 0x5A, sizeof status);
  Reply reply;
  reply.result = request(command, data, answer, status, sequence);
  reply.answer.assign(answer, strnlen(answer, sizeof answer));
  std::copy(status, status + 6, reply.status.begin());
  return reply;
}

inline Reply Request(int command, const char* data, int sequence = 0) {
  return RequestThrough(Bind<zel_request_sequence_fn>("zel_request_sequence"), command, data, sequence);
}

// Counts the lines written to stderr while it lives (the library's debug output among
// them) and passes them on; keeps the last few for a failure message.
class DebugLines {
 public:
  DebugLines() {
    Handle();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    reader_ = std::thread([this, in = fds[0]] { Read(in); });
  }
  ~DebugLines() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);  // the pipe's last writer goes: the reader sees its end
    reader_.join();
    ::close(saved_);
  }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  long Count() const { return lines_.load(); }
  std::string Last() const {
    std::lock_guard guard(mutex_);
    std::string text;
    for (const auto& line : last_) text += line + "\n";
    return text;
  }
  // Lines so far that contain part, counting from the last kKept.
  long CountContaining(const std::string& part) const {
    std::lock_guard guard(mutex_);
    return std::count_if(kept_.begin(), kept_.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }

 private:
  void Read(int in) {
    char buffer[4096];
    std::string line;
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t written = 0; written < n;) {
        const ssize_t w = ::write(saved_, buffer + written, static_cast<size_t>(n - written));
        if (w <= 0) break;
        written += w;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          if (line.size() < 200) line.push_back(buffer[i]);
          continue;
        }
        ++lines_;
        std::lock_guard guard(mutex_);
        kept_.push_back(line);
        if (kept_.size() > kKept) kept_.pop_front();
        last_.push_back(std::move(line));
        line.clear();
        if (last_.size() > 20) last_.pop_front();
      }
    }
    ::close(in);
  }

  static constexpr size_t kKept = 20000;

  int saved_ = -1;
  std::atomic<long> lines_{0};
  mutable std::mutex mutex_;
  std::deque<std::string> last_;
  std::deque<std::string> kept_;
  std::thread reader_;
};

}  // namespace library_exports
