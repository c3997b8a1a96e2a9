/*
 * Converts dialog units to pixels: a horizontal unit is a quarter of the font's average letter
 * width, a vertical one an eighth of its height.
 */
#include "ui/DialogUnits.h"

#include <QFontMetrics>

namespace ui {
namespace {

// Rounded a * b / c for the small non-negative values of a layout.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

}  // namespace

QSize DialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(alphabet / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const QFont& font, int x, int y, int cx, int cy) {
  const QSize base = DialogBaseUnits(font);
  const int left = MulDiv(x, base.width(), 4);
  const int top = MulDiv(y, base.height(), 8);
  // Edges are rounded, not sizes, so neighbours meet: at base width 7, x=2 with cx=1 spans 4 to 5,
  // where x=3 starts.
  const int right = MulDiv(x + cx, base.width(), 4);
  const int bottom = MulDiv(y + cy, base.height(), 8);
  return {left, top, right - left, bottom - top};
}

}  // namespace ui
