#pragma once
// Recursive lock with timed acquisition; the owner thread may enter it again.

#include <chrono>
#include <mutex>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  // One attempt is always made, even with a time-out of zero.
  bool TryEnterFor(std::chrono::milliseconds timeout) {
    if (timeout <= std::chrono::milliseconds::zero()) return mutex_.try_lock();
    return mutex_.try_lock_for(timeout);
  }
  void Leave() { mutex_.unlock(); }

  // Lockable, so that std::scoped_lock and std::unique_lock work on it.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_timed_mutex mutex_;
};

}  // namespace platform
