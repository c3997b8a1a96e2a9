/*
 * Formats printf-style messages and system error texts and passes them to the platform's debug
 * output, whatever their length.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/SystemError.h"

void LogMessage(const char* format, ...) {
  if (format == nullptr) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy, ended on each way out.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // A length of 511 still fits with its terminator; from 512 on the text is formatted again into a
  // string of the exact size.
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    platform::DebugOutput(std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(length));
  platform::DebugOutput(text);
}

void LogWin32Error(const char* function, int code) {
  const std::string text = platform::SystemErrorText(code);
  if (text.empty()) return;
  LogMessage("%s failed with error (%d) %s\n", function != nullptr ? function : "NULL function", code,
             text.c_str());
}
