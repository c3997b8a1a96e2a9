// Load and unload entry: marks in the log where the library came and went.

#include <ctime>

#include "core/DllApp.h"
#include "support/Log.h"

namespace {

class LibraryEntry {
 public:
  LibraryEntry() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    LogMessage("\n\n=== Driver Init %04d-%02d-%02d %02d:%02d:%02d ================", local.tm_year + 1900,
               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
  ~LibraryEntry() {
    theApp.Dispose();
  }
  LibraryEntry(const LibraryEntry&) = delete;
  LibraryEntry& operator=(const LibraryEntry&) = delete;
};

// Default priority: built after the library state (theApp, g_requestLocks), torn down before it.
const LibraryEntry entry;

}  // namespace
