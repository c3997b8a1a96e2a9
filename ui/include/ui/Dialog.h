#pragma once
// A modal dialog built from a template, in the manner of MFC: DoModal runs
// it, OnInitDialog prepares it, commands arrive by control id, UpdateData
// moves values between members and controls, EndDialog ends it with a result.
#include <QIcon>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/Constants.h"
#include "ui/Control.h"
#include "ui/DialogTemplate.h"

class QWidget;
class QTimer;

namespace ui {

class DataExchange;
class DialogWindow;

// Notifications a control sends to its dialog.
enum class Notify { Clicked, SelChange };

// Never constant: its name is what the compiler shows for UpdateData(true).
inline void UpdateData_true_can_be_refused_so_call_UpdateData_and_test_its_result() {}

// The argument of UpdateData(false). Only the constant false is taken: a save
// is UpdateData(), whose result the compiler makes the caller look at.
class ShowMembers {
 public:
  // Implicit, so that UpdateData(false) reads as in MFC.
  consteval ShowMembers(bool saveAndValidate) {
    if (saveAndValidate) UpdateData_true_can_be_refused_so_call_UpdateData_and_test_its_result();
  }
};

struct MenuItem {
  int id = 0;  // 0 is a separator
  std::string text;
};

class Dialog {
 public:
  explicit Dialog(const DialogTemplate& dialogTemplate, Dialog* parent = nullptr);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Runs the dialog modally; returns the result given to EndDialog.
  int DoModal();
  // Ends the modal loop with the result; the window goes once the loop returns.
  void EndDialog(int result);
  // Controls -> members, with validation. false: a field was refused (its
  // message shown, the focus on it) and the members from it on were not
  // taken, so what the values were for must not go on.
  [[nodiscard]] bool UpdateData();
  // UpdateData(false): members -> controls, which cannot fail.
  void UpdateData(ShowMembers);
  // The same with exchange in place of DoDataExchange: for controls that a
  // handler reads on its own.
  [[nodiscard]] bool UpdateData(bool saveAndValidate, const std::function<void(DataExchange&)>& exchange);

  bool IsOpen() const { return m_window != nullptr; }
  // EndDialog has been called in this run (the window goes when the loop returns).
  bool IsEnding() const { return m_ending; }
  const DialogTemplate& Template() const { return m_template; }
  QWidget* Window() const;  // null while the dialog is not open

  Control GetDlgItem(int id) const;
  std::string GetDlgItemText(int id) const;
  void SetDlgItemText(int id, std::string_view text);
  void CheckDlgButton(int id, int state);
  int IsDlgButtonChecked(int id) const;

  // Timers of the open dialog; OnTimer(id) runs on each expiry.
  void SetTimer(int id, unsigned periodMs);
  void KillTimer(int id);

  void SetIcon(const QIcon& icon);
  const QIcon& GetIcon() const { return m_icon; }

  // The dialog's context menu (where a system menu would carry extra items).
  void AppendContextMenuSeparator();
  void AppendContextMenuItem(int id, std::string_view text);
  const std::vector<MenuItem>& ContextMenu() const { return m_menu; }
  // What choosing a context-menu item does.
  void SendSysCommand(int id) { OnSysCommand(id); }

  // A message box owned by this dialog, with the flags as given (no icon added).
  // An empty caption reads "Error".
  int MessageBox(std::string_view text, std::string_view caption = {}, unsigned type = MB_OK);

  // Runs fn on the user-interface thread, if this dialog is still open then.
  // Safe from any thread, never waits; fn is dropped once the dialog object is gone.
  void PostCall(std::function<void()> fn) const;

  // Sends a command as a control would (also what Esc, Enter and the close box do).
  void SendCommand(int id, Notify code = Notify::Clicked);

 protected:
  virtual bool OnInitDialog();  // the base moves the members into the controls
  virtual void DoDataExchange(DataExchange& dx);
  virtual void OnOK();          // UpdateData(), then EndDialog(IDOK) when it took the fields
  virtual void OnCancel();      // EndDialog(IDCANCEL)
  virtual void OnDestroy() {}   // the window is about to go
  virtual void OnTimer(int /*id*/) {}
  virtual void OnPaint() {}     // after the dialog has painted itself
  virtual void OnSysCommand(int /*id*/) {}

  void MapCommand(int id, std::function<void()> handler) { MapNotify(id, Notify::Clicked, std::move(handler)); }
  void MapNotify(int id, Notify code, std::function<void()> handler);

 private:
  friend class DialogWindow;
  friend class DataExchange;

  void CreateWindowFromTemplate();
  void DestroyWindow();
  QWidget* Item(int id) const;

  DialogTemplate m_template;
  Dialog* m_parent;
  DialogWindow* m_window = nullptr;
  std::map<int, std::pair<QWidget*, ControlKind>> m_items;
  std::map<std::pair<int, Notify>, std::function<void()>> m_handlers;
  std::map<int, QTimer*> m_timers;
  std::vector<MenuItem> m_menu;
  QIcon m_icon;
  bool m_ending = false;
  int m_result = IDCANCEL;
  // Posted calls find the dialog through this; cleared when the object goes.
  std::shared_ptr<Dialog*> m_self;
};

}  // namespace ui
