/*
 * Converts between QString and the system's file-name encoding as QFile applies it, and finds the
 * first character that encoding cannot carry.
 */
#include "ui/LocalText.h"

#include <QFile>

namespace ui {

QString FromLocal(std::string_view bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string ToLocal(const QString& text) { return QFile::encodeName(text).toStdString(); }

// Gives a position counted from 1, with a surrogate pair as one character, or 0 when the whole
// text fits.
int FirstCharOutsideLocal(const QString& text) {
  int position = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    ++position;
    const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const QString character = text.mid(i, pair ? 2 : 1);
    if (pair) ++i;
    // The encoder would put a stand-in for what it cannot hold.
    if (character[0].isNull() || QFile::decodeName(QFile::encodeName(character)) != character) return position;
  }
  return 0;
}

}  // namespace ui
