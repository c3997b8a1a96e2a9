#pragma once
// Recursive lock with timed acquisition; the owner thread may enter it again.
// Built on a plain mutex and a condition variable, so that the sanitizers see every hand-over.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  bool TryEnter();
  // One attempt is always made, even with a time-out of zero.
  bool TryEnterFor(std::chrono::milliseconds timeout);
  // Only by the owner, once for every successful enter.
  void Leave();

  // Lockable, so that std::scoped_lock and std::unique_lock work on it.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  unsigned depth_ = 0;
};

}  // namespace platform
