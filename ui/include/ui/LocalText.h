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

}  // namespace ui
