#include "LibraryCalls.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/NeverDestroyed.h"

namespace {

struct Calls {
  std::mutex mutex;
  std::condition_variable left;
  size_t underWay = 0;
  bool refused = false;
};

// Never destroyed: a call may still leave after the library's other objects are gone.
Calls& State() {
  static platform::NeverDestroyed<Calls> calls;
  return calls.Get();
}

bool Enter() {
  Calls& calls = State();
  std::lock_guard lock(calls.mutex);
  if (calls.refused) return false;
  ++calls.underWay;
  return true;
}

}  // namespace

LibraryCall::LibraryCall() : entered_(Enter()) {}

LibraryCall::~LibraryCall() {
  if (!entered_) return;
  Calls& calls = State();
  std::lock_guard lock(calls.mutex);
  // Under the lock: the unload goes on only once this call has let go of it.
  if (--calls.underWay == 0) calls.left.notify_all();
}

void RefuseLibraryCalls() {
  Calls& calls = State();
  std::lock_guard lock(calls.mutex);
  calls.refused = true;
}

bool WaitForLibraryCalls(std::chrono::milliseconds limit) {
  Calls& calls = State();
  std::unique_lock lock(calls.mutex);
  return calls.left.wait_for(lock, limit, [&] { return calls.underWay == 0; });
}
