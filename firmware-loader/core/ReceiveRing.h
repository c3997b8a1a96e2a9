#pragma once
// The receive ring between a line's reader and its one consumer: 1024 slots,
// 1023 bytes at most; a byte that finds it full is dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

class ReceiveRing {
 public:
  static constexpr int kSize = 1024;
  using Clock = std::chrono::steady_clock;

  void Put(const uint8_t* bytes, size_t count);
  int Count() const;
  // Copies min(n, Count()) bytes out, oldest first; returns how many.
  int Take(uint8_t* destination, int n);
  // Until the ring holds `count` bytes; false when the deadline passes first.
  bool WaitForCount(int count, Clock::time_point deadline);

 private:
  int CountLocked() const { return head_ >= tail_ ? head_ - tail_ : head_ - tail_ + kSize; }

  mutable std::mutex lock_;
  std::condition_variable filled_;
  int head_ = 0;  // next free slot; moved by Put
  int tail_ = 0;  // next unread byte; moved by Take
  uint8_t bytes_[kSize] = {};
};
