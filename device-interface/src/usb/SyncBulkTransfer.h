// libusb's synchronous bulk transfer, built on its asynchronous one so that the caller
// can reach the transfer in flight (a close cancels it) and the wait is bounded.
#pragma once

#include <libusb.h>

#include <atomic>

#include "platform/CriticalSection.h"

// Where a caller keeps its in-flight transfer, so that a close can cancel it. The
// transfer is put there and submitted under `lock`, and only while `*current` is still
// the handle it was made for and `*refused` (when given) is false: a close or a reset
// that has already cancelled what it found is never missed.
struct TransferSlot {
  platform::CriticalSection* lock = nullptr;
  libusb_transfer** transfer = nullptr;
  libusb_device_handle* const* current = nullptr;
  const std::atomic<bool>* refused = nullptr;
};

// libusb's synchronous bulk transfer, with the in-flight transfer handed to the caller
// through the slot (when one is given) and a bounded wait. The transfer has its own
// buffer, so a transfer that libusb never completes can be left to it without touching
// the caller's memory. Event handling runs on the calling thread, on the handle's
// context. Returns 0 or a libusb error code; LIBUSB_ERROR_BUSY when called from within
// libusb's event handling on this thread, LIBUSB_ERROR_NO_DEVICE when the slot's handle
// has gone.
int SyncBulkTransfer(libusb_context* context, libusb_device_handle* handle, unsigned char endpoint,
                     unsigned char* buffer, int length, int* transferred, unsigned int timeoutMs,
                     const TransferSlot* slot = nullptr);
