#pragma once
// Timed lock guard: tries to take a critical section for a bounded time and remembers
// whether it got it. The caller reads `locked` to decide whether to go on without it.

#include <cstdint>

#include "platform/CriticalSection.h"

class CGuard {
 public:
  // The first attempt is always made, even with a time-out of 0. A null section is
  // never locked.
  CGuard(platform::CriticalSection* section, uint32_t timeoutMs);
  // Leaves the section only when this guard holds it.
  virtual ~CGuard();
  CGuard(const CGuard&) = delete;
  CGuard& operator=(const CGuard&) = delete;

  bool locked;
  uint32_t timeoutMs;
  platform::CriticalSection* section;
};
