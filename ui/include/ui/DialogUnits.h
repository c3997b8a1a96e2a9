#pragma once
// Dialog units to pixels, as Windows maps them: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth
// of its height.
#include <QFont>
#include <QRect>
#include <QSize>

namespace ui {

QSize DialogBaseUnits(const QFont& font);
QRect MapDialogRect(const QFont& font, int x, int y, int cx, int cy);

}  // namespace ui
