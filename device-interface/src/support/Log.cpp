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

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes that begins at
// text[at], or 0 when none begins there (overlong forms and surrogates are none).
size_t Utf8SequenceAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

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
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F)
        escape(byte);
      else
        out.push_back(text[i]);
      ++i;
      continue;
    }
    if (const size_t length = Utf8SequenceAt(text, i)) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xC2 && second <= 0x9F) {
        escape(byte);
        escape(second);
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    if (byte <= 0x9F)
      escape(byte);
    else
      out.push_back(text[i]);
    ++i;
  }
  return out;
}
