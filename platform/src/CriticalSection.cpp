#include "platform/CriticalSection.h"

#include <cassert>

namespace platform {

void CriticalSection::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::unique_lock<std::mutex> lock(state_);
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return;
    }
    released_.wait(lock, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
  }
  held_.lock();
}

bool CriticalSection::TryEnter() { return TryEnterFor(std::chrono::milliseconds::zero()); }

bool CriticalSection::TryEnterFor(std::chrono::milliseconds timeout) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::unique_lock<std::mutex> lock(state_);
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return true;
    }
    if (depth_ > 0) {
      if (timeout <= std::chrono::milliseconds::zero()) return false;
      if (!released_.wait_for(lock, timeout, [this] { return depth_ == 0; })) return false;
    }
    owner_ = self;
    depth_ = 1;
  }
  held_.lock();
  return true;
}

void CriticalSection::Leave() {
  {
    std::lock_guard<std::mutex> lock(state_);
    const bool owned = depth_ > 0 && owner_ == std::this_thread::get_id();
    assert(owned && "CriticalSection left by a thread that does not hold it");
    if (!owned) return;
    if (depth_ > 1) {
      --depth_;
      return;
    }
  }
  // Still the owner: nobody else can take held_ before ownership is given up below.
  held_.unlock();
  std::lock_guard<std::mutex> lock(state_);
  depth_ = 0;
  owner_ = std::thread::id();
  // Every waiter re-checks; a timed-out waiter cannot swallow the wake-up of another.
  // Notified under the lock: the thread that takes the section next may destroy it as
  // soon as it is free, as it may with a plain mutex.
  released_.notify_all();
}

}  // namespace platform
