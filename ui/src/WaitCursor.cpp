/*
 * Nests wait cursors on Qt's override stack; the depth count turns an unmatched end into a no-op.
 */
#include "ui/WaitCursor.h"

#include <QApplication>

namespace ui {
namespace {
int g_depth = 0;  // user-interface thread only
}

void BeginWaitCursor() {
  ++g_depth;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void EndWaitCursor() {
  if (g_depth == 0) return;
  --g_depth;
  QApplication::restoreOverrideCursor();
}

int WaitCursorDepth() { return g_depth; }

}  // namespace ui
