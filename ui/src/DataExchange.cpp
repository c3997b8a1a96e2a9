#include "ui/DataExchange.h"

#include <QPlainTextEdit>
#include <QWidget>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ui/CodePage1253.h"
#include "ui/Dialog.h"
#include "ui/LocalText.h"
#include "ui/TypedText.h"

namespace ui {
namespace {

// The user cannot change a label: its member keeps what was put there, so
// that nothing the label could not show is lost by reading it back.
bool IsLabel(const Control& c) { return c.kind() == ControlKind::Static; }

Control Prepare(DataExchange& dx, int id, std::string_view field = {}) {
  dx.PrepareControl(id, field);
  return dx.dialog().GetDlgItem(id);
}

// A paste from a document, a spreadsheet cell or a terminal ends in one.
void DropEndingLineBreak(std::string& text) {
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n') || text.ends_with('\r')) {
    text.pop_back();
  }
}

// Typed text as one line: without the line break that ends a paste, and
// refused when it holds any other control character.
void TakeOneLine(DataExchange& dx, std::string& text) {
  DropEndingLineBreak(text);
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) {
      dx.Fail(dx.FieldName() + " cannot hold a line feed, a tab or another control character.");
    }
  }
}

// What the user typed, refused when the code page cannot hold it.
std::string TypedText(DataExchange& dx, const Control& c) {
  std::string text;
  int badChar = 0;
  if (!c.TryGetWindowText(text, badChar)) {
    char message[320];
    std::snprintf(message, sizeof message, "%s: character %d is not in code page 1253, the device's character set.",
                  dx.FieldName().c_str(), badChar);
    dx.Fail(message);
  }
  if (c.TextTyped()) {
    dx.SetTextTyped(true);
    if (!qobject_cast<QPlainTextEdit*>(c.widget())) TakeOneLine(dx, text);
  }
  return text;
}

// The text of a number edit; a number is written anew, so the code page
// plays no part.
std::string NumberText(DataExchange& dx, const Control& c) {
  std::string text = c.GetWindowText();
  if (c.TextTyped()) TakeOneLine(dx, text);
  return text;
}

// The label's text without the punctuation that ends it.
std::string LabelName(std::string label) {
  while (!label.empty() && (label.back() == ':' || label.back() == '.' || label.back() == ' ')) label.pop_back();
  return label;
}

}  // namespace

std::string DataExchange::FieldName() const {
  if (!m_field.empty()) return m_field;
  const auto& controls = m_dialog.Template().controls;
  for (size_t i = 1; i < controls.size(); ++i) {
    if (controls[i].id != m_lastId) continue;
    const ControlTemplate& before = controls[i - 1];
    if (before.kind == ControlKind::Static && !LabelName(before.caption).empty()) return LabelName(before.caption);
    break;
  }
  if (QWidget* window = m_dialog.Window()) return ToCp1253(window->windowTitle());
  return m_dialog.Template().caption;
}

void DDX_Text(DataExchange& dx, int id, std::string& value) { DDX_Text(dx, id, value, {}); }

void DDX_Text(DataExchange& dx, int id, std::string& value, std::string_view field) {
  Control c = Prepare(dx, id, field);
  if (dx.saving()) {
    if (!IsLabel(c)) value = TypedText(dx, c);
  } else {
    c.SetWindowText(value);
  }
}

void DDX_Text(DataExchange& dx, int id, int& value, std::string_view field) {
  Control c = Prepare(dx, id, field);
  if (dx.saving()) {
    int parsed = 0;
    if (!ParseNumber(NumberText(dx, c), parsed)) dx.Fail(dx.FieldName() + ": enter an integer.");
    value = parsed;
  } else {
    c.SetWindowText(std::to_string(value));
  }
}

void DDX_Text(DataExchange& dx, int id, unsigned& value, std::string_view field) {
  Control c = Prepare(dx, id, field);
  if (dx.saving()) {
    unsigned parsed = 0;
    if (!ParseNumber(NumberText(dx, c), parsed)) dx.Fail(dx.FieldName() + ": enter a positive integer.");
    value = parsed;
  } else {
    c.SetWindowText(std::to_string(value));
  }
}

void DDX_Text(DataExchange& dx, int id, double& value, std::string_view field) {
  Control c = Prepare(dx, id, field);
  if (dx.saving()) {
    std::string text = NumberText(dx, c);
    DecimalCommaToPoint(text);
    double parsed = 0;
    // "nan" and "inf" parse, but are no number a device can take.
    if (!ParseNumber(text, parsed) || !std::isfinite(parsed)) dx.Fail(dx.FieldName() + ": enter a number.");
    value = parsed;
  } else {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                      std::numeric_limits<double>::digits10);
    c.SetWindowText(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
  }
}

void DDX_FileName(DataExchange& dx, int id, std::string& value, std::string_view field) {
  Control c = Prepare(dx, id, field);
  if (!dx.saving()) {
    c.SetLocalText(value);
    return;
  }
  if (IsLabel(c)) return;
  std::string shown;
  int badChar = 0;
  // Never altered: a stand-in or a cut path would name another file.
  if (!c.TryGetLocalText(shown, badChar)) {
    char message[320];
    std::snprintf(message, sizeof message, "%s: character %d cannot be in a file name.", dx.FieldName().c_str(),
                  badChar);
    dx.Fail(message);
  }
  // Only the paste's own line break goes: any other character may be in a name.
  if (c.TextTyped()) DropEndingLineBreak(shown);
  // A name the file system holds may not decode; it stays as it is unless edited.
  if (FromLocal(shown) != FromLocal(value)) value = shown;
}

void DDX_Check(DataExchange& dx, int id, int& value) {
  Control c = Prepare(dx, id);
  if (dx.saving()) {
    value = c.GetCheck();
  } else {
    c.SetCheck(value);
  }
}

void DDX_Radio(DataExchange& dx, int firstId, int& value) {
  Prepare(dx, firstId);
  const Dialog& dialog = dx.dialog();
  std::vector<int> ids;
  // The group: radio buttons in template order from firstId up to the next
  // control that starts a group.
  const auto& controls = dialog.Template().controls;
  size_t i = 0;
  while (i < controls.size() && controls[i].id != firstId) ++i;
  for (size_t j = i; j < controls.size(); ++j) {
    if (j > i && (controls[j].style & kGroup)) break;
    if (controls[j].kind == ControlKind::RadioButton) ids.push_back(controls[j].id);
  }
  if (dx.saving()) {
    value = -1;
    for (size_t k = 0; k < ids.size(); ++k) {
      if (dialog.GetDlgItem(ids[k]).GetCheck() == 1) {
        value = static_cast<int>(k);
        break;
      }
    }
  } else {
    for (size_t k = 0; k < ids.size(); ++k) dialog.GetDlgItem(ids[k]).SetCheck(static_cast<int>(k) == value ? 1 : 0);
  }
}

void DDX_CBIndex(DataExchange& dx, int id, int& value) {
  Control c = Prepare(dx, id);
  if (dx.saving()) {
    value = c.GetCurSel();
  } else {
    c.SetCurSel(value);
  }
}

void DDX_CBString(DataExchange& dx, int id, std::string& value) {
  Control c = Prepare(dx, id);
  if (dx.saving()) {
    value = TypedText(dx, c);
    return;
  }
  const int index = value.empty() ? -1 : c.FindStringExact(value);
  c.SetCurSel(index);
  // An editable box shows any text; a drop-down list only its items.
  if (index < 0) c.SetWindowText(value);
}

void DDX_DateTimeCtrl(DataExchange& dx, int id, DateTime& value) {
  Control c = Prepare(dx, id);
  if (dx.saving()) {
    value = c.GetTime();
  } else {
    c.SetTime(value);
  }
}

void DDX_IPAddress(DataExchange& dx, int id, uint32_t& value) {
  Control c = Prepare(dx, id);
  if (dx.saving()) {
    uint32_t address = 0;
    std::string badField;
    c.GetAddress(address, &badField);
    if (!badField.empty()) {
      char message[320];
      std::snprintf(message, sizeof message, "%s: %s is not a valid entry. Specify a value between 0 and 255.",
                    dx.FieldName().c_str(), badField.substr(0, 16).c_str());
      dx.Fail(message);
    }
    value = address;
  } else {
    c.SetAddress(value);
  }
}

}  // namespace ui
