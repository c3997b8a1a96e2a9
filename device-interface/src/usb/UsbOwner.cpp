/*
 * Tests and claims the shared owner slot with atomic operations alone, so both calls work without
 * a lock.
 */
#include "UsbOwner.h"

bool UsbOwnerAllows(const std::atomic<int>& owner, int type) {
  const int current = owner.load();
  return current == DRIVER_NONE || current == type;
}

bool ClaimUsbOwner(std::atomic<int>& owner, int type) {
  int expected = DRIVER_NONE;
  if (owner.compare_exchange_strong(expected, type)) return true;
  return expected == type;
}
