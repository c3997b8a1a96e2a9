/*
 * Enters the section within the time-out or goes on without it, and leaves only what it entered.
 */
#include "CGuard.h"

#include <chrono>

CGuard::CGuard(platform::CriticalSection* section_, uint32_t timeoutMs_)
    : locked(false), timeoutMs(timeoutMs_), section(section_) {
  if (section == nullptr) return;
  locked = section->TryEnterFor(std::chrono::milliseconds(timeoutMs));
}

CGuard::~CGuard() {
  if (locked) section->Leave();
}
