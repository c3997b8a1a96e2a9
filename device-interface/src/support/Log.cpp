#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/SystemError.h"
#include "platform/Utf8.h"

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

// Escaped: bytes below 0x20, 0x7F, and the C1 controls, which a terminal of 8-bit controls
// obeys (0x9B starts a control sequence), as single bytes 0x80-0x9F or as UTF-8 (C2 80 to
// C2 9F). Any other well-formed UTF-8 sequence stays whole, so that names from the network
// read right, and so do other bytes from 0xA0 on: the device's text in code page 1253.
// That text is UTF-8 only by chance, where a letter of 0xC2-0xF4 stands before one to
// three bytes of 0x80-0xBF (1253 punctuation, symbols, accented capitals), as in "Γ‘":
// those bytes stay unchanged too, so a 1253 reader sees the right text (a UTF-8 reader a
// Latin letter), unless they spell a C1 control, whose two bytes are escaped.
std::string LogText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  };
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view from = rest;
    char32_t c = 0;
    if (!platform::NextUtf8Char(rest, c)) {
      // A byte outside UTF-8: 0x80-0x9F a C1 control, from 0xA0 on a 1253 letter.
      c = static_cast<unsigned char>(rest.front());
      rest.remove_prefix(1);
    }
    const std::string_view character = from.substr(0, from.size() - rest.size());
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      for (const char byte : character) escape(static_cast<unsigned char>(byte));
    } else {
      out.append(character);
    }
  }
  return out;
}
