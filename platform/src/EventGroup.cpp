/*
 * Keeps a set of event bits behind one mutex and lets threads wait until one in their mask is set.
 * Bits outside the manual-reset mask are cleared by the wait that takes them.
 */
#include "platform/EventGroup.h"

#include <bit>

namespace platform {

EventGroup::EventGroup(uint32_t manualResetMask) : manualResetMask_(manualResetMask) {}

void EventGroup::Set(uint32_t bits) {
  // Notified under the lock: a waiter woken by this may end the group's owner at once.
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ |= bits;
  changed_.notify_all();
}

void EventGroup::Reset(uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ &= ~bits;
}

bool EventGroup::IsSet(uint32_t bit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bit != 0 && (signalled_ & bit) == bit;
}

// Reads and clears without locking, so the caller must hold mutex_, as WaitAny does. With bits 2
// and 5 ready, it returns 2 and leaves 5 set.
int EventGroup::TakeLowest(uint32_t mask) {
  const uint32_t ready = signalled_ & mask;
  if (ready == 0) return -1;
  const int index = std::countr_zero(ready);
  const uint32_t bit = 1u << index;
  if ((manualResetMask_ & bit) == 0) signalled_ &= ~bit;
  return index;
}

int EventGroup::WaitAny(uint32_t mask, std::chrono::milliseconds timeout) {
  if (mask == 0) return -1;
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative timeout waits without limit; zero only tests the current bits.
  if (timeout < std::chrono::milliseconds::zero()) {
    changed_.wait(lock, [&] { return (signalled_ & mask) != 0; });
  } else if (!changed_.wait_for(lock, timeout, [&] { return (signalled_ & mask) != 0; })) {
    return -1;
  }
  return TakeLowest(mask);
}

}  // namespace platform
