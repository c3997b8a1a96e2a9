#pragma once
// Data exchange between dialog members and controls. DoDataExchange calls the
// DDX_ functions; saving() tells the direction. A value that does not parse
// shows a message box, puts the focus on the control and fails UpdateData.
// Messages name the field: by the name given to the DDX_ function, else by
// the label just before the control in the template, else by the dialog's
// title.
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/DateTime.h"

namespace ui {

class Dialog;

class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saveAndValidate) : m_dialog(dialog), m_saving(saveAndValidate) {}
  bool saving() const { return m_saving; }
  Dialog& dialog() const { return m_dialog; }

  void PrepareControl(int id, std::string_view field = {}) {
    m_lastId = id;
    m_field = field;
    m_typed = false;
  }
  // The last text taken was the user's, not the program's left unchanged.
  bool TextTyped() const { return m_typed; }
  void SetTextTyped(bool typed) { m_typed = typed; }
  // The name of the last control's field, for messages.
  std::string FieldName() const;
  // Shows the message, focuses the last control and ends the exchange.
  [[noreturn]] void Fail(std::string_view message);

 private:
  Dialog& m_dialog;
  bool m_saving;
  int m_lastId = -1;
  std::string m_field;
  bool m_typed = false;
};

// Text of an edit, static, button or combo box, in code page 1253. Typed text
// holding a character the code page does not define fails the exchange: it is
// never altered. Every field is one line: a line break at the end of typed
// text (a paste from a document or a spreadsheet cell brings one) is dropped,
// and any other control character, TAB included, fails the exchange, since
// the field would not show it. Text the program put there and the user left
// unchanged goes back byte for byte. A label (static) is only shown: saving
// leaves its member as it is.
void DDX_Text(DataExchange& dx, int id, std::string& value);
void DDX_Text(DataExchange& dx, int id, std::string& value, std::string_view field);
// Numbers in an edit, read by ParseNumber (ui/TypedText.h); typed text is one
// line as above.
void DDX_Text(DataExchange& dx, int id, int& value, std::string_view field = {});
void DDX_Text(DataExchange& dx, int id, unsigned& value, std::string_view field = {});
// A decimal comma is taken as the point (DecimalCommaToPoint); "nan" and "inf"
// fail the exchange.
void DDX_Text(DataExchange& dx, int id, double& value, std::string_view field = {});
// A file or device path shown in a control (a label, an edit, an editable
// combo box): local text, never through the code page. Typed text holding a
// character that a path cannot hold fails the exchange; a line break at its
// end is dropped, as in every other field. A label is only shown.
void DDX_FileName(DataExchange& dx, int id, std::string& value, std::string_view field = {});
// Check box state: 0 or 1.
void DDX_Check(DataExchange& dx, int id, int& value);
// Index of the checked button in the radio group that starts at firstId; -1 none.
void DDX_Radio(DataExchange& dx, int firstId, int& value);
// Combo box selection index (-1 none) and text.
void DDX_CBIndex(DataExchange& dx, int id, int& value);
void DDX_CBString(DataExchange& dx, int id, std::string& value);
void DDX_DateTimeCtrl(DataExchange& dx, int id, DateTime& value);
// Each of the four fields 0 to 255.
void DDX_IPAddress(DataExchange& dx, int id, uint32_t& value);

}  // namespace ui
