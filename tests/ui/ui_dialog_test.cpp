/*
 * Opens real modal dialogs, built from one template, and checks them from inside their own modal
 * loop. RunWith queues an action and calls DoModal; the action looks at the controls, types or
 * posts work, and then has to end the dialog, or the watchdog does. Values travel from
 * EverythingDialog's members to the controls and back through DoDataExchange, the way back being
 * started by UpdateData or the OK button. A test that expects a message box fills boxAnswers first
 * and reads boxes afterwards.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#include <atomic>
#include <thread>

#include "UiTestSupport.h"
#include "ui/DataExchange.h"
#include "ui/DialogUnits.h"
#include "ui/FileDialog.h"
#include "ui/MessageBox.h"
#include "ui/UiThread.h"
#include "ui/WaitCursor.h"

namespace {

using ui::ControlKind;
using uitest::DialogTest;

// The ids count up from 1010, so the buttons of one radio group are neighbours: kModeA to kModeC
// are 1015 to 1017, kSpeedA and kSpeedB 1018 and 1019.
enum : int {
  kName = 1010, kCount, kSize, kPrice, kFlag, kModeA, kModeB, kModeC, kSpeedA, kSpeedB,
  kPort, kDrop, kDate, kAddress, kPassword, kReadOnly, kHiddenButton, kApply
};

// The four numbers are x, y, width and height in dialog units. "Name:" comes just before kName in
// the list but stands to its right, at x 112 where the field ends at 110; the refusal tests expect
// messages about kName to begin with "Name" and those about unlabelled fields with the caption
// "Everything". kGroup on kSpeedA parts the speed buttons from the mode buttons, and on kPort it
// closes the speed group.
const ui::DialogTemplate kTemplate{
    140, "Everything", 300, 200, ui::kSysMenu | ui::kModalFrame,
    {
        {ui::IDOK, ControlKind::PushButton, "OK", 180, 180, 50, 14, ui::kDefault},
        {ui::IDCANCEL, ControlKind::PushButton, "Cancel", 240, 180, 50, 14},
        {-1, ControlKind::Static, "Name:", 112, 10, 30, 8},
        {kName, ControlKind::Edit, "", 10, 10, 100, 12},
        {kCount, ControlKind::Edit, "", 10, 26, 40, 12},
        {kSize, ControlKind::Edit, "", 60, 26, 40, 12},
        {kPrice, ControlKind::Edit, "", 110, 26, 40, 12},
        {kFlag, ControlKind::CheckBox, "Flag", 10, 42, 60, 10},
        {kModeA, ControlKind::RadioButton, "A", 10, 56, 30, 10, ui::kGroup},
        {kModeB, ControlKind::RadioButton, "B", 45, 56, 30, 10},
        {kModeC, ControlKind::RadioButton, "C", 80, 56, 30, 10},
        {kSpeedA, ControlKind::RadioButton, "Slow", 10, 70, 40, 10, ui::kGroup},
        {kSpeedB, ControlKind::RadioButton, "Fast", 55, 70, 40, 10},
        {kPort, ControlKind::ComboBox, "", 10, 84, 60, 60, ui::kGroup | ui::kEditable | ui::kSort, {"COM2", "COM1"}},
        {kDrop, ControlKind::ComboBox, "", 80, 84, 60, 60, 0, {"zero", "one", "two"}},
        {kDate, ControlKind::DateTimePicker, "", 10, 100, 60, 12},
        {kAddress, ControlKind::IpAddress, "", 80, 100, 70, 12},
        {kPassword, ControlKind::Edit, "", 10, 116, 60, 12, ui::kPassword},
        {kReadOnly, ControlKind::Edit, "fixed", 80, 116, 60, 12, ui::kReadOnly | ui::kDisabled},
        {kHiddenButton, ControlKind::PushButton, "Hidden", 10, 180, 50, 14, ui::kHidden},
        {kApply, ControlKind::PushButton, "Apply", 70, 180, 50, 14},
        {-1, ControlKind::Static, "Label", 160, 70, 40, 8},
    },
};

class EverythingDialog : public ui::Dialog {
 public:
  EverythingDialog() : ui::Dialog(kTemplate) {
    MapCommand(kApply, [this] { ++applied; });
    MapCommand(kFlag, [this] { ++flagClicks; });
  }
  std::string name, port, drop, password;
  // mode, speed and dropIndex count from 0 within their group or list, so -1 starts them with
  // nothing chosen.
  int count = 0, flag = 0, mode = -1, speed = -1, dropIndex = -1;
  unsigned size = 0;
  double price = 0;
  ui::DateTime date;
  uint32_t address = 0;
  int applied = 0, flagClicks = 0, timerTicks = 0, laterTicks = 0, destroyed = 0;
  std::function<bool()> onInit;

 protected:
  // An onInit set by a test replaces the base initialisation instead of adding to it.
  bool OnInitDialog() override { return onInit ? onInit() : ui::Dialog::OnInitDialog(); }
  // One list of calls serves both directions, with dx deciding whether a member is written to its
  // control or read from it. A radio group is named by its first button alone, and its value is
  // the position in the group: C is 2 from kModeA, Fast is 1 from kSpeedA.
  void DoDataExchange(ui::DataExchange& dx) override {
    ui::DDX_Text(dx, kName, name);
    ui::DDX_Text(dx, kCount, count);
    ui::DDX_Text(dx, kSize, size);
    ui::DDX_Text(dx, kPrice, price);
    ui::DDX_Check(dx, kFlag, flag);
    ui::DDX_Radio(dx, kModeA, mode);
    ui::DDX_Radio(dx, kSpeedA, speed);
    ui::DDX_CBString(dx, kPort, port);
    ui::DDX_CBIndex(dx, kDrop, dropIndex);
    ui::DDX_DateTimeCtrl(dx, kDate, date);
    ui::DDX_IPAddress(dx, kAddress, address);
    ui::DDX_Text(dx, kPassword, password);
  }
  void OnTimer(int id) override {
    // The && keeps other ids from being counted. The timer stops itself from within its third
    // tick, and because the test is for exactly 3, a tick after the kill would push timerTicks to
    // 4 and show up.
    if (id == 7 && ++timerTicks == 3) KillTimer(7);
    if (id == 8) ++laterTicks;
  }
  void OnDestroy() override { ++destroyed; }
};

// Runs the dialog with action inside its modal loop; returns DoModal's result.
int RunWith(ui::Dialog& dialog, std::function<void(ui::Dialog&)> action) {
  // The action is queued first because DoModal does not return until the dialog has ended.
  ui::test::OnNextModal(std::move(action));
  return dialog.DoModal();
}

using DialogLayerTest = DialogTest;

TEST_F(DialogLayerTest, ControlsStandWhereTheTemplatePutsThemInDialogUnits) {
  EverythingDialog dialog;
  RunWith(dialog, [](ui::Dialog& d) {
    QWidget* window = d.Window();
    const QFont font = window->font();
    const QSize base = ui::DialogBaseUnits(font);
    // A failed ASSERT leaves just the lambda, with the dialog still open; the watchdog then has to
    // end it.
    ASSERT_GT(base.width(), 0);
    // A character cell is 4 x 8 dialog units.
    EXPECT_EQ(ui::MapDialogRect(font, 0, 0, 4, 8).size(), base);
    // A hundred cells must measure exactly a hundred times one cell, which shows that rounding
    // comes after the multiplication. With a base width of 7, 400 units give 400 * 7 / 4 = 700
    // pixels; rounding 7 / 4 down to 1 first would give 400.
    EXPECT_EQ(ui::MapDialogRect(font, 0, 0, 400, 800).size(), QSize(base.width() * 100, base.height() * 100));
    EXPECT_EQ(window->size(), ui::MapDialogRect(font, 0, 0, 300, 200).size());
    for (const auto& c : d.Template().controls) {
      // The labels share one id, so a lookup could not tell them apart.
      if (c.id == ui::IDC_STATIC) continue;
      const QRect expected = ui::MapDialogRect(font, c.x, c.y, c.cx, c.cy);
      const QRect actual = d.GetDlgItem(c.id).widget()->geometry();
      EXPECT_EQ(actual.topLeft(), expected.topLeft()) << c.id;
      EXPECT_EQ(actual.width(), expected.width()) << c.id;
      // A combo box's template height is its list's; the box keeps its own.
      if (c.kind != ControlKind::ComboBox) {
        EXPECT_EQ(actual.height(), expected.height()) << c.id;
      }
    }
    d.EndDialog(ui::IDOK);
  });
}

TEST_F(DialogLayerTest, StyleFlagsShapeTheControls) {
  EverythingDialog dialog;
  RunWith(dialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.Window()->windowTitle(), "Everything");
    EXPECT_FALSE(d.GetDlgItem(kHiddenButton).IsWindowVisible());
    EXPECT_TRUE(d.GetDlgItem(kApply).IsWindowVisible());
    EXPECT_FALSE(d.GetDlgItem(kReadOnly).IsWindowEnabled());
    // The casts rely on edit controls being built as QLineEdit; a change of widget class there
    // must be followed here.
    EXPECT_TRUE(static_cast<QLineEdit*>(d.GetDlgItem(kReadOnly).widget())->isReadOnly());
    EXPECT_EQ(static_cast<QLineEdit*>(d.GetDlgItem(kPassword).widget())->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.GetDlgItemText(kReadOnly), "fixed");
    // Sorted boxes take their items in order; an unsorted one as given.
    EXPECT_EQ(d.GetDlgItem(kPort).GetItemText(0), "COM1");
    EXPECT_EQ(d.GetDlgItem(kDrop).GetItemText(0), "zero");
    // An id the template lacks gives an item that tests false, so callers can check before use.
    EXPECT_FALSE(d.GetDlgItem(9999));
    d.EndDialog(ui::IDOK);
  });
}

TEST_F(DialogLayerTest, DataExchangeRoundTripsEveryKind) {
  EverythingDialog dialog;
  dialog.name = "\xCA\xC1\xCB\xC7";  // Greek, code page 1253
  dialog.count = -42;
  // Above 2147483647, so a detour through a signed int would show.
  dialog.size = 4000000000u;
  dialog.price = 1.25;
  dialog.flag = 1;
  dialog.mode = 1;
  dialog.speed = 0;
  dialog.port = "COM12";
  dialog.dropIndex = 1;
  dialog.date = {2024, 2, 29, 13, 45, 10, true};
  // One byte for a field, the highest first: C0 is 192, A8 is 168, 01 is 1 and 0A is 10.
  dialog.address = 0xC0A8010A;
  dialog.password = "secret";
  RunWith(dialog, [](ui::Dialog& d) {
    // Members reached the controls.
    EXPECT_EQ(d.GetDlgItem(kName).widget()->property("text").toString(), QString::fromUtf8("ΚΑΛΗ"));
    EXPECT_EQ(d.GetDlgItemText(kCount), "-42");
    EXPECT_EQ(d.GetDlgItemText(kSize), "4000000000");
    EXPECT_EQ(d.GetDlgItemText(kPrice), "1.25");
    EXPECT_EQ(d.IsDlgButtonChecked(kFlag), 1);
    for (const int id : {kModeA, kModeB, kModeC}) EXPECT_EQ(d.IsDlgButtonChecked(id), id == kModeB ? 1 : 0) << id;
    for (const int id : {kSpeedA, kSpeedB}) EXPECT_EQ(d.IsDlgButtonChecked(id), id == kSpeedA ? 1 : 0) << id;
    EXPECT_EQ(d.GetDlgItemText(kPort), "COM12");
    // COM12 is not among the list's items, so the box shows it as free text with no item selected.
    EXPECT_EQ(d.GetDlgItem(kPort).GetCurSel(), -1);
    EXPECT_EQ(d.GetDlgItemText(kDrop), "one");
    EXPECT_EQ(d.GetDlgItem(kAddress).widget()->property("text").toString(), "192.168.1.10");
    // The user changes everything.
    d.SetDlgItemText(kName, "abc");
    // Blanks around the number and a single plus sign are accepted, giving 17.
    d.SetDlgItemText(kCount, " +17 ");
    d.SetDlgItemText(kSize, "7");
    d.SetDlgItemText(kPrice, "0,5");  // the decimal comma
    d.CheckDlgButton(kFlag, 0);
    ASSERT_TRUE(d.GetDlgItem(kModeC).Click());
    ASSERT_TRUE(d.GetDlgItem(kSpeedB).Click());
    // The index counts in the sorted list, COM1 then COM2, so 1 is COM2 although the template
    // names COM2 first.
    d.GetDlgItem(kPort).SetCurSel(1);
    d.GetDlgItem(kDrop).SetCurSel(2);
    d.GetDlgItem(kDate).SetTime({2025, 1, 2, 3, 4, 5, true});
    d.SetDlgItemText(kAddress, "10.0..1");
    d.SetDlgItemText(kPassword, "");
    EXPECT_TRUE(d.UpdateData());
    d.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(dialog.name, "abc");
  EXPECT_EQ(dialog.count, 17);
  EXPECT_EQ(dialog.size, 7u);
  // 0.5 has an exact binary form, so comparing the doubles for equality is sound here.
  EXPECT_EQ(dialog.price, 0.5);
  EXPECT_EQ(dialog.flag, 0);
  EXPECT_EQ(dialog.mode, 2);
  EXPECT_EQ(dialog.speed, 1);  // the groups are apart: C and Fast both checked
  EXPECT_EQ(dialog.port, "COM2");
  EXPECT_EQ(dialog.dropIndex, 2);
  EXPECT_EQ(dialog.date, (ui::DateTime{2025, 1, 2, 3, 4, 5, true}));
  EXPECT_EQ(dialog.address, 0x0A000001u);  // a blank field reads 0
  EXPECT_EQ(dialog.password, "");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DialogLayerTest, ADatePickerKeepsTheTimeOfDayItWasGiven) {
  EverythingDialog dialog;
  // The time is read once and compared whole after OK, so a picker that gave back the day with
  // midnight, or with a newly read time, would fail.
  const ui::DateTime now = ui::DateTime::Now();
  dialog.date = now;
  RunWith(dialog, [](ui::Dialog& d) { d.SendCommand(ui::IDOK); });
  EXPECT_EQ(dialog.date, now);
}

TEST_F(DialogLayerTest, TextThatIsNotANumberFailsTheExchangeWithAMessage) {
  // The texts are those a lenient parser would let through: an empty field is not 0, 99999999999
  // exceeds an int, -1 must not wrap round to a large unsigned value, and nan and inf are refused
  // although strtod reads them. As the comma is a decimal sign, "1,000.5" has two of them and is
  // no number with a thousands separator.
  struct Case {
    int id;
    const char* text;
    const char* message;
  } const cases[] = {
      {kCount, "12a", "Everything: enter an integer."},
      {kCount, "", "Everything: enter an integer."},
      {kCount, "99999999999", "Everything: enter an integer."},
      {kCount, "+-5", "Everything: enter an integer."},  // one sign at most
      {kCount, "- 5", "Everything: enter an integer."},
      {kSize, "-1", "Everything: enter a positive integer."},
      {kSize, "+-5", "Everything: enter a positive integer."},
      {kPrice, "+-5", "Everything: enter a number."},
      {kPrice, "1,000.5", "Everything: enter a number."},
      {kPrice, "1,2,3", "Everything: enter a number."},
      {kAddress, "10.0.0.300", "Everything: 300 is not a valid entry. Specify a value between 0 and 255."},
      {kPrice, "nan", "Everything: enter a number."},
      {kPrice, "inf", "Everything: enter a number."},
  };
  for (const auto& c : cases) {
    boxes.clear();
    // One answer for one box: a second box would find the queue empty and fail the test, a missing
    // one would leave the answer over.
    boxAnswers = {ui::IDOK};
    EverythingDialog dialog;
    // Despite its name this holds whether the dialog was still open after OK, which is what a
    // failed exchange must leave.
    bool updated = true;
    const int result = RunWith(dialog, [&](ui::Dialog& d) {
      d.SetDlgItemText(c.id, c.text);
      d.SendCommand(ui::IDOK);  // OnOK: the exchange fails, the dialog stays
      updated = d.IsOpen();
      // hasFocus needs an active window, which a test run may not get; focusWidget tells which
      // control would have the focus once the window is active.
      EXPECT_TRUE(d.GetDlgItem(c.id).widget()->hasFocus() || d.GetDlgItem(c.id).widget() == d.Window()->focusWidget());
      d.EndDialog(ui::IDCANCEL);
    });
    EXPECT_TRUE(updated) << c.text;
    EXPECT_EQ(result, ui::IDCANCEL) << c.text;
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONEXCLAMATION);
  }
}

// Typed text reaches the member byte for byte or not at all: a character that
// code page 1253 lacks fails the exchange with a message naming the field (its
// label, else the dialog's title) and the member keeps its value.
TEST_F(DialogLayerTest, TextTheCodePageCannotHoldIsRefusedNamingItsField) {
  // Positions in the messages count from 1 and in whole characters, not bytes or UTF-16 units. In
  // the second case the euro sign is in the page and passes as character 1, and the emoji is
  // character 2 although it takes two units in a QString.
  struct Case {
    int id;
    const char* typed;  // UTF-8
    const char* message;
  } const cases[] = {
      {kName, "Caf\u00E9", "Name: character 4 is not in code page 1253, the device's character set."},
      {kName, "\u20AC\U0001F600b", "Name: character 2 is not in code page 1253, the device's character set."},
      {kPassword, "\u043F\u0430\u0440", "Everything: character 1 is not in code page 1253, the device's character set."},
      {kPort, "COM\u0141", "Everything: character 4 is not in code page 1253, the device's character set."},
      // Positions the code page leaves undefined, which the round trip maps to themselves.
      {kName, "\u00AA", "Name: character 1 is not in code page 1253, the device's character set."},
      {kName, "KMT\u00D20001", "Name: character 4 is not in code page 1253, the device's character set."},
      {kName, "ab\u00FF", "Name: character 3 is not in code page 1253, the device's character set."},
      {kName, "a\u0081", "Name: character 2 is not in code page 1253, the device's character set."},
      {kName, "\u009F", "Name: character 1 is not in code page 1253, the device's character set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    boxes.clear();
    boxAnswers = {ui::IDOK};
    EverythingDialog dialog;
    dialog.name = dialog.password = dialog.port = "old";
    RunWith(dialog, [&](ui::Dialog& d) {
      QWidget* w = d.GetDlgItem(c.id).widget();
      // kPort is an editable combo box and the other fields are line edits. The text goes straight
      // into the Qt widget as Unicode, because a string in code page 1253 could not carry the
      // characters the page lacks.
      if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setEditText(QString::fromUtf8(c.typed));
      } else {
        static_cast<QLineEdit*>(w)->setText(QString::fromUtf8(c.typed));
      }
      EXPECT_FALSE(d.UpdateData());
      // The refused field gets the focus, so the user can correct it at once.
      EXPECT_EQ(d.Window()->focusWidget(), w);
      d.EndDialog(ui::IDCANCEL);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    // Every other control still shows "old": no member took the text.
    EXPECT_EQ(dialog.name, "old");
    EXPECT_EQ(dialog.password, "old");
    EXPECT_EQ(dialog.port, "old");
  }
  // Greek and the signs of the code page pass, as their bytes.
  EverythingDialog dialog;
  RunWith(dialog, [&](ui::Dialog& d) {
    // Capital kappa is byte CA, the euro sign 80 and the pound sign A3, the three bytes expected
    // in name below.
    static_cast<QLineEdit*>(d.GetDlgItem(kName).widget())->setText(QString::fromUtf8("\u039A\u20AC\u00A3"));
    EXPECT_TRUE(d.UpdateData());
    d.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(dialog.name, "\xCA\x80\xA3");
}

// Bytes the code page leaves undefined, as a device holds them: left unchanged
// they go back as they came; once the text is edited they are refused.
TEST_F(DialogLayerTest, UndefinedBytesFromTheProgramRoundTripOnlyWhileUnchanged) {
  // D2, 81 and FF are the undefined positions here; D2 comes first, as character 4.
  const std::string held = "KMT\xD2\x81\xFF";
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "unchanged");
    boxes.clear();
    // The unchanged run expects no box and gets no answer, so a box there would fail the test.
    boxAnswers.assign(edited ? 1 : 0, ui::IDOK);
    EverythingDialog dialog;
    dialog.name = held;
    bool taken = false;
    RunWith(dialog, [&](ui::Dialog& d) {
      // The digit goes in at the cursor, which setText leaves at the end, so D2 is still character
      // 4 when the refusal names it.
      if (edited) static_cast<QLineEdit*>(d.GetDlgItem(kName).widget())->insert("1");
      taken = d.UpdateData();
      d.EndDialog(ui::IDOK);
    });
    EXPECT_EQ(taken, !edited);
    // This holds in both runs, for different reasons: unchanged text comes back as the same bytes,
    // and a refused edit leaves the member untouched.
    EXPECT_EQ(dialog.name, held);
    if (edited) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Name: character 4 is not in code page 1253, the device's character set.");
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

// A field shows one line: a paste's closing line break is dropped, any other
// control character is refused, naming the field. Typed text is composed
// (NFC) first, so an accent typed apart from its letter is the code page's
// accented letter. Text the program put there goes back as it came.
TEST_F(DialogLayerTest, TypedTextIsOneComposedLine) {
  const std::string refusedName = "Name cannot hold a line feed, a tab or another control character.";
  const std::string refused = "Everything cannot hold a line feed, a tab or another control character.";
  // A single closing break is dropped, be it CR, LF or CR LF; in "abc\r\n\r\n" one is left after
  // that, and the text is refused. Alpha followed by a combining accent and the separate character
  // U+1F71 both compose to U+03AC, which is byte DC. The tab before 1.5 is refused although blanks
  // around a number are allowed.
  struct Case {
    int id;
    const char* typed;  // UTF-8
    std::string taken;  // the member, as text; empty: refused with message
    std::string message;
  } const cases[] = {
      {kName, "abc\r\n", "abc", ""},
      {kName, "abc\n", "abc", ""},
      {kName, "abc\r", "abc", ""},
      {kPort, "COM7\r\n", "COM7", ""},
      {kCount, " 17\r\n", "17", ""},
      {kName, "\u03B1\u0301", "\xDC", ""},
      {kName, "\u1F71", "\xDC", ""},
      {kName, "\tabc", "", refusedName},
      {kName, "a\r\nb", "", refusedName},
      {kName, "abc\r\n\r\n", "", refusedName},
      {kName, "a\x7F", "", refusedName},
      {kPassword, "pw\t", "", refused},
      {kPrice, "\t1.5", "", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    boxes.clear();
    boxAnswers.assign(c.message.empty() ? 0 : 1, ui::IDOK);
    EverythingDialog dialog;
    RunWith(dialog, [&](ui::Dialog& d) {
      QWidget* w = d.GetDlgItem(c.id).widget();
      if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setEditText(QString::fromUtf8(c.typed));
      } else {
        static_cast<QLineEdit*>(w)->setText(QString::fromUtf8(c.typed));
      }
      // An empty message marks a case that must be accepted, so it also says what UpdateData
      // returns.
      EXPECT_EQ(d.UpdateData(), c.message.empty());
      d.EndDialog(ui::IDCANCEL);
    });
    if (c.message.empty()) {
      // taken is text, so the integer is turned back into digits before the comparison.
      const std::string taken = c.id == kName ? dialog.name : c.id == kPort ? dialog.port : std::to_string(dialog.count);
      EXPECT_EQ(taken, c.taken);
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
    }
  }
  EverythingDialog dialog;
  // The tab and the closing line break would be refused or dropped if typed; loaded by the program
  // and left alone, they must come back unaltered.
  dialog.name = "DEPT\t3\r\n";
  RunWith(dialog, [](ui::Dialog& d) {
    EXPECT_TRUE(d.UpdateData());
    d.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(dialog.name, "DEPT\t3\r\n");
}

TEST_F(DialogLayerTest, MessageBoxHookRecordsFlagsAndReturnsTheScriptedAnswer) {
  // AfxMessageBox adds an icon when none is asked for: a question mark for MB_YESNO, an
  // exclamation mark for MB_OK and MB_OKCANCEL. The last case shows that an icon the caller chose
  // is kept.
  struct Case {
    unsigned asked, shown;
    int answer;
  } const cases[] = {
      {ui::MB_OK, ui::MB_OK | ui::MB_ICONEXCLAMATION, ui::IDOK},
      {ui::MB_OKCANCEL, ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION, ui::IDCANCEL},
      {ui::MB_YESNO, ui::MB_YESNO | ui::MB_ICONQUESTION, ui::IDYES},
      {ui::MB_YESNO, ui::MB_YESNO | ui::MB_ICONQUESTION, ui::IDNO},
      {ui::MB_OK | ui::MB_ICONHAND, ui::MB_OK | ui::MB_ICONHAND, ui::IDOK},
  };
  for (const auto& c : cases) {
    boxes.clear();
    boxAnswers = {c.answer};
    EXPECT_EQ(ui::AfxMessageBox("Daily Z report is needed !!!", c.asked), c.answer);
    // The size is asserted before boxes[0] is read, since indexing an empty vector is undefined.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Daily Z report is needed !!!");
    EXPECT_EQ(boxes[0].flags, c.shown);
  }
  // A dialog's own box keeps the flags as asked; no caption reads "Error".
  boxes.clear();
  boxAnswers = {ui::IDOK};
  EverythingDialog dialog;
  RunWith(dialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.MessageBox("Parameters error !!!"), ui::IDOK);
    d.EndDialog(ui::IDOK);
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].flags, ui::MB_OK);
}

TEST_F(DialogLayerTest, EscAndTheCloseBoxEndWithCancelEnterPressesTheDefaultButton) {
  {
    EverythingDialog dialog;
    // The key itself has to end the dialog, so this action calls no EndDialog; if Esc did nothing,
    // the watchdog would report it.
    EXPECT_EQ(RunWith(dialog, [](ui::Dialog& d) { ui::test::PressKey(d, Qt::Key_Escape); }), ui::IDCANCEL);
    EXPECT_EQ(dialog.destroyed, 1);
  }
  {
    EverythingDialog dialog;
    EXPECT_EQ(RunWith(dialog, [](ui::Dialog& d) { d.Window()->close(); }), ui::IDCANCEL);
  }
  {
    // Enter in an edit presses the default button OK, which takes the data.
    EverythingDialog dialog;
    EXPECT_EQ(RunWith(dialog,
                      [](ui::Dialog& d) {
                        // With the focus in an edit no button claims Enter for itself, so it falls
                        // to the default button.
                        d.GetDlgItem(kName).SetFocus();
                        d.SetDlgItemText(kName, "typed");
                        ui::test::PressKey(d, Qt::Key_Return);
                      }),
              ui::IDOK);
    EXPECT_EQ(dialog.name, "typed");
  }
  {
    // Enter on a focused push button presses that button instead.
    EverythingDialog dialog;
    RunWith(dialog, [](ui::Dialog& d) {
      d.GetDlgItem(kApply).SetFocus();
      // Key_Enter is the key of the number pad and Key_Return the main one; between them the cases
      // here cover both.
      ui::test::PressKey(d, Qt::Key_Enter);
      // Apply has no ending of its own, so an open dialog shows that OK was not pressed as well.
      EXPECT_TRUE(d.IsOpen());
      d.EndDialog(ui::IDCANCEL);
    });
    EXPECT_EQ(dialog.applied, 1);
  }
  {
    // Enter in an editable combo box also reaches the default button.
    EverythingDialog dialog;
    EXPECT_EQ(RunWith(dialog,
                      [](ui::Dialog& d) {
                        d.GetDlgItem(kPort).SetFocus();
                        ui::test::PressKey(d, Qt::Key_Return);
                      }),
              ui::IDOK);
  }
}

TEST_F(DialogLayerTest, DisabledButtonsDoNotAnswerKeysOrClicks) {
  EverythingDialog dialog;
  RunWith(dialog, [&](ui::Dialog& d) {
    // Enter, Esc and the close box work through OK and Cancel, so with both disabled none of the
    // three may end the dialog.
    d.GetDlgItem(ui::IDOK).EnableWindow(false);
    d.GetDlgItem(ui::IDCANCEL).EnableWindow(false);
    d.GetDlgItem(kName).SetFocus();
    ui::test::PressKey(d, Qt::Key_Return);
    ui::test::PressKey(d, Qt::Key_Escape);
    d.Window()->close();
    EXPECT_TRUE(d.IsOpen());
    EXPECT_FALSE(d.GetDlgItem(ui::IDCANCEL).Click());
    // This button is enabled but hidden, and that too is enough to refuse the click.
    EXPECT_FALSE(d.GetDlgItem(kHiddenButton).Click());
    // EndDialog does not depend on the buttons, so the program can still leave with a result of
    // its own.
    d.EndDialog(7);
  });
  // Clicks by the program on a check box are not notifications; the user's are.
  EXPECT_EQ(dialog.flagClicks, 0);
  // The same object runs a second time; its counters carry on from the first run, which is why
  // flagClicks was checked to be 0 just before.
  RunWith(dialog, [](ui::Dialog& d) {
    d.CheckDlgButton(kFlag, 1);
    // Qt's click() takes the path of a user's click: it unchecks the box that CheckDlgButton has
    // just checked and raises flagClicks to 1.
    static_cast<QCheckBox*>(d.GetDlgItem(kFlag).widget())->click();
    d.EndDialog(ui::IDCANCEL);
  });
  EXPECT_EQ(dialog.flagClicks, 1);
}

TEST_F(DialogLayerTest, EndDialogDuringInitialisationNeverShowsTheDialog) {
  EverythingDialog dialog;
  bool shown = false;
  // DoModal calls this before the window is shown, so the result 5 is settled before there is
  // anything to see.
  dialog.onInit = [&] {
    dialog.EndDialog(5);
    return true;
  };
  // The action is a probe: it would run if the dialog came up. It calls no EndDialog, as it is not
  // meant to run at all.
  ui::test::OnNextModal([&](ui::Dialog&) { shown = true; });
  EXPECT_EQ(dialog.DoModal(), 5);
  // The dialog is torn down through OnDestroy even though it was not shown.
  EXPECT_EQ(dialog.destroyed, 1);
  EXPECT_FALSE(shown);
  // The probe refers to the local variable shown and is still queued, so it is dropped before that
  // variable goes out of scope.
  ui::test::ClearPendingModalActions();
}

TEST_F(DialogLayerTest, TimersTickByIdUntilKilled) {
  EverythingDialog dialog;
  RunWith(dialog, [&](ui::Dialog& d) {
    d.SetTimer(7, 10);
    // WaitFor runs the event loop from within the action, which is what lets the timers fire here.
    EXPECT_TRUE(WaitFor([&] { return dialog.timerTicks == 3; }));
    // Due timers fire in the order they fall due: one of the same period set after
    // the kill ticks only after the killed one would have.
    d.SetTimer(8, 10);
    // Waiting for the second tick gives timer 7 about two more periods, 20 ms, in which a failed
    // kill would show.
    EXPECT_TRUE(WaitFor([&] { return dialog.laterTicks == 2; }));
    EXPECT_EQ(dialog.timerTicks, 3);
    d.KillTimer(8);
    d.EndDialog(ui::IDOK);
  });
}

TEST_F(DialogLayerTest, WorkPostedFromAnotherThreadRunsOnTheUiThread) {
  EverythingDialog dialog;
  // A call on the wrong thread adds 100 instead of 1, so the sum is 2 just when both calls ran on
  // the UI thread; one stray call would make it 101.
  std::atomic<int> ranOnUi{0};
  RunWith(dialog, [&](ui::Dialog& d) {
    std::thread worker([&] {
      ui::PostToUiThread([&] { ranOnUi += ui::IsUiThread() ? 1 : 100; });
      d.PostCall([&] { ranOnUi += ui::IsUiThread() ? 1 : 100; });
    });
    // The UI thread is blocked in this join, so posting must return without waiting for the call
    // to run, or neither thread could go on. The calls are delivered in the WaitFor that follows,
    // while the variables they refer to still exist.
    worker.join();
    EXPECT_TRUE(WaitFor([&] { return ranOnUi == 2; }));
    d.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(ranOnUi, 2);
}

TEST_F(DialogLayerTest, CallsPostedToADialogThatIsGoneAreDropped) {
  bool ran = false;
  {
    auto dialog = std::make_unique<EverythingDialog>();
    RunWith(*dialog, [&](ui::Dialog& d) {
      // The UI thread runs no events between this post and EndDialog, so the call is certainly
      // still queued when the dialog ends.
      std::thread worker([&] { d.PostCall([&] { ran = true; }); });
      worker.join();
      d.EndDialog(ui::IDOK);  // before the posted call is delivered
    });
    // The dialog is destroyed before events are processed again; a call delivered after that would
    // reach an object that no longer exists.
    dialog.reset();
  }
  // Posted calls run in order: once a later one has run, the dropped one would have.
  bool later = false;
  ui::PostToUiThread([&] { later = true; });
  EXPECT_TRUE(WaitFor([&] { return later; }));
  EXPECT_FALSE(ran);
}

TEST_F(DialogLayerTest, WatchdogEndsADialogLeftOpenAndReportsIt) {
  std::vector<std::string> reported;
  // This takes the place of the fixture's watchdog, which would wait 20 seconds and then fail the
  // test. The handler refers to the local reported, which is gone when the test body ends; the
  // fixture's TearDown then removes the handler.
  ui::test::SetModalWatchdog(std::chrono::milliseconds(50), [&](ui::Dialog& d) { reported.push_back(d.Template().caption); });
  EverythingDialog dialog;
  // The watchdog does more than report: it closes the dialog as if cancelled, so one forgotten
  // dialog cannot hang the test program.
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);  // nobody ends it
  EXPECT_EQ(reported, std::vector<std::string>{"Everything"});
}

TEST_F(DialogLayerTest, NestedModalDialogsRunTheirOwnScriptedActions) {
  EverythingDialog outer, inner;
  int innerResult = 0;
  RunWith(outer, [&](ui::Dialog& d) {
    // The inner action is queued once the outer dialog has taken its own, so the next dialog to
    // open, inner, is the one that gets it.
    ui::test::OnNextModal([](ui::Dialog& in) {
      EXPECT_EQ(ui::test::OpenModalDialogs().size(), 2u);
      in.EndDialog(ui::IDOK);
    });
    // This runs a second modal loop inside the outer action and returns after the inner action has
    // ended its dialog; the outer one stays open meanwhile.
    innerResult = inner.DoModal();
    EXPECT_EQ(ui::test::OpenModalDialogs().size(), 1u);
    d.EndDialog(ui::IDCANCEL);
  });
  EXPECT_EQ(innerResult, ui::IDOK);
}

TEST_F(DialogLayerTest, ContextMenuItemsReachOnSysCommand) {
  struct MenuDialog : EverythingDialog {
    int command = 0;
    // The items are added before the base initialisation is called, whose result is passed on.
    bool OnInitDialog() override {
      AppendContextMenuSeparator();
      AppendContextMenuItem(0x10, "&About...");
      return EverythingDialog::OnInitDialog();
    }
    void OnSysCommand(int id) override { command = id; }
  } dialog;
  RunWith(dialog, [](ui::Dialog& d) {
    // The separator counts as an entry of its own, with id 0, so the About item is at index 1.
    ASSERT_EQ(d.ContextMenu().size(), 2u);
    EXPECT_EQ(d.ContextMenu()[0].id, 0);
    EXPECT_EQ(d.ContextMenu()[1].text, "&About...");
    d.SendSysCommand(d.ContextMenu()[1].id);
    d.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(dialog.command, 0x10);
}

TEST_F(DialogLayerTest, FileDialogHookSeesTheProgramsFilterAndAnswers) {
  // The answers are used in order: the first dialog gets a path, the second nullopt, which stands
  // for a cancelled dialog.
  fileAnswers = {std::string("/tmp/fw.bin"), std::nullopt};
  ui::FileDialog open(true, "bin", {}, ui::OFN_HIDEREADONLY, "Bin Files (*.bin)|*.bin||");
  EXPECT_EQ(open.DoModal(), ui::IDOK);
  EXPECT_EQ(open.GetPathName(), "/tmp/fw.bin");
  ui::FileDialog cancelled(true);
  EXPECT_EQ(cancelled.DoModal(), ui::IDCANCEL);
  // A cancelled dialog leaves the path empty, so a caller has to check DoModal's result before
  // using it.
  EXPECT_EQ(cancelled.GetPathName(), "");
  ASSERT_EQ(fileDialogs.size(), 2u);
  EXPECT_TRUE(fileDialogs[0].open);
  EXPECT_EQ(fileDialogs[0].defaultExt, "bin");
  EXPECT_EQ(fileDialogs[0].filter, "Bin Files (*.bin)|*.bin||");
  EXPECT_EQ(fileDialogs[0].flags, ui::OFN_HIDEREADONLY);
}

TEST_F(DialogLayerTest, WaitCursorIsEndedOnEveryPath) {
  EXPECT_EQ(ui::WaitCursorDepth(), 0);
  {
    // Wait cursors nest by a count: the inner one raises it to 2 and its destructor takes it back
    // to 1, so the outer one still holds when the inner block is left.
    ui::WaitCursor outer;
    {
      ui::WaitCursor inner;
      EXPECT_EQ(ui::WaitCursorDepth(), 2);
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(ui::WaitCursorDepth(), 1);
  }
  EXPECT_EQ(ui::WaitCursorDepth(), 0);
  // Qt keeps override cursors on a stack; a null pointer shows that it is empty and that none was
  // left behind by the nesting.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ui::EndWaitCursor();  // an extra end does no harm
  EXPECT_EQ(ui::WaitCursorDepth(), 0);
}

}  // namespace
