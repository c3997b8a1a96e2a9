// Load and unload entry: marks in the log where the library came and went, and at the
// unload ends everything the library runs before its state goes.

#include <chrono>
#include <ctime>

#include "LibraryCalls.h"
#include "core/DllApp.h"
#include "support/Log.h"

namespace {

// The calls under way end once the drivers are gone, most at once and a request on the
// serial line within its try to open the port; one still inside after this is stuck on
// something else, and the unload goes on rather than hang.
constexpr std::chrono::milliseconds kCallsLeave{2000};

class LibraryEntry {
 public:
  LibraryEntry() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    LogMessage("\n\n=== Driver Init %04d-%02d-%02d %02d:%02d:%02d ================", local.tm_year + 1900,
               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
  // Runs at dlclose and at exit, before the library state it uses is torn down. Nothing
  // here waits for a name lookup: a lookup given up runs on in the name-lookup library,
  // which is never unloaded and which neither an unload nor the exit waits for.
  ~LibraryEntry() {
    RefuseLibraryCalls();
    // First, so that the serial line and the USB device are free whatever follows. It also
    // ends what the calls under way wait on: a device, a reply, a connect, a name.
    theApp.Shutdown();
    WaitForLibraryCalls(kCallsLeave);
  }
  LibraryEntry(const LibraryEntry&) = delete;
  LibraryEntry& operator=(const LibraryEntry&) = delete;
};

// Default priority: built after the library state (theApp, g_requestLocks), torn down before it.
const LibraryEntry entry;

}  // namespace
