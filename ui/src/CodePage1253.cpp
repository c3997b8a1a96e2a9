/*
 * Converts text between code page 1253 bytes and QString, one unit at a time through the
 * platform's table, and finds the first character the code page cannot hold.
 */
#include "ui/CodePage1253.h"

#include "platform/CodePage1253.h"

namespace ui {

QString FromCp1253(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (char b : bytes) text.append(QChar(platform::Cp1253Char(static_cast<unsigned char>(b))));
  return text;
}

std::string ToCp1253(const QString& text, bool* lossless) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  bool exact = true;
  for (QChar qc : text) {
    unsigned char byte = 0;
    if (platform::Cp1253Byte(qc.unicode(), byte)) {
      bytes.push_back(static_cast<char>(byte));
    } else {
      // Each unit yields one byte, known or not, so the result is as long as the text.
      bytes.push_back('?');
      exact = false;
    }
  }
  if (lossless) *lossless = exact;
  return bytes;
}

int FirstCharOutsideCp1253(const QString& text) {
  int position = 0;
  bool pairOpen = false;
  for (QChar qc : text) {
    // The second half of a surrogate pair is no character of its own.
    const bool secondHalf = pairOpen && qc.isLowSurrogate();
    pairOpen = qc.isHighSurrogate();
    if (secondHalf) continue;
    ++position;
    unsigned char byte = 0;
    // Stricter than ToCp1253, which accepts a byte the code page leaves undefined as long as the
    // table maps to it.
    if (!platform::Cp1253Byte(qc.unicode(), byte) || !platform::Cp1253Defines(byte)) return position;
  }
  return 0;
}

}  // namespace ui
