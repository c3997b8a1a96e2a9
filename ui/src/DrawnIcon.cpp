/*
 * Builds an icon by running one drawing callback at 16, 32 and 48 pixels, with unit 0.5, 1 and
 * 1.5.
 */
#include "ui/DrawnIcon.h"

#include <QPixmap>

namespace ui {

QIcon DrawnIcon(const std::function<void(QPainter& p, qreal unit)>& draw) {
  QIcon icon;
  for (int side : {16, 32, 48}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, side / 32.0);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace ui
