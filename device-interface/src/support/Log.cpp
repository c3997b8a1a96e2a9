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
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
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

std::string LogText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x80-0x9F are controls too where a terminal takes 8-bit ones (0x9B starts a
    // control sequence); 0xA0 on are letters in code page 1253.
    if (byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte > 0x9F)) {
      out.push_back(c);
      continue;
    }
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}
