#include "SyncBulkTransfer.h"

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "support/Log.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Event handling that keeps failing this long after the wait began ends the wait.
constexpr milliseconds kEventFailureLimit{6000};
// A transfer is given up when it has not completed this long after its own time-out,
// and left to libusb when a cancellation has not completed it within the drain time.
constexpr milliseconds kCompletionGrace{6000};
constexpr milliseconds kCancelDrain{1000};
constexpr long kEventSliceUs = 100000;

// Depth of libusb event handling that this thread runs for a transfer's wait.
thread_local int tl_eventHandling = 0;

// Shared by the waiter and the completion callback; the one that comes last frees it.
struct TransferState {
  std::mutex mutex;
  int completed = 0;  // libusb's completion flag; written under mutex, read atomically
  bool abandoned = false;
};

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  auto* state = static_cast<TransferState*>(transfer->user_data);
  std::unique_lock lock(state->mutex);
  if (state->abandoned) {
    lock.unlock();
    libusb_free_transfer(transfer);  // frees its own buffer too
    delete state;
    return;
  }
  __atomic_store_n(&state->completed, 1, __ATOMIC_RELEASE);
}

bool Completed(TransferState* state) { return __atomic_load_n(&state->completed, __ATOMIC_ACQUIRE) != 0; }

int MapStatus(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return 0;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_CANCELLED:
      return LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
  }
  LogMessage("unrecognised status code %d", static_cast<int>(status));
  return LIBUSB_ERROR_OTHER;
}

void ClearSlot(const TransferSlot* slot) {
  if (slot == nullptr || slot->transfer == nullptr) return;
  if (slot->lock != nullptr) {
    std::lock_guard guard(*slot->lock);
    *slot->transfer = nullptr;
  } else {
    *slot->transfer = nullptr;
  }
}

// Hands the transfer to the slot and submits it, both under the slot's lock, while its
// handle is still current and nothing refuses it.
int Submit(libusb_transfer* transfer, const TransferSlot* slot) {
  if (slot == nullptr) return libusb_submit_transfer(transfer);
  std::unique_lock<platform::CriticalSection> guard;
  if (slot->lock != nullptr) guard = std::unique_lock(*slot->lock);
  if (slot->current != nullptr && *slot->current != transfer->dev_handle) return LIBUSB_ERROR_NO_DEVICE;
  if (slot->refused != nullptr && slot->refused->load()) return LIBUSB_ERROR_INTERRUPTED;
  if (slot->transfer != nullptr) *slot->transfer = transfer;
  const int submitted = libusb_submit_transfer(transfer);
  if (submitted < 0 && slot->transfer != nullptr) *slot->transfer = nullptr;
  return submitted;
}

}  // namespace

int SyncBulkTransfer(libusb_context* context, libusb_device_handle* handle, unsigned char endpoint,
                     unsigned char* buffer, int length, int* transferred, unsigned int timeoutMs,
                     const TransferSlot* slot) {
  if (transferred != nullptr) *transferred = 0;
  if (tl_eventHandling > 0) return LIBUSB_ERROR_BUSY;
  if (handle == nullptr || length < 0 || (buffer == nullptr && length > 0)) return LIBUSB_ERROR_INVALID_PARAM;

  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
  // The transfer's own buffer: one that libusb never completes cannot write into ours.
  auto* own = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(std::max(length, 1))));
  auto* state = new (std::nothrow) TransferState;
  if (own == nullptr || state == nullptr) {
    std::free(own);
    delete state;
    libusb_free_transfer(transfer);
    return LIBUSB_ERROR_NO_MEM;
  }
  const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
  if (!in && length > 0) std::memcpy(own, buffer, static_cast<size_t>(length));
  libusb_fill_bulk_transfer(transfer, handle, endpoint, own, length, OnTransferDone, state, timeoutMs);
  transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;

  const int submitted = Submit(transfer, slot);
  if (submitted < 0) {
    libusb_free_transfer(transfer);
    delete state;
    return submitted;
  }

  const Clock::time_point start = Clock::now();
  const Clock::time_point overdue = start + milliseconds(timeoutMs) + kCompletionGrace;
  bool givingUp = false;
  Clock::time_point drainEnd{};
  while (!Completed(state)) {
    timeval slice{0, kEventSliceUs};
    ++tl_eventHandling;
    const int r = libusb_handle_events_timeout_completed(context, &slice, &state->completed);
    --tl_eventHandling;
    const Clock::time_point now = Clock::now();
    if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) {
      LogMessage("libusb_handle_events failed: %s, cancelling transfer and retrying", libusb_error_name(r));
      libusb_cancel_transfer(transfer);
      if (now - start > kEventFailureLimit && !givingUp) {
        givingUp = true;
        drainEnd = now + kCancelDrain;
      }
    }
    if (!givingUp && now > overdue) {
      libusb_cancel_transfer(transfer);
      givingUp = true;
      drainEnd = now + kCancelDrain;
    }
    if (givingUp && now > drainEnd) break;
  }

  ClearSlot(slot);
  if (!Completed(state)) {
    std::unique_lock lock(state->mutex);
    if (!state->completed) {
      // Never completed: libusb keeps it, and the callback frees it if it ever comes.
      state->abandoned = true;
      return LIBUSB_ERROR_TIMEOUT;
    }
  }
  // The callback may still be leaving the state's lock.
  { std::lock_guard lock(state->mutex); }
  delete state;

  const int actual = std::clamp(transfer->actual_length, 0, length);
  if (in && actual > 0) std::memcpy(buffer, own, static_cast<size_t>(actual));
  if (transferred != nullptr) *transferred = actual;
  const int code = MapStatus(transfer->status);
  libusb_free_transfer(transfer);
  return code;
}
