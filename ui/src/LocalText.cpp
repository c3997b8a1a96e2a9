#include "ui/LocalText.h"

#include <QFile>

namespace ui {

QString FromLocal(std::string_view bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string ToLocal(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace ui
