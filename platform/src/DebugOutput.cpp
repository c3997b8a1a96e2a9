#include "platform/DebugOutput.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/NeverDestroyed.h"

namespace platform {
namespace {

struct HookState {
  std::mutex mutex;
  DebugHook hook;
  // A long message may take several writes; they must not interleave with another's.
  std::mutex sinkMutex;
};

// Never destroyed: the library logs from its unload entry, after static objects of
// other translation units may already be gone.
HookState& State() {
  static NeverDestroyed<HookState> state;
  return state.Get();
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace

void DebugOutput(std::string_view text) {
  HookState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.hook) {
      state.hook(text);
      return;
    }
  }
  if (text.empty()) return;

  std::string line(text);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(state.sinkMutex);
  syslog(LOG_DEBUG, "%s", line.c_str());
  if (std::getenv("ZEL_DEBUG_OUTPUT") != nullptr) {
    WriteAll(STDERR_FILENO, line.data(), line.size());
  }
}

void SetDebugOutputHook(DebugHook hook) {
  HookState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.hook = std::move(hook);
}

}  // namespace platform
