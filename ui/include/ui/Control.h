#pragma once
// A control of an open dialog, found by its id. A handle, not an owner: it is
// valid while the dialog's window exists, and an empty handle ignores calls.
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/DateTime.h"
#include "ui/DialogTemplate.h"

class QWidget;
class QIcon;
class QPixmap;

namespace ui {

class Control {
 public:
  Control() = default;
  Control(QWidget* widget, ControlKind kind, int id) : m_widget(widget), m_kind(kind), m_id(id) {}

  explicit operator bool() const { return m_widget != nullptr; }
  QWidget* widget() const { return m_widget; }
  ControlKind kind() const { return m_kind; }
  int id() const { return m_id; }

  // Text in code page 1253: a caption, an edit's or a combo box's text.
  // A character the code page lacks reads as '?': text the user typed is
  // taken with TryGetWindowText instead.
  std::string GetWindowText() const;
  // The same without a loss: false when the user's text holds a character
  // that code page 1253 does not define, badChar then being its position
  // (from 1). Typed text is taken in its composed form (NFC), so that an
  // accent typed apart from its letter finds the code page's accented letter.
  // Text the program set and the user left unchanged always passes as it is.
  bool TryGetWindowText(std::string& text, int& badChar) const;
  // The text differs from what the program last put there: the user typed
  // or pasted it.
  bool TextTyped() const;
  void SetWindowText(std::string_view text);
  // The same text as local text (a path): never through the code page.
  std::string GetLocalText() const;
  // The same, false when the text holds a character that a path cannot hold
  // (see FirstCharOutsideLocal), badChar then being its position (from 1).
  bool TryGetLocalText(std::string& text, int& badChar) const;
  void SetLocalText(std::string_view text);
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const;
  void ShowWindow(bool show);
  bool IsWindowVisible() const;  // its own visibility within the dialog
  void SetFocus();

  // Check boxes and radio buttons: 0 clear, 1 checked.
  void SetCheck(int state);
  int GetCheck() const;

  // Combo boxes. Indexes from 0; -1 is no selection or not found.
  int AddString(std::string_view text);  // sorted boxes insert in order
  int GetCount() const;
  int GetCurSel() const;
  void SetCurSel(int index);
  std::string GetItemText(int index) const;
  int FindStringExact(std::string_view text) const;  // case-insensitive, as Windows

  // Edits.
  void SetReadOnly(bool readOnly);
  // The user changed the text (typing, pasting) since the program last set it.
  bool GetModify() const;

  // IP address fields: first octet in the most significant byte.
  void SetAddress(uint32_t address);
  // Number of fields not blank. A field that is no octet (above 255) reads as
  // 255; badField (when given) receives the text of the first such field.
  int GetAddress(uint32_t& address, std::string* badField = nullptr) const;

  // Date pickers.
  void SetTime(const DateTime& time);
  DateTime GetTime() const;

  // Pictures.
  void SetIcon(const QIcon& icon);
  void SetBitmap(const QPixmap& bitmap);

  // Presses a button as the user would; false when it is missing, hidden or disabled.
  bool Click();

 private:
  QWidget* m_widget = nullptr;
  ControlKind m_kind = ControlKind::Static;
  int m_id = -1;
};

}  // namespace ui
