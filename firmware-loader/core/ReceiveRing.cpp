/*
 * Passes bytes from a reader to a consumer through a circular buffer under one lock, with Put
 * waking whoever sleeps in WaitForCount.
 */
#include "ReceiveRing.h"

#include <algorithm>

void ReceiveRing::Put(const uint8_t* bytes, size_t count) {
  {
    std::lock_guard lock(lock_);
    for (size_t i = 0; i < count; ++i) {
      // One slot stays empty so that equal indices mean empty: with tail_ 0 and head_ 1023, next
      // is 0 and the ring is full.
      const int next = (head_ + 1) % kSize;
      if (next == tail_) break;  // full: the rest is lost
      bytes_[head_] = bytes[i];
      head_ = next;
    }
  }
  filled_.notify_all();
}

int ReceiveRing::Count() const {
  std::lock_guard lock(lock_);
  return CountLocked();
}

int ReceiveRing::Take(uint8_t* destination, int n) {
  std::lock_guard lock(lock_);
  const int copy = std::min(CountLocked(), std::max(n, 0));
  for (int i = 0; i < copy; ++i) {
    destination[i] = bytes_[tail_];
    tail_ = (tail_ + 1) % kSize;
  }
  return copy;
}

bool ReceiveRing::WaitForCount(int count, Clock::time_point deadline) {
  std::unique_lock lock(lock_);
  return filled_.wait_until(lock, deadline, [&] { return CountLocked() >= count; });
}
