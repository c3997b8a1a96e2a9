#pragma once
// The one sink for debug text, standing in for the debugger output.

#include <functional>
#include <string_view>

namespace platform {

// Writes one message with one write per sink, so that lines of different threads never
// mix. The sinks get a line feed appended when the text lacks one: syslog (LOG_DEBUG)
// always, and stderr as well when the environment variable ZEL_DEBUG_OUTPUT is set.
// While a hook is installed, the hook receives the exact text instead of the sinks.
// An empty text writes nothing to the sinks.
void DebugOutput(std::string_view text);

// Tests capture every message with a hook; calls into the hook are serialised, so the
// hook needs no lock of its own (it must not call DebugOutput itself). Null restores
// the sinks.
using DebugHook = std::function<void(std::string_view)>;
void SetDebugOutputHook(DebugHook hook);

}  // namespace platform
