#pragma once
// Local text: file paths, and texts that hold one, in the file system's
// encoding. It is shown as it is and never passes through code page 1253,
// which holds no "é" and would turn a path into one that does not exist.
#include <QString>
#include <string>
#include <string_view>

namespace ui {

QString FromLocal(std::string_view bytes);
std::string ToLocal(const QString& text);

// Position (from 1, in characters) of the first character that a path cannot
// hold as typed: a NUL, at which the system would end the path, or one the
// file system's encoding has no bytes for; 0 when there is none.
int FirstCharOutsideLocal(const QString& text);

}  // namespace ui
