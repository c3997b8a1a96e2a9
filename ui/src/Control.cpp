/*
 * Reads and changes the Qt widget behind a Control, choosing what to do by the widget's type at
 * run time; a missing widget or one of another type gives an empty or neutral result. Text passes
 * through SetTextOf and TextOf. SetTextOf also leaves a copy of the program's text on the widget,
 * and TextTyped compares it with what is shown to tell the user's input from the program's. List
 * calls read the items afresh from the combo box, so no second copy has to be kept in step.
 */
#include "ui/Control.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>

#include "Internal.h"
#include "ui/CodePage1253.h"
#include "ui/LocalText.h"

// Calls from the program change controls without sending notifications: a
// notification always means the user did something.

namespace ui {
namespace {

// Expects items already in order. Equal texts go after those present: "b" into "a", "B", "c" gets
// position 2.
int SortedPosition(const QStringList& items, const QString& text) {
  int i = 0;
  while (i < items.size() && QString::compare(items[i], text, Qt::CaseInsensitive) <= 0) ++i;
  return i;
}

// Empty for a null widget or one that is no combo box, so the list methods need no check of their
// own.
QStringList ItemsOf(QWidget* w) {
  QStringList items;
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  }
  return items;
}

bool IsSorted(QWidget* w) { return w->property("zel_sort").toBool(); }

// The text the program last put into a control, kept beside it.
constexpr char kProgramText[] = "zel_program_text";

QString TextOf(QWidget* w) {
  QString text;
  // Tested before QLabel, so that a path label gives its whole path and not a shortened one.
  if (auto* path = dynamic_cast<PathLabel*>(w)) {
    text = path->Path();
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    text = label->text();
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    text = edit->text();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
    text = plain->toPlainText();
    // Callers see CR LF line ends, while the widget keeps bare line feeds; SetTextOf turns them
    // back.
    text.replace('\n', "\r\n");
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    text = combo->currentText();
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    text = button->text();
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    text = group->title();
  } else if (auto* date = qobject_cast<QDateEdit*>(w)) {
    text = date->text();
  }
  return text;
}

void SetTextOf(QWidget* w, const QString& text) {
  const QSignalBlocker quiet(w);
  w->setProperty(kProgramText, text);
  if (auto* path = dynamic_cast<PathLabel*>(w)) {
    path->SetPath(text);
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    if (label->text() != text) label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(text);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
    QString t = text;
    t.replace("\r\n", "\n");
    plain->setPlainText(t);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    if (combo->isEditable()) {
      // Deselect first: doing so clears the edit field and would wipe text set before it. A list
      // without an edit field ignores the text.
      combo->setCurrentIndex(-1);
      combo->setEditText(text);
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    group->setTitle(text);
  }
}

}  // namespace

// Characters the code page lacks come back as '?'; TryGetWindowText refuses them instead.
std::string Control::GetWindowText() const { return m_widget ? ToCp1253(TextOf(m_widget)) : std::string(); }

bool Control::TryGetWindowText(std::string& text, int& badChar) const {
  QString shown = m_widget ? TextOf(m_widget) : QString();
  badChar = 0;
  // What the program put there and the user left as it was (a device's text)
  // goes back byte for byte, bytes the code page leaves undefined included.
  if (TextTyped()) {
    // "α" + U+0301 and U+1F71 look as 1253's "ά" does, and compose to it.
    shown = shown.normalized(QString::NormalizationForm_C);
    // The position counts composed characters: after "α" + U+0301, a bad character is number 2,
    // not 3.
    badChar = FirstCharOutsideCp1253(shown);
  }
  // The caller's text is left untouched on failure.
  if (badChar != 0) return false;
  text = ToCp1253(shown);
  return true;
}

bool Control::TextTyped() const {
  if (!m_widget) return false;
  const QVariant given = m_widget->property(kProgramText);
  // A widget that never got text through SetTextOf counts as typed. Typing the same text again
  // does not.
  return !given.isValid() || given.toString() != TextOf(m_widget);
}

void Control::SetWindowText(std::string_view bytes) {
  if (m_widget) SetTextOf(m_widget, FromCp1253(bytes));
}

std::string Control::GetLocalText() const { return m_widget ? ToLocal(TextOf(m_widget)) : std::string(); }

bool Control::TryGetLocalText(std::string& text, int& badChar) const {
  const QString shown = m_widget ? TextOf(m_widget) : QString();
  // Unlike TryGetWindowText, this checks untouched text too and composes nothing, since a composed
  // path could name another file.
  badChar = FirstCharOutsideLocal(shown);
  if (badChar != 0) return false;
  text = ToLocal(shown);
  return true;
}

void Control::SetLocalText(std::string_view bytes) {
  if (m_widget) SetTextOf(m_widget, FromLocal(bytes));
}

void Control::EnableWindow(bool enable) {
  if (m_widget) m_widget->setEnabled(enable);
}
bool Control::IsWindowEnabled() const { return m_widget && m_widget->isEnabled(); }

void Control::ShowWindow(bool show) {
  if (m_widget) m_widget->setVisible(show);
}
// Asks about visibility within the window, so a control of a dialog not yet shown can still count
// as visible.
bool Control::IsWindowVisible() const { return m_widget && m_widget->isVisibleTo(m_widget->window()); }

void Control::SetFocus() {
  if (m_widget) m_widget->setFocus(Qt::OtherFocusReason);
}

void Control::SetCheck(int state) {
  auto* button = qobject_cast<QAbstractButton*>(m_widget);
  if (!button) return;
  const QSignalBlocker quiet(button);
  if (auto* radio = qobject_cast<QRadioButton*>(button); radio && !state && radio->group()) {
    // An exclusive group will not let its checked button go.
    QButtonGroup* group = radio->group();
    // Lifted only for this change. It lets a group end with no button checked, as DDX_Radio needs
    // for the value -1.
    group->setExclusive(false);
    radio->setChecked(false);
    group->setExclusive(true);
  } else {
    button->setChecked(state != 0);
  }
}

int Control::GetCheck() const {
  if (auto* button = qobject_cast<QAbstractButton*>(m_widget)) return button->isChecked() ? 1 : 0;
  return 0;
}

// Returns the new item's index, or -1 without a combo box. In a sorted box a later insert can
// shift it: "B" gets 0, then "A" gets 0 and "B" moves to 1.
int Control::AddString(std::string_view bytes) {
  QWidget* w = m_widget;
  if (!w) return -1;
  const QSignalBlocker quiet(w);
  const QString text = FromCp1253(bytes);
  const QStringList items = ItemsOf(w);
  const int at = IsSorted(w) ? SortedPosition(items, text) : static_cast<int>(items.size());
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    const QString edit = combo->currentText();
    const int current = combo->currentIndex();
    combo->insertItem(at, text);
    // Inserting must not change what the box shows.
    if (current < 0) {
      // Qt selects the first item put into an empty box. Undoing that clears the edit field, so
      // the saved text goes back last.
      combo->setCurrentIndex(-1);
      if (combo->isEditable()) combo->setEditText(edit);
    }
    return at;
  }
  return -1;
}

int Control::GetCount() const { return static_cast<int>(ItemsOf(m_widget).size()); }

// Choosing "COM1" and typing on to "COM12" gives -1, although Qt still holds the old index.
int Control::GetCurSel() const {
  if (auto* combo = qobject_cast<QComboBox*>(m_widget)) {
    // Text typed into an editable box that differs from the item is no selection.
    if (combo->currentIndex() >= 0 && combo->isEditable() && combo->currentText() != combo->itemText(combo->currentIndex())) return -1;
    return combo->currentIndex();
  }
  return -1;
}

void Control::SetCurSel(int index) {
  const QSignalBlocker quiet(m_widget);
  if (auto* combo = qobject_cast<QComboBox*>(m_widget)) {
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    // Typed text would otherwise stay when nothing was selected before. DDX_CBString therefore
    // sets its own text after this call.
    if (combo->currentIndex() < 0 && combo->isEditable()) combo->setEditText(QString());
  }
}

std::string Control::GetItemText(int index) const {
  const QStringList items = ItemsOf(m_widget);
  if (index < 0 || index >= items.size()) return {};
  return ToCp1253(items[index]);
}

// Exact means the whole text, not its case: "com1" finds "COM1". The first match wins.
int Control::FindStringExact(std::string_view bytes) const {
  const QString text = FromCp1253(bytes);
  const QStringList items = ItemsOf(m_widget);
  for (int i = 0; i < items.size(); ++i) {
    if (QString::compare(items[i], text, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

void Control::SetReadOnly(bool readOnly) {
  if (auto* edit = qobject_cast<QLineEdit*>(m_widget)) edit->setReadOnly(readOnly);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(m_widget)) plain->setReadOnly(readOnly);
}

// Only single-line edits report changes, and setting their text from the program resets the flag.
bool Control::GetModify() const {
  const auto* edit = qobject_cast<const QLineEdit*>(m_widget);
  return edit != nullptr && edit->isModified();
}

void Control::SetAddress(uint32_t address) {
  if (auto* ip = dynamic_cast<IpAddressEdit*>(m_widget)) {
    const QSignalBlocker quiet(ip);
    ip->SetAddress(address);
  }
}

int Control::GetAddress(uint32_t& address, std::string* badField) const {
  address = 0;
  // Cleared before anything else, because DDX_IPAddress takes a non-empty badField as the sign of
  // a bad entry.
  if (badField) badField->clear();
  if (auto* ip = dynamic_cast<IpAddressEdit*>(m_widget)) return ip->GetAddress(address, badField);
  return 0;
}

void Control::SetTime(const DateTime& time) {
  auto* picker = dynamic_cast<DatePicker*>(m_widget);
  if (!picker) return;
  const QSignalBlocker quiet(picker);
  // An invalid time leaves the picker's date and time as they were.
  if (!time.valid) return;
  picker->setDate(QDate(time.year, time.month, time.day));
  // The time of day is handed over apart from the date, so that GetTime can return both.
  picker->SetTimeOfDay(QTime(time.hour, time.minute, time.second));
}

DateTime Control::GetTime() const {
  auto* picker = dynamic_cast<DatePicker*>(m_widget);
  if (!picker) return {};
  const QDate d = picker->date();
  const QTime t = picker->TimeOfDay();
  return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), d.isValid()};
}

void Control::SetIcon(const QIcon& icon) {
  if (auto* label = qobject_cast<QLabel*>(m_widget)) {
    const int side = m_widget->style()->pixelMetric(QStyle::PM_LargeIconSize);
    label->setPixmap(icon.pixmap(side, side));
  }
}

void Control::SetBitmap(const QPixmap& bitmap) {
  if (auto* label = qobject_cast<QLabel*>(m_widget)) label->setPixmap(bitmap);
}

// Acts as the user would, so signals are not blocked and the button's handler runs. A disabled or
// hidden button refuses with false.
bool Control::Click() {
  auto* button = qobject_cast<QAbstractButton*>(m_widget);
  if (!button || !button->isEnabled() || !IsWindowVisible()) return false;
  button->click();
  return true;
}

}  // namespace ui
