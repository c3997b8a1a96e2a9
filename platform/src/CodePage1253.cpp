#include "platform/CodePage1253.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/Utf8.h"

namespace platform {
namespace {

// Bytes 0x80..0xFF; 0 marks a byte the code page leaves undefined.
constexpr std::array<char16_t, 128> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0,      0x2030, 0,      0x2039, 0,      0,      0,      0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0,      0x2122, 0,      0x203A, 0,      0,      0,      0,       // 98
    0x00A0, 0x0385, 0x0386, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0,      0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x2015,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x0384, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F,  // B8
    0x0390, 0x0391, 0x0392, 0x0393, 0x0394, 0x0395, 0x0396, 0x0397,  // C0
    0x0398, 0x0399, 0x039A, 0x039B, 0x039C, 0x039D, 0x039E, 0x039F,  // C8
    0x03A0, 0x03A1, 0,      0x03A3, 0x03A4, 0x03A5, 0x03A6, 0x03A7,  // D0
    0x03A8, 0x03A9, 0x03AA, 0x03AB, 0x03AC, 0x03AD, 0x03AE, 0x03AF,  // D8
    0x03B0, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7,  // E0
    0x03B8, 0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF,  // E8
    0x03C0, 0x03C1, 0x03C2, 0x03C3, 0x03C4, 0x03C5, 0x03C6, 0x03C7,  // F0
    0x03C8, 0x03C9, 0x03CA, 0x03CB, 0x03CC, 0x03CD, 0x03CE, 0,       // F8
};

// The characters of bytes 0x80..0xFF, sorted, with their bytes.
using Reverse = std::array<std::pair<char16_t, unsigned char>, 128>;
const Reverse& ReverseTable() {
  static const Reverse table = [] {
    Reverse t{};
    for (int b = 0x80; b <= 0xFF; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      t[byte - 0x80] = {Cp1253Char(byte), byte};
    }
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

}  // namespace

char16_t Cp1253Char(unsigned char byte) {
  if (byte < 0x80) return byte;
  const char16_t c = kHigh[byte - 0x80];
  // None of those code points is the character of another byte.
  return c != 0 ? c : char16_t(byte);
}

bool Cp1253Defines(unsigned char byte) { return byte < 0x80 || kHigh[byte - 0x80] != 0; }

bool Cp1253Byte(char32_t c, unsigned char& byte) {
  if (c < 0x80) {
    byte = static_cast<unsigned char>(c);
    return true;
  }
  if (c > 0xFFFF) return false;
  const Reverse& table = ReverseTable();
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const auto& entry, char32_t value) { return entry.first < value; });
  if (it == table.end() || it->first != c) return false;
  byte = it->second;
  return true;
}

bool Utf8ToCp1253(std::string_view utf8, std::string& bytes) {
  bytes.clear();
  // Never more bytes than UTF-8 ones: no reallocation leaves a copy behind.
  bytes.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t c = 0;
    unsigned char byte = 0;
    if (!NextUtf8Char(utf8, c) || !Cp1253Byte(c, byte) || !Cp1253Defines(byte)) return false;
    bytes.push_back(static_cast<char>(byte));
  }
  return true;
}

}  // namespace platform
