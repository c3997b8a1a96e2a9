#pragma once
// An icon drawn in code at the sizes a window system asks for.

#include <QIcon>
#include <QPainter>

#include <functional>

namespace ui {

// Calls draw once per size (16, 32 and 48 pixels) on a transparent,
// antialiased pixmap; unit is one pixel of a 32-pixel design.
QIcon DrawnIcon(const std::function<void(QPainter& p, qreal unit)>& draw);

}  // namespace ui
