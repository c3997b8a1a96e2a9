#include "UsbOwner.h"

#include "core/DllApp.h"

bool UsbOwnerAllows(const std::atomic<int>& owner, int type) {
  const int current = owner.load();
  return current == DRIVER_NONE || current == type;
}

bool ClaimUsbOwner(std::atomic<int>& owner, int type) {
  int expected = DRIVER_NONE;
  if (owner.compare_exchange_strong(expected, type)) return true;
  return expected == type;
}

bool UsbOwnerAllows(int type) { return UsbOwnerAllows(theApp.UsbOwner, type); }

bool ClaimUsbOwner(int type) { return ClaimUsbOwner(theApp.UsbOwner, type); }
