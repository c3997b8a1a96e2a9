/*
 * Builds a Qt window from a dialog template and runs it modally with the command model of a Win32
 * dialog. DoModal creates the widgets, lets OnInitDialog fill them, runs the event loop and
 * destroys the window again. Button clicks, Enter, Esc and the close box end up in SendCommand,
 * which prefers a mapped handler and otherwise falls back to OnOK or OnCancel. EndDialog records
 * the result and stops the loop, and DoModal then cleans up. The widget pointers in m_items and
 * m_timers are good only while m_window is set.
 */
#include "ui/Dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "Internal.h"
#include "ui/Application.h"
#include "ui/CodePage1253.h"
#include "ui/DataExchange.h"
#include "ui/DialogUnits.h"
#include "ui/MessageBox.h"
#include "ui/UiThread.h"

namespace ui {

// ---------------------------------------------------------------- window

DialogWindow::DialogWindow(Dialog& owner, QWidget* parent) : QDialog(parent), m_owner(&owner) {}

void DialogWindow::CancelRequest() {
  if (!m_owner) return;
  // A disabled Cancel button also disables Esc and the close box.
  const Control cancel = m_owner->GetDlgItem(IDCANCEL);
  // A template without a Cancel button yields an empty Control, which lets the request through, so
  // Esc still works there.
  if (cancel && !cancel.IsWindowEnabled()) return;
  m_owner->SendCommand(IDCANCEL);
}

void DialogWindow::EnterRequest() {
  if (!m_owner) return;
  // A focused push button takes Enter; otherwise the default button; with
  // none, Enter means OK.
  if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
    const int id = focused->property("zel_id").toInt();
    if (id != IDC_STATIC && focused->isEnabled()) m_owner->SendCommand(id);
    // Returns even when the focused button is disabled: Enter then does nothing instead of
    // reaching the default button.
    return;
  }
  for (const auto& control : m_owner->Template().controls) {
    if (control.kind == ControlKind::PushButton && (control.style & kDefault)) {
      const Control button = m_owner->GetDlgItem(control.id);
      // The first kDefault button ends the search. If it is disabled or hidden, Enter is swallowed
      // and does not turn into OK.
      if (button && button.IsWindowEnabled() && button.IsWindowVisible()) m_owner->SendCommand(control.id);
      return;
    }
  }
  m_owner->SendCommand(IDOK);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  // Enter on the numeric pad arrives with KeypadModifier; masking it lets that key count as a
  // plain Enter.
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    EnterRequest();
    return;
  }
  if (mods == Qt::NoModifier && event->key() == Qt::Key_Escape) {
    event->accept();
    CancelRequest();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // Only EndDialog closes; the close box asks for Cancel.
  event->ignore();
  CancelRequest();
}

void DialogWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (m_owner) m_owner->OnPaint();
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_owner || m_owner->ContextMenu().empty()) return QDialog::contextMenuEvent(event);
  QMenu menu(this);
  for (const auto& item : m_owner->ContextMenu()) {
    if (item.id == 0) {
      menu.addSeparator();
    } else {
      menu.addAction(FromCp1253(item.text))->setData(item.id);
    }
  }
  if (QAction* chosen = menu.exec(event->globalPos()); chosen && m_owner) m_owner->SendSysCommand(chosen->data().toInt());
}

// ---------------------------------------------------------------- dialog

Dialog::Dialog(const DialogTemplate& dialogTemplate, Dialog* parent)
    : m_template(dialogTemplate), m_parent(parent), m_self(std::make_shared<Dialog*>(this)) {}

// Clears the shared pointer first: queued PostCall closures hold their own reference to it, so
// they can still test it after the dialog is gone. DestroyWindow then covers a dialog destroyed
// while its window exists.
Dialog::~Dialog() {
  *m_self = nullptr;
  DestroyWindow();
}

QWidget* Dialog::Window() const { return m_window; }

// Returns what EndDialog was given, IDCANCEL if nothing called it, or -1 at once if this dialog
// already has a window. The entry on the modal stack is made before OnInitDialog and removed after
// the loop, so a dialog opened from either sits above this one.
int Dialog::DoModal() {
  if (m_window) return -1;
  CreateWindowFromTemplate();
  // Reset before OnInitDialog, which may call EndDialog; the flag then makes the code below skip
  // exec.
  m_ending = false;
  m_result = IDCANCEL;
  auto& stack = hooks::ModalStack();
  stack.push_back(this);
  if (OnInitDialog()) {
    // Focus to the first control that takes it, as the dialog manager does.
    for (const auto& control : m_template.controls) {
      QWidget* w = Item(control.id);
      // isHidden asks for an explicit hide. isVisible would be false for each control here, as the
      // window itself is not shown yet.
      if (w && !w->isHidden() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
        w->setFocus();
        break;
      }
    }
  }
  if (!m_ending && m_window) {
    if (const auto limit = hooks::WatchdogLimit(); limit.count() > 0) {
      // m_window is the context object, so deleting the window cancels a pending watchdog and the
      // captured this is not used late.
      QTimer::singleShot(limit, m_window, [this] {
        hooks::WatchdogExpired(*this);
        EndDialog(IDCANCEL);
      });
    }
    // Taken only by a dialog that will run its loop, so one that ended in OnInitDialog leaves the
    // queue for the next. The zero delay makes the action run inside exec.
    if (auto action = hooks::TakeModalAction()) {
      QTimer::singleShot(0, m_window, [this, fn = std::move(*action)] { fn(*this); });
    }
    m_window->exec();
  }
  std::erase(stack, this);
  // Called while the controls still exist, so an override can read them a last time.
  OnDestroy();
  DestroyWindow();
  return m_result;
}

// Ends the loop but does not delete the window, so a handler may go on using its controls after
// the call. Before the window is shown only the result and the flag are stored, and DoModal acts
// on the flag.
void Dialog::EndDialog(int result) {
  m_result = result;
  m_ending = true;
  if (m_window && m_window->isVisible()) m_window->done(result);
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

void Dialog::OnOK() {
  if (!UpdateData()) return;
  EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

namespace {
// Thrown by Fail and caught in UpdateData, so a refused value skips the rest of DoDataExchange and
// goes no further up.
struct ExchangeFailed {};
}  // namespace

// Never returns normally: the message is shown first, the focus then goes to the control named by
// m_lastId, and the throw leaves the exchange.
void DataExchange::Fail(std::string_view message) {
  ui::MessageBox(m_dialog.Window(), message, AppTitle(), MB_OK | MB_ICONEXCLAMATION);
  if (Control control = m_dialog.GetDlgItem(m_lastId)) control.SetFocus();
  throw ExchangeFailed{};
}

bool Dialog::UpdateData() {
  return UpdateData(true, [this](DataExchange& dx) { DoDataExchange(dx); });
}

void Dialog::UpdateData(ShowMembers) {
  // Showing cannot be refused.
  (void)UpdateData(false, [this](DataExchange& dx) { DoDataExchange(dx); });
}

// False means either no window, in which case exchange is not called, or a refused value.
// Exceptions other than ExchangeFailed pass through to the caller.
bool Dialog::UpdateData(bool saveAndValidate, const std::function<void(DataExchange&)>& exchange) {
  if (!m_window) return false;
  DataExchange dx(*this, saveAndValidate);
  try {
    exchange(dx);
  } catch (const ExchangeFailed&) {
    return false;
  }
  return true;
}

QWidget* Dialog::Item(int id) const {
  const auto it = m_items.find(id);
  return it == m_items.end() ? nullptr : it->second.first;
}

Control Dialog::GetDlgItem(int id) const {
  const auto it = m_items.find(id);
  if (it == m_items.end()) return {};
  return Control(it->second.first, it->second.second, id);
}

std::string Dialog::GetDlgItemText(int id) const { return GetDlgItem(id).GetWindowText(); }
void Dialog::SetDlgItemText(int id, std::string_view text) { GetDlgItem(id).SetWindowText(text); }
void Dialog::CheckDlgButton(int id, int state) { GetDlgItem(id).SetCheck(state); }
int Dialog::IsDlgButtonChecked(int id) const { return GetDlgItem(id).GetCheck(); }

// Setting a timer again under the same id replaces the old one. It repeats until KillTimer or the
// end of the window, which owns it.
void Dialog::SetTimer(int id, unsigned periodMs) {
  if (!m_window) return;
  KillTimer(id);
  auto* timer = new QTimer(m_window);
  timer->setInterval(static_cast<int>(periodMs));
  QObject::connect(timer, &QTimer::timeout, m_window, [this, id] { OnTimer(id); });
  timer->start();
  m_timers[id] = timer;
}

void Dialog::KillTimer(int id) {
  const auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  it->second->stop();
  // Deleted later because OnTimer may call KillTimer for the very timer whose signal is running.
  it->second->deleteLater();
  m_timers.erase(it);
}

void Dialog::SetIcon(const QIcon& icon) {
  m_icon = icon;
  if (m_window) m_window->setWindowIcon(icon);
}

void Dialog::AppendContextMenuSeparator() { m_menu.push_back({0, {}}); }
void Dialog::AppendContextMenuItem(int id, std::string_view text) { m_menu.push_back({id, std::string(text)}); }

int Dialog::MessageBox(std::string_view text, std::string_view caption, unsigned type) {
  return ui::MessageBox(m_window, text, caption.empty() ? std::string_view("Error") : caption, type);
}

void Dialog::PostCall(std::function<void()> fn) const {
  // The posted call reads the pointer on the user-interface thread only; the
  // destructor, also on that thread, clears it.
  PostToUiThread([self = m_self, fn = std::move(fn)] {
    if (*self && (*self)->IsOpen()) fn();
  });
}

// A second handler for the same id and code replaces the first. One mapped to a click on IDOK or
// IDCANCEL also takes the place of OnOK or OnCancel.
void Dialog::MapNotify(int id, Notify code, std::function<void()> handler) {
  m_handlers[{id, code}] = std::move(handler);
}

void Dialog::SendCommand(int id, Notify code) {
  if (const auto it = m_handlers.find({id, code}); it != m_handlers.end()) {
    // A copy: the handler may remap itself.
    auto handler = it->second;
    handler();
    return;
  }
  if (code != Notify::Clicked) return;
  if (id == IDOK) {
    OnOK();
  } else if (id == IDCANCEL) {
    OnCancel();
  }
}

// May be called twice, as DoModal and the destructor do. Detach comes before the delete so that
// events sent to the dying window no longer reach the Dialog, and the maps are emptied before
// their pointers go stale. Deleting the window also deletes the timers and controls, its children.
void Dialog::DestroyWindow() {
  if (!m_window) return;
  for (auto& [id, timer] : m_timers) timer->stop();
  m_timers.clear();
  m_window->Detach();
  m_items.clear();
  delete m_window;
  m_window = nullptr;
}

// ---------------------------------------------------------------- building

namespace {

// Radio buttons share an exclusive group from a control that starts one
// (kGroup) to the next.
struct RadioGroups {
  QButtonGroup* current = nullptr;
  bool started = true;
};

QWidget* MakePushButton(Dialog& dialog, const ControlTemplate& c, QWidget* window) {
  auto* button = new QPushButton(FromCp1253(c.caption), window);
  button->setAutoDefault(false);
  button->setDefault((c.style & kDefault) != 0);
  QObject::connect(button, &QPushButton::clicked, window, [&dialog, id = c.id] { dialog.SendCommand(id); });
  return button;
}

// A text label, or a picture that a program fills.
QWidget* MakeLabel(const ControlTemplate& c, QWidget* window) {
  const bool text = c.kind == ControlKind::Static;
  if (text && (c.style & kPathEllipsis)) {
    auto* path = new PathLabel(window);
    path->SetPath(FromCp1253(c.caption));
    return path;
  }
  auto* label = new QLabel(text ? FromCp1253(c.caption) : QString(), window);
  label->setTextFormat(Qt::PlainText);
  Qt::Alignment align = Qt::AlignTop;
  align |= (c.style & kCenter) ? Qt::AlignHCenter : (c.style & kRight) ? Qt::AlignRight : Qt::AlignLeft;
  label->setAlignment(align);
  label->setWordWrap(text);
  return label;
}

QWidget* MakeEdit(const ControlTemplate& c, QWidget* window) {
  if (c.style & kMultiLine) {
    auto* edit = new QPlainTextEdit(FromCp1253(c.caption), window);
    edit->setReadOnly((c.style & kReadOnly) != 0);
    edit->setTabChangesFocus(true);
    return edit;
  }
  auto* edit = new QLineEdit(FromCp1253(c.caption), window);
  edit->setReadOnly((c.style & kReadOnly) != 0);
  if (c.style & kPassword) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QWidget* MakeComboBox(Dialog& dialog, const ControlTemplate& c, QWidget* window) {
  auto* combo = new QComboBox(window);
  if (c.style & kEditable) {
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
  }
  // activated reports a choice by the user only, so filling the list or selecting from code, as
  // PlaceControl does, sends no SelChange.
  QObject::connect(combo, &QComboBox::activated, window,
                   [&dialog, id = c.id] { dialog.SendCommand(id, Notify::SelChange); });
  return combo;
}

QWidget* MakeCheckBox(Dialog& dialog, const ControlTemplate& c, QWidget* window) {
  auto* box = new QCheckBox(FromCp1253(c.caption), window);
  QObject::connect(box, &QCheckBox::clicked, window, [&dialog, id = c.id] { dialog.SendCommand(id); });
  return box;
}

QWidget* MakeRadioButton(Dialog& dialog, const ControlTemplate& c, QWidget* window, RadioGroups& groups) {
  auto* radio = new QRadioButton(FromCp1253(c.caption), window);
  // Auto-exclusion works among siblings, and the radio buttons have the window as their common
  // parent; left on, it would join separate groups into one.
  radio->setAutoExclusive(false);
  // With kGroup on the first and fourth of five radio buttons, the first three share one group and
  // the last two another.
  if (groups.started || !groups.current) {
    groups.current = new QButtonGroup(window);
    groups.current->setExclusive(true);
  }
  groups.current->addButton(radio);
  QObject::connect(radio, &QRadioButton::clicked, window, [&dialog, id = c.id] { dialog.SendCommand(id); });
  return radio;
}

QWidget* MakeControl(Dialog& dialog, const ControlTemplate& c, QWidget* window, RadioGroups& groups) {
  switch (c.kind) {
    case ControlKind::PushButton: return MakePushButton(dialog, c, window);
    case ControlKind::Static:
    case ControlKind::Picture: return MakeLabel(c, window);
    case ControlKind::GroupBox: return new QGroupBox(FromCp1253(c.caption), window);
    case ControlKind::Edit: return MakeEdit(c, window);
    case ControlKind::ComboBox: return MakeComboBox(dialog, c, window);
    case ControlKind::CheckBox: return MakeCheckBox(dialog, c, window);
    case ControlKind::RadioButton: return MakeRadioButton(dialog, c, window, groups);
    case ControlKind::DateTimePicker: return new DatePicker(window);
    case ControlKind::IpAddress: return new IpAddressEdit(window);
  }
  return new QWidget(window);
}

// Position, state and initial items, as the template gives them.
void PlaceControl(QWidget* w, const ControlTemplate& c, const QFont& font) {
  w->setProperty("zel_id", c.id);
  if (c.style & kSort) w->setProperty("zel_sort", true);
  QRect rect = MapDialogRect(font, c.x, c.y, c.cx, c.cy);
  // A combo box's height in the template is that of its dropped-down list.
  if (c.kind == ControlKind::ComboBox) rect.setHeight(w->sizeHint().height());
  w->setGeometry(rect);
  // A group box is a sibling of the controls drawn inside it, so it has to go behind them.
  if (c.kind == ControlKind::GroupBox) w->lower();
  if (c.style & kDisabled) w->setEnabled(false);
  if (c.style & kHidden) w->hide();
  Control control(w, c.kind, c.id);
  for (const auto& item : c.items) control.AddString(item);
  // Qt selects the first item added to an empty combo box; -1 takes that back, so the dialog opens
  // with no choice made.
  if (c.kind == ControlKind::ComboBox) control.SetCurSel(-1);
}

}  // namespace

void Dialog::CreateWindowFromTemplate() {
  QWidget* parent = (m_parent && m_parent->m_window) ? m_parent->m_window : QApplication::activeModalWidget();
  m_window = new DialogWindow(*this, parent);
  auto* window = m_window;
  window->setWindowTitle(FromCp1253(m_template.caption));
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (m_template.style & kSysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (m_template.style & kMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  window->setWindowFlags(flags);
  if (!m_icon.isNull()) window->setWindowIcon(m_icon);

  const QFont font = window->font();
  const QRect client = MapDialogRect(font, 0, 0, m_template.cx, m_template.cy);
  if (m_template.style & kResizable) {
    window->resize(client.size());
  } else {
    window->setFixedSize(client.size());
  }

  RadioGroups groups;
  // Qt's tab order follows creation order, so the template's order decides it, along with which
  // control DoModal focuses first.
  for (const auto& c : m_template.controls) {
    if (c.style & kGroup) groups.started = true;
    QWidget* w = MakeControl(*this, c, window, groups);
    groups.started = false;
    PlaceControl(w, c, font);
    // For a repeated id emplace keeps the first control. IDC_STATIC controls are left out, so
    // GetDlgItem cannot find them.
    if (c.id != IDC_STATIC) m_items.emplace(c.id, std::make_pair(w, c.kind));
  }
}

}  // namespace ui
