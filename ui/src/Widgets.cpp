/*
 * Small Qt input and display widgets. The address field lets its validator police only the shape
 * of the text while typing; the numeric range is checked when the address is read. The path label
 * keeps the full path and derives the visible text from it again on each resize.
 */
#include <QFontMetrics>
#include <QLocale>
#include <QRegularExpression>
#include <QValidator>

#include "Internal.h"

namespace ui {

namespace {

// Up to four octets of up to three digits with dots between them. Blanks
// around the text are dropped rather than refused: an address pasted with a
// space would otherwise leave the field empty.
class OctetsValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override {
    static const QRegularExpression kOctets(QRegularExpression::anchoredPattern(R"(\d{0,3}(\.\d{0,3}){0,3})"));
    const QString trimmed = input.trimmed();
    if (trimmed != input) {
      qsizetype lead = 0;
      while (lead < input.size() && input[lead].isSpace()) ++lead;
      // Moves the caret left by the blanks removed before it: with two leading blanks, position 4
      // becomes 2.
      pos = static_cast<int>(qBound<qsizetype>(0, pos - qMin<qsizetype>(pos, lead), trimmed.size()));
      input = trimmed;
    }
    // Unfinished text such as "10." is Acceptable too, and so is 999.
    return kOctets.match(input).hasMatch() ? Acceptable : Invalid;
  }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent) { setValidator(new OctetsValidator(this)); }

void IpAddressEdit::SetAddress(uint32_t address) {
  setText(QString("%1.%2.%3.%4").arg(address >> 24).arg((address >> 16) & 0xFF).arg((address >> 8) & 0xFF).arg(address & 0xFF));
}

int IpAddressEdit::GetAddress(uint32_t& address, std::string* badField) const {
  address = 0;
  const QStringList fields = text().split('.');
  int filled = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned octet = 0;
    if (i < fields.size() && !fields[i].isEmpty()) {
      bool number = false;
      octet = fields[i].toUInt(&number);
      if (!number || octet > 255) {
        if (badField && badField->empty()) *badField = fields[i].toStdString();
        octet = 255;
      }
      ++filled;
    }
    address = (address << 8) | octet;
  }
  return filled;
}

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {
  // Keeps markup-like characters in a path from being rendered as rich text.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignTop | Qt::AlignLeft);
  setWordWrap(false);
}

void PathLabel::SetPath(const QString& path) {
  m_path = path;
  setToolTip(path);
  Elide();
}

void PathLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void PathLabel::Elide() {
  const QFontMetrics metrics = fontMetrics();
  const int width = contentsRect().width();
  QString shown = m_path;
  if (metrics.horizontalAdvance(m_path) > width) {
    // The file name is what tells one image from another: the folders give
    // way first, from their middle.
    const qsizetype slash = m_path.lastIndexOf('/');
    // The name keeps its leading slash. Without a slash, or with one only at the start, it stays
    // empty and the whole path is elided.
    const QString name = slash > 0 ? m_path.mid(slash) : QString();
    const int room = width - metrics.horizontalAdvance(name) - 1;
    // Folders need more than four ellipsis widths to be worth showing separately.
    if (!name.isEmpty() && room > 4 * metrics.horizontalAdvance(QChar(0x2026))) {
      shown = metrics.elidedText(m_path.left(slash), Qt::ElideMiddle, room) + name;
    } else {
      shown = metrics.elidedText(m_path, Qt::ElideMiddle, width);
    }
  }
  setText(shown);
}

DatePicker::DatePicker(QWidget* parent) : QDateEdit(QDate::currentDate(), parent) {
  setCalendarPopup(true);
  setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
}

}  // namespace ui
