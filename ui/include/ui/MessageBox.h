#pragma once
#include <string_view>

#include "ui/Constants.h"

class QWidget;

namespace ui {

// A message box with the given button and icon flags; returns IDOK, IDCANCEL,
// IDYES, IDNO... Texts are code page 1253.
int MessageBox(QWidget* parent, std::string_view text, std::string_view caption, unsigned type);
// The same with local text (a text naming a file), shown as it is.
int MessageBoxLocal(QWidget* parent, std::string_view localText, std::string_view caption, unsigned type);

// The framework's message box: the application's name as caption; OK and
// OK/Cancel boxes without an icon get the exclamation icon, Yes/No boxes the
// question icon.
int AfxMessageBox(std::string_view text, unsigned type = MB_OK);
// The same for local text (a text naming a file), shown as it is.
int AfxMessageBoxLocal(std::string_view localText, unsigned type = MB_OK);

}  // namespace ui
