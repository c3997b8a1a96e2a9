// The departments dialog against a fake device holding department records:
// what a load shows, which rows a write sends and in which exact form.
#include <QLineEdit>
#include <map>

#include "cDeptProg.h"
#include "FakeLibrary.h"
#include "FiscDepartmentResources.h"
#include "ui/Application.h"

namespace {

using namespace resources;
using namespace fisctest;

// A department record as the device answers "R<n>".
std::string Record(int n, const std::string& name, const std::string& vat, const std::string& price,
                   const std::string& flags, const std::string& unit, const std::string& maxPrice) {
  // The flags argument is itself a comma list of four numbers, so it fills four fields. Record(3,
  // "TEA", "\xC2", "1.20", "0,0,1,0", "2", "0") gives "3,7,TEA", a line feed, then
  // "\xC2,1.20,0,0,0,0,1,0,2,0,0".
  return std::to_string(n) + ",7," + name + "\n" + vat + "," + price + ",0,0," + flags + "," + unit + ",0," + maxPrice;
}

// Fixture whose fake device answers from records and reportFlags. The handler looks both up when a
// command arrives, so a test may change them while the dialog is open and the next read sees the
// change.
class DepartmentsDialogTest : public FakeLibraryTest {
 protected:
  void SetUp() override {
    FakeLibraryTest::SetUp();
    respond = [this](int command, const std::string& data) -> Reply {
      if (command == 196) return reportFlags;
      // Reads and writes share command 131 and differ in the first letter of the data: "R" is
      // looked up here, while a "P" write falls through to the plain success below. A number
      // without a record fails, which is how a test gets an unreadable department.
      if (command == 131 && data.starts_with("R")) {
        const auto it = records.find(std::stoi(data.substr(1)));
        return it == records.end() ? Failed() : Ok(it->second);
      }
      return Ok();
    };
  }

  // Runs the dialog, lets action work inside it, then presses Exit.
  void Run(const std::function<void(ui::Dialog&)>& action) {
    cDeptProg dlg;
    // The callback has to be registered before DoModal, which blocks until the dialog ends. The
    // action must leave the dialog open, since Exit is pressed after it and IDCANCEL is the
    // expected result.
    ui::test::OnNextModal([&](ui::Dialog& d) {
      action(d);
      EXPECT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
    });
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  }

  // The department writes sent so far.
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (const auto& s : sent) {
      // The "P" prefix keeps out the reads, which go through the same command. The order of
      // sending is kept, so tests can compare the whole list.
      if (s.command == 131 && s.data.starts_with("P")) writes.push_back(s.data);
    }
    return writes;
  }

  // The id must belong to a QLineEdit; for another widget the cast gives null and the call on it
  // is invalid.
  static bool ReadOnly(ui::Dialog& d, int id) { return qobject_cast<QLineEdit*>(d.GetDlgItem(id).widget())->isReadOnly(); }
  // Rows count from 1, like the department numbers, while the id arrays count from 0.
  static ui::Control Vat(ui::Dialog& d, int row) { return d.GetDlgItem(kDeptVatIds[row - 1]); }
  static ui::Control Unit(ui::Dialog& d, int row) { return d.GetDlgItem(kDeptUnitIds[row - 1]); }
  static std::string Name(ui::Dialog& d, int row) { return d.GetDlgItemText(kDeptNameIds[row - 1]); }
  static std::string Price(ui::Dialog& d, int row) { return d.GetDlgItemText(kDeptPriceIds[row - 1]); }
  static std::string MaxPrice(ui::Dialog& d, int row) { return d.GetDlgItemText(kDeptMaxPriceIds[row - 1]); }

  std::map<int, std::string> records;
  // With this default no Z report is offered, so tests that leave it alone get no message box when
  // they press OK.
  Reply reportFlags = Ok("0,0");
};

TEST_F(DepartmentsDialogTest, OpeningReadsAll24DepartmentsAndShowsThem) {
  records[3] = Record(3, "TEA, GREEN", "\xC2", "1.20", "0,0,1,0", "2", "5.00");
  records[24] = Record(24, "\xCA\xC1\xD6\xC5", "\xC5", "0.90", "1,0,0,0", "10", "0");
  Run([&](ui::Dialog& d) {
    EXPECT_EQ(d.Window()->windowTitle(), "Departments programming");
    EXPECT_EQ(d.GetDlgItemText(ui::IDCANCEL), "Exit");
    // Entries of the combos, as the device's bytes.
    ASSERT_EQ(Vat(d, 1).GetCount(), 6);
    EXPECT_EQ(Vat(d, 1).GetItemText(0), " ");
    // The entry index equals the letter's distance from 0xC0: "\xC1" is entry 1 and "\xC5" entry
    // 5, with the blank at 0. The selections expected below follow from this.
    EXPECT_EQ(Vat(d, 1).GetItemText(5), "\xC5");
    ASSERT_EQ(Unit(d, 1).GetCount(), 10);
    EXPECT_EQ(Unit(d, 1).GetItemText(1), "\xEA\xE9\xEB\xFC");
    EXPECT_EQ(Unit(d, 1).GetItemText(9), "\xF4\xE5\xEC.");

    // The name ends only at the line feed, so its comma stays.
    EXPECT_EQ(Name(d, 3), "TEA, GREEN");
    EXPECT_EQ(Price(d, 3), "1.20");
    EXPECT_EQ(Vat(d, 3).GetCurSel(), 2);
    // The device counts units from 1 and the combo from 0, so unit 2 selects entry 1 and, in row
    // 24, unit 10 selects entry 9.
    EXPECT_EQ(Unit(d, 3).GetCurSel(), 1);
    EXPECT_EQ(MaxPrice(d, 3), "5.00");
    EXPECT_FALSE(ReadOnly(d, kDeptNameIds[2]));
    EXPECT_FALSE(ReadOnly(d, kDeptPriceIds[2]));

    EXPECT_EQ(Name(d, 24), "\xCA\xC1\xD6\xC5");
    EXPECT_EQ(Vat(d, 24).GetCurSel(), 5);
    EXPECT_EQ(Unit(d, 24).GetCurSel(), 9);

    // A department that could not be read.
    EXPECT_EQ(Name(d, 1), "---");
    EXPECT_EQ(Price(d, 1), "---");
    EXPECT_TRUE(ReadOnly(d, kDeptNameIds[0]));
    EXPECT_TRUE(ReadOnly(d, kDeptPriceIds[0]));
    EXPECT_EQ(Vat(d, 1).GetCurSel(), 0);
  });
  // The total is checked after Exit, so it also proves that closing the dialog sent nothing beyond
  // the 24 opening reads.
  ASSERT_EQ(sent.size(), 24u);
  for (int n = 1; n <= 24; ++n) EXPECT_EQ(sent[n - 1], (Sent{131, "R" + std::to_string(n)}));
  for (int depth : CursorDepths()) EXPECT_GE(depth, 1);
}

TEST_F(DepartmentsDialogTest, AnswersThatEndEarlyOrCarryOddValuesFillTheRowAsFarAsTheyGo) {
  // The vat and unit members are combo indexes, with -1 for no selection. A row becomes editable
  // only if reading gets as far as the maximum price. In the last case the fields 1 and 2 are
  // followed by ",,N" up to the first line feed, which is the name; the second line feed then
  // stands before the VAT letter, so the blank entry is expected.
  const struct {
    std::string answer;
    std::string name, price;
    int vat, unit;
    std::string maxPrice;
    bool editable;
  } cases[] = {
      {"", "---", "---", 0, -1, "", false},
      {"1,2", "---", "---", 0, -1, "", false},
      {"1,2,ONLY NAME", "ONLY NAME", "---", 0, -1, "", false},
      {"1,2,N\n\xC1,3.50,0,0,1,0,0,1", "N", "3.50", 1, -1, "", false},  // up to the flags
      {Record(1, "N", "X", "1", "0,0,0,0", "3", "9"), "N", "1", 0, 2, "9", true},   // no VAT letter
      {Record(1, "N", "\xC6", "1", "0,0,0,0", "3", "9"), "N", "1", 0, 2, "9", true},  // beyond Epsilon
      {Record(1, "N", "\xC3", "1", "0,0,0,0", "0", "9"), "N", "1", 3, -1, "", false},  // unit 0 ends the row
      {Record(1, "N", "\xC3", "1", "0,0,0,0", "1", "9"), "N", "1", 3, 0, "9", true},   // unit 1 is the blank entry
      {Record(1, "N", "\xC3", "1", "0,0,0,0", "11", "9"), "N", "1", 3, -1, "9", true},  // beyond the list
      {Record(1, "N", "\xC3", "1", "0,0,0,0", "-3", "9"), "N", "1", 3, -1, "9", true},
      {"1,2,N\n\xC4,2.00,0,0,1,0,0,1,4,0", "N", "2.00", 4, -1, "", false},  // no maximum price
      // Empty fields are skipped; the name takes everything up to its line feed.
      {"1,,,2,,,N\n\n\xC1,,1.00", ",,N", "1.00", 0, -1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case replaces the record and opens a new dialog, so the row starts from its unread
    // state and not from what the previous case displayed.
    records[1] = c.answer;
    Run([&](ui::Dialog& d) {
      EXPECT_EQ(Name(d, 1), c.name);
      EXPECT_EQ(Price(d, 1), c.price);
      EXPECT_EQ(Vat(d, 1).GetCurSel(), c.vat);
      EXPECT_EQ(Unit(d, 1).GetCurSel(), c.unit);
      EXPECT_EQ(MaxPrice(d, 1), c.maxPrice);
      EXPECT_EQ(ReadOnly(d, kDeptNameIds[0]), !c.editable);
      EXPECT_EQ(ReadOnly(d, kDeptPriceIds[0]), !c.editable);
    });
  }
}

// Covers the whole sequence behind OK: the report flags are asked for, the rows are written, then
// all 24 departments are read back into the same open dialog. Row 7 is complete but has a blank
// VAT group, so it is left out.
TEST_F(DepartmentsDialogTest, OkWritesEveryRowWithAVatGroupThenReadsAllAgain) {
  records[3] = Record(3, "TEA", "\xC2", "1.20", "0,0,1,0", "2", "0");
  records[5] = Record(5, "COFFEE", "\xC1", "2.00", "1,1,0,1", "10", "0");
  records[7] = Record(7, "NO VAT", " ", "3.00", "0,0,0,0", "1", "0");
  Run([&](ui::Dialog& d) {
    // Drops the 24 opening reads, so that the indexes checked after the run count from the click
    // on OK.
    sent.clear();
    // The device changes what it holds; the reload must show it.
    records[3] = Record(3, "TEA NEW", "\xC2", "1.30", "0,0,1,0", "2", "0");
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_FALSE(d.IsEnding());
    EXPECT_EQ(Name(d, 3), "TEA NEW");
    EXPECT_EQ(Price(d, 3), "1.30");
  });
  // The write still carries the old name and price, as the controls were filled before the record
  // changed. After the price comes the first flag, then the other three flags and the unit run
  // together: row 5 has flags 1,1,0,1 and unit 10, giving "1,10110". The literals are split after
  // the VAT byte because a hex escape would otherwise swallow the digits of the price.
  EXPECT_EQ(Writes(), (std::vector<std::string>{"P3,TEA\n\xC2" "1.20,0,0102,1,0,0.00",
                                                "P5,COFFEE\n\xC1" "2.00,1,10110,1,0,0.00"}));
  // One query for the report flags, two writes and 24 reads. The reads therefore begin at index 3,
  // which is 2 + n for department 1.
  ASSERT_EQ(sent.size(), 1u + 2u + 24u);
  EXPECT_EQ(sent[0], (Sent{196, ""}));
  for (int n = 1; n <= 24; ++n) EXPECT_EQ(sent[2 + n], (Sent{131, "R" + std::to_string(n)}));
  for (int depth : CursorDepths()) EXPECT_GE(depth, 1);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DepartmentsDialogTest, WriteRecordsFollowTheRowsControls) {
  // The flags member goes into the stored record; the other inputs are set in the controls. Flag 4
  // is the third digit of the packed group: a price of 5.01 over a maximum of 5 turns "0002" into
  // "0012". An empty record means that no write is expected.
  const struct {
    const char* what;
    std::string name, price;
    int vat, unit;
    std::string maxPrice, flags, record;
  } cases[] = {
      {"edited row", "MILK", "0.95", 4, 0, "", "0,0,0,0", "P1,MILK\n\xC4" "0.95,0,0001,1,,0.00"},
      {"price above the maximum forces flag 4", "A", "5.01", 1, 1, "5", "0,0,0,0", "P1,A\n\xC1" "5.01,0,0012,1,5,0.00"},
      {"equal price keeps flag 4", "A", "5", 1, 1, "5.00", "0,0,0,0", "P1,A\n\xC1" "5,0,0002,1,5.00,0.00"},
      {"zero maximum never forces", "A", "9", 1, 1, "0", "0,0,0,0", "P1,A\n\xC1" "9,0,0002,1,0,0.00"},
      {"tiny maximum never forces", "A", "9", 1, 1, "0.000001", "0,0,0,0", "P1,A\n\xC1" "9,0,0002,1,0.000001,0.00"},
      {"maximum not a number", "A", "9", 1, 1, "abc", "0,0,0,0", "P1,A\n\xC1" "9,0,0002,1,abc,0.00"},
      {"stored flag 4 kept", "A", "1", 1, 1, "5", "0,0,0,1", "P1,A\n\xC1" "1,0,0012,1,5,0.00"},
      {"unit 10 gives five digits", "A", "1", 1, 9, "", "0,1,0,0", "P1,A\n\xC1" "1,0,10010,1,,0.00"},
      {"no unit selected is unit 0", "A", "1", 1, -1, "", "0,0,0,0", "P1,A\n\xC1" "1,0,0000,1,,0.00"},
      {"numbers as unsigned", "A", "1", 1, 0, "", "-1,0,0,0", "P1,A\n\xC1" "1,4294967295,0001,1,,0.00"},
      {"flags beyond 32 bits held at the limit", "A", "1", 1, 0, "", "99999999999,-99999999999,0,0",
       "P1,A\n\xC1" "1,2147483647,2147483648001,1,,0.00"},
      {"blank VAT is never written", "A", "1", 0, 0, "", "0,0,0,0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stored record is complete, so the row counts as read whole and may be written. Its name,
    // VAT group and price differ from the typed ones, so a write built from the old values would
    // not match.
    records[1] = Record(1, "OLD", "\xC5", "0", c.flags, "1", "0");
    Run([&](ui::Dialog& d) {
      sent.clear();
      d.SetDlgItemText(kDeptNameIds[0], c.name);
      d.SetDlgItemText(kDeptPriceIds[0], c.price);
      Vat(d, 1).SetCurSel(c.vat);
      // The unit sent is the index plus one: index 9 goes out as 10, and -1, no selection, as 0.
      Unit(d, 1).SetCurSel(c.unit);
      d.SetDlgItemText(kDeptMaxPriceIds[0], c.maxPrice);
      EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    });
    EXPECT_EQ(Writes(), c.record.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.record});
  }
}

// A row is written only when its last read went through to the maximum price:
// otherwise its flags, unit or maximum price would be guesses. A row the
// technician changed but that cannot be written is named.
TEST_F(DepartmentsDialogTest, ARowNotReadWholeIsNotWritten) {
  // Row 1 was not read at all, row 2 only up to its second flag, row 3 up to
  // its unit 0, row 4 up to the unit 2 without a maximum price.
  records[2] = "2,0,HALF\n\xC1,1.00,0,0,1,1";
  // The maximum price is present here, but unit 0 ends the reading before it, so the row counts as
  // incomplete all the same.
  records[3] = Record(3, "NO UNIT", "\xC2", "2.00", "0,0,0,0", "0", "7.00");
  records[4] = "4,0,N\n\xC3,3.00,0,0,0,0,0,0,2";
  boxAnswers = {ui::IDOK};
  Run([&](ui::Dialog& d) {
    // Changing the VAT group is enough to make the unread row 1 a changed row, which must then be
    // named in the message.
    Vat(d, 1).SetCurSel(3);
    // Rows 2 and 3 have a VAT group selected, so the blank group is not what keeps them from being
    // written. They are left unchanged, and therefore the message does not name them.
    EXPECT_EQ(Vat(d, 2).GetCurSel(), 1);
    EXPECT_EQ(Vat(d, 3).GetCurSel(), 2);
    d.SetDlgItemText(kDeptMaxPriceIds[3], "9.00");
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  });
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, unsigned>>{
                         {"Not read from the device, so not written: department 1, department 4.", kOkBox}}));
}

TEST_F(DepartmentsDialogTest, DueZReportIsOfferedAndTheRowsAreWrittenEitherWay) {
  records[1] = Record(1, "A", "\xC1", "1", "0,0,0,0", "1", "0");
  // The answers list also gives the number of boxes expected. "1,0" and "11" lead to the offer,
  // while "0,1", an empty answer and a failed query do not, so the second field alone does not
  // trigger it.
  const struct {
    Reply flags;
    std::vector<int> answers;
    bool zReport;
  } cases[] = {
      {Ok("1,0"), {ui::IDOK}, true},
      {Ok("1,0"), {ui::IDCANCEL}, false},
      {Ok("11"), {ui::IDOK}, true},
      {Ok("0,1"), {}, false},
      {Ok(""), {}, false},
      {Failed(), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.answer);
    reportFlags = c.flags;
    boxes.clear();
    boxAnswers.assign(c.answers.begin(), c.answers.end());
    Run([&](ui::Dialog& d) {
      sent.clear();
      EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    });
    ASSERT_EQ(boxes.size(), c.answers.size());
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].text, "Daily Z report is needed !!!");
      EXPECT_EQ(boxes[0].flags, ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION);
      EXPECT_EQ(boxes[0].caption, ui::AppTitle());
    }
    // Stops the case here if too little was sent, because the lines below index into the list.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Sent{196, ""}));
    // An accepted report is sent between the flags query and the first write, which moves that
    // write from index 1 to index 2.
    const bool zSent = sent[1] == Sent{108, "1"};
    EXPECT_EQ(zSent, c.zReport);
    EXPECT_EQ(sent[zSent ? 2 : 1], (Sent{131, "P1,A\n\xC1" "1,0,0001,1,0,0.00"}));
  }
}

TEST_F(DepartmentsDialogTest, ExitWritesNothing) {
  records[1] = Record(1, "A", "\xC1", "1", "0,0,0,0", "1", "0");
  Run([&](ui::Dialog& d) { d.SetDlgItemText(kDeptNameIds[0], "CHANGED"); });
  EXPECT_TRUE(Writes().empty());
  // Exactly the opening reads: leaving with a changed name causes neither a write nor a query for
  // the report flags.
  EXPECT_EQ(sent.size(), 24u);
}

}  // namespace
