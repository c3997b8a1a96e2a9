#pragma once
// The exports' calls under way, so that the library's unload lets them leave before the
// state they use is torn down. A call that comes once the unload has begun is refused.

#include <chrono>

class LibraryCall {
 public:
  LibraryCall();
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

  // False: the library is being unloaded; the export returns its failure at once.
  explicit operator bool() const { return entered_; }

 private:
  const bool entered_;
};

// The unload's first step: refuses every call from now on.
void RefuseLibraryCalls();
// Waits up to limit for the calls under way to leave, and for the threads that left a
// call or were refused one to be out of the library's code; true when all are.
bool WaitForLibraryCalls(std::chrono::milliseconds limit);
