/*
 * Shows Win32-style message boxes with QMessageBox and returns the id of the chosen button. The
 * public functions differ in how the text is decoded, code page 1253 or the local encoding, and in
 * whether a caption, parent and icon are supplied for the caller. They meet in Show, which hands
 * the call to a hook if one is set and otherwise runs the box.
 */
#include "ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "Internal.h"
#include "ui/Application.h"
#include "ui/CodePage1253.h"
#include "ui/LocalText.h"

namespace ui {
namespace {

struct ButtonSpec {
  int id;
  const char* text;
  QMessageBox::ButtonRole role;
};

std::vector<ButtonSpec> ButtonsOf(unsigned type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK", QMessageBox::AcceptRole}, {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
    case MB_YESNO: return {{IDYES, "&Yes", QMessageBox::YesRole}, {IDNO, "&No", QMessageBox::NoRole}};
    default: return {{IDOK, "OK", QMessageBox::AcceptRole}};
  }
}

QMessageBox::Icon IconOf(unsigned type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// The hook sees the text as the program gave it.
int Show(QWidget* parent, std::string_view text, const QString& shownText, std::string_view caption, unsigned type) {
  if (const auto& hook = hooks::MessageBoxHook()) return hook({std::string(caption), std::string(text), type});

  if (!parent) parent = QApplication::activeModalWidget();
  QMessageBox box(IconOf(type), FromCp1253(caption), shownText, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  const auto specs = ButtonsOf(type);
  std::vector<std::pair<QAbstractButton*, int>> buttons;
  for (const auto& spec : specs) buttons.emplace_back(box.addButton(QString::fromLatin1(spec.text), spec.role), spec.id);
  // ButtonsOf returns at least one entry, so front is valid; the first button, OK or Yes, is the
  // default.
  box.setDefaultButton(static_cast<QPushButton*>(buttons.front().first));
  // Esc answers Cancel where there is one, and OK in a box with OK alone.
  for (const auto& [button, id] : buttons) {
    // A Yes/No box gets no escape button here, which leaves Qt to pick the one with the No role.
    if (id == IDCANCEL || (buttons.size() == 1 && id == IDOK)) box.setEscapeButton(button);
  }
  box.exec();
  // With custom buttons the value of exec is not one of these ids, so the clicked button is looked
  // up among the pointers kept above.
  for (const auto& [button, id] : buttons) {
    if (box.clickedButton() == button) return id;
  }
  return IDCANCEL;
}

// Adds an icon only where the caller gave none: a bare MB_YESNO gains the question mark, while
// MB_YESNO with MB_ICONHAND stays as it is.
unsigned WithFrameworkIcon(unsigned type) {
  if ((type & MB_ICONMASK) == 0) {
    switch (type & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL: type |= MB_ICONEXCLAMATION; break;
      case MB_YESNO: type |= MB_ICONQUESTION; break;
      default: break;
    }
  }
  return type;
}

}  // namespace

int MessageBox(QWidget* parent, std::string_view text, std::string_view caption, unsigned type) {
  return Show(parent, text, FromCp1253(text), caption, type);
}

int MessageBoxLocal(QWidget* parent, std::string_view localText, std::string_view caption, unsigned type) {
  return Show(parent, localText, FromLocal(localText), caption, type);
}

int AfxMessageBox(std::string_view text, unsigned type) {
  return MessageBox(nullptr, text, AppTitle(), WithFrameworkIcon(type));
}

int AfxMessageBoxLocal(std::string_view localText, unsigned type) {
  return MessageBoxLocal(nullptr, localText, AppTitle(), WithFrameworkIcon(type));
}

}  // namespace ui
