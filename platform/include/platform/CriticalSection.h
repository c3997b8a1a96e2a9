#pragma once
// Recursive lock with timed acquisition; the owner thread may enter it again.
// The owner holds a real mutex for as long as it is inside, so that the thread
// sanitizer sees who holds what and checks the order in which sections are taken.
// Ownership itself is handed over under a second mutex with a condition variable,
// so that a timed entry waits on the steady clock.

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
  // Only by the owner, once for every successful enter. A leave by any other thread is a
  // fault of its caller: it fails an assertion in debug builds and is ignored otherwise.
  void Leave();

  // Lockable, so that std::scoped_lock and std::unique_lock work on it.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  // Locked by the owner from its first enter to its last leave. Never contended:
  // ownership is settled under state_ before it is taken and given up after it is left.
  std::mutex held_;
  std::mutex state_;
  std::condition_variable released_;
  // Guarded by state_.
  std::thread::id owner_;
  unsigned depth_ = 0;
};

}  // namespace platform
