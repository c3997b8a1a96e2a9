#pragma once
// A set of up to 32 events under one lock: bit i is event i. Events whose bits are in
// the manual-reset mask stay signalled until reset; the others are consumed by the one
// waiter that takes them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class EventGroup {
 public:
  explicit EventGroup(uint32_t manualResetMask = 0);
  EventGroup(const EventGroup&) = delete;
  EventGroup& operator=(const EventGroup&) = delete;

  // bits are masks (1u << i).
  void Set(uint32_t bits);
  void Reset(uint32_t bits);
  // True when every bit of the mask is signalled; consumes nothing.
  bool IsSet(uint32_t bit) const;

  static constexpr std::chrono::milliseconds kInfinite{-1};

  // Index of the lowest signalled bit within mask (an auto-reset bit is consumed), or -1
  // on time-out. A negative time-out waits without limit; zero only looks. An empty mask
  // returns -1 at once.
  int WaitAny(uint32_t mask, std::chrono::milliseconds timeout);
  // WaitAny for one bit: true when it was signalled in time.
  bool Wait(uint32_t bit, std::chrono::milliseconds timeout) { return WaitAny(bit, timeout) >= 0; }

 private:
  int TakeLowest(uint32_t mask);  // caller holds mutex_

  const uint32_t manualResetMask_;
  uint32_t signalled_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace platform
