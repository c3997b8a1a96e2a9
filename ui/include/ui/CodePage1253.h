#pragma once
// Text inside the programs is single-byte code page 1253 (Greek), as the
// devices speak it. Only at the Qt boundary is it turned into Unicode.
#include <QString>
#include <string>
#include <string_view>

namespace ui {

// Every byte has a character: the bytes that code page 1253 leaves undefined
// map to U+0080 + (byte - 0x80), so bytes survive a round trip unchanged.
QString FromCp1253(std::string_view bytes);

// Characters outside code page 1253 become '?'; lossless (when given) tells
// whether every character had a byte.
std::string ToCp1253(const QString& text, bool* lossless = nullptr);

// Position (from 1, in characters) of the first character that code page 1253
// does not define: one it has no byte for, or the stand-in of a byte it leaves
// undefined; 0 when there is none. Typed text must hold none of them.
int FirstCharOutsideCp1253(const QString& text);

}  // namespace ui
