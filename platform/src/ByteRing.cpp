/*
 * Passes bytes from one writer to one reader through a fixed ring without a lock. Put copies bytes
 * in, then publishes its position in in_; Take copies out, then publishes in out_, which frees the
 * room. Bytes that do not fit are counted as lost.
 */
#include "platform/ByteRing.h"

#include <algorithm>
#include <cstring>

namespace platform {

ByteRing::ByteRing(size_t slots) : slots_(std::max<size_t>(slots, 2)), bytes_(new uint8_t[slots_]()) {}

size_t ByteRing::Room() const { return Capacity() - Held(head_, out_.load(std::memory_order_acquire)); }

size_t ByteRing::Put(const uint8_t* bytes, size_t count) {
  const size_t stored = std::min(count, Room());
  for (size_t done = 0; done < stored;) {
    // A run stops at the array's end: with 8 slots, head_ 6 and 5 bytes, it copies 2, then 3 from
    // slot 0.
    const size_t run = std::min(stored - done, slots_ - head_);
    std::memcpy(bytes_.get() + head_, bytes + done, run);
    done += run;
    head_ = (head_ + run) % slots_;
  }
  in_.store(head_, std::memory_order_release);
  const size_t lost = count - stored;
  if (lost > 0) {
    overflow_.fetch_add(lost, std::memory_order_relaxed);
    dropped_.fetch_add(lost, std::memory_order_relaxed);
  }
  return lost;
}

size_t ByteRing::Take(uint8_t* destination, size_t n) {
  const size_t copy = std::min(n, Held(in_.load(std::memory_order_acquire), tail_));
  for (size_t done = 0; done < copy;) {
    const size_t run = std::min(copy - done, slots_ - tail_);
    std::memcpy(destination + done, bytes_.get() + tail_, run);
    done += run;
    tail_ = (tail_ + run) % slots_;
  }
  out_.store(tail_, std::memory_order_release);
  return copy;
}

size_t ByteRing::Count() const {
  return Held(in_.load(std::memory_order_acquire), out_.load(std::memory_order_acquire));
}

size_t ByteRing::Clear() {
  // Resets both sides' positions, so neither Put nor Take may run meanwhile.
  head_ = tail_ = 0;
  in_.store(0, std::memory_order_release);
  out_.store(0, std::memory_order_release);
  return EndOverflow();
}

}  // namespace platform
