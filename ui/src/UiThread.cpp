#include "ui/UiThread.h"

#include <QCoreApplication>
#include <QThread>

namespace ui {

void PostToUiThread(std::function<void()> fn) {
  // The application object outlives every thread that posts.
  if (QCoreApplication* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool IsUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace ui
