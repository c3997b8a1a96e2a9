#pragma once
// A byte ring between one producer and one consumer: `slots` positions, one of
// them always free, so it holds slots - 1 bytes. The two sides may run on two
// threads without a lock: each moves only its own index, and publishes it after
// the bytes (release) for the other side to read (acquire). Two producers, or
// two consumers, at once need a lock of their own; each side's working index is
// a plain variable, so the thread sanitizer reports a breach.
//
// Bytes that find the ring full are dropped and counted. The drops between two
// calls of EndOverflow are one overflow episode, which the owner reports once,
// with its count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class ByteRing {
 public:
  explicit ByteRing(size_t slots);
  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  size_t Capacity() const { return slots_ - 1; }

  // The producer's side.
  size_t Room() const;
  // Stores what fits, in order; returns how many of the bytes were dropped.
  size_t Put(const uint8_t* bytes, size_t count);

  // The consumer's side.
  // Copies up to n bytes out, oldest first; returns how many.
  size_t Take(uint8_t* destination, size_t n);
  // The bytes dropped since the last call (the episode that ends here); 0 when none.
  size_t EndOverflow() { return overflow_.exchange(0, std::memory_order_relaxed); }

  // Either side.
  size_t Count() const;
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Where the producer puts the next byte and where the consumer takes it.
  size_t In() const { return in_.load(std::memory_order_relaxed); }
  size_t Out() const { return out_.load(std::memory_order_relaxed); }

  // Empties the ring while neither side is at work; returns what EndOverflow would.
  size_t Clear();

 private:
  size_t Held(size_t in, size_t out) const { return in >= out ? in - out : in + slots_ - out; }

  const size_t slots_;
  const std::unique_ptr<uint8_t[]> bytes_;
  size_t head_ = 0;  // the producer's own
  size_t tail_ = 0;  // the consumer's own
  std::atomic<size_t> in_{0};   // head_, published
  std::atomic<size_t> out_{0};  // tail_, published
  std::atomic<size_t> overflow_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace platform
