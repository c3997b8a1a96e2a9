// The service password, date period and test price dialogs.
#include <QLineEdit>

#include "CDatePeriod.h"
#include "CSetPassw.h"
#include "CenterPrice.h"
#include "DeviceCommands.h"
#include "FiscMainResources.h"
#include "MainDialogFakes.h"

using namespace fisctest;
using namespace maindlg_test;
using namespace resources::fisc_main;

namespace {

// Adds nothing to the fake device fixture; it gives these tests a suite name of their own.
class PasswordDialogTest : public FakeDeviceTest {};

// Types the password and presses OK; then presses Cancel when the dialog is still open.
int RunPassword(const std::string& password, bool* stayedOpen = nullptr) {
  CSetPassw dialog;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    d.SetDlgItemText(IDC_PASSWORD, password);
    d.GetDlgItem(ui::IDOK).Click();
    // Taken before the Cancel below, which would end the dialog and make a refusal look like an
    // accepted password.
    if (stayedOpen) *stayedOpen = !d.IsEnding();
    if (!d.IsEnding()) d.GetDlgItem(ui::IDCANCEL).Click();
  });
  return dialog.DoModal();
}

TEST_F(PasswordDialogTest, EndsWithOkOnlyWhenTheDeviceAccepts) {
  struct Case {
    const char* name;
    std::string password;
    Reply reply;
    int result;
    std::string response;
  };
  // A library result of 0 is not enough for success: 0x20 in the first status byte turns the reply
  // into a failure, unless 0x40 is set in the third byte, as the last two rows show. An empty
  // password is sent like any other and left to the device to judge.
  const Case cases[] = {
      {"accepted", "4321", Ok("OK"), ui::IDOK, "OK"},
      {"empty password accepted", "", Ok(), ui::IDOK, ""},
      {"library failure", "4321", Failed(), ui::IDCANCEL, "Error"},
      {"device global error", "1111", {0, "WRONG", {0x20, 0, 0, 0, 0, 0}}, ui::IDCANCEL, "Error"},
      {"global error masked", "1111", {0, "OK2", {0x20, 0, 0x40, 0, 0, 0}}, ui::IDOK, "OK2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    replies = {c.reply};
    bool stayedOpen = false;
    EXPECT_EQ(RunPassword(c.password, &stayedOpen), c.result);
    EXPECT_EQ(stayedOpen, c.result != ui::IDOK);
    EXPECT_EQ(sent, (Sends{{CMD_SERVICE_PASSWORD, c.password}}));
    // Stops the test when nothing was sent, because the next check reads sent[0]; the comparison
    // above would let it run on.
    ASSERT_EQ(sent.size(), 1u);
    // The depth is recorded at the moment of sending. Together with the 0 expected after the
    // dialog closes, it shows that the wait cursor is released after a refusal as well as after
    // success.
    EXPECT_EQ(sent[0].waitCursorDepth, 1);
    // On failure the device's own text is replaced: the reply "WRONG" leaves "Error" here.
    EXPECT_EQ(g_strResponse, c.response);
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
  }
}

TEST_F(PasswordDialogTest, RetryAfterRefusalThenAccepted) {
  // The replies are used in order, so the first OK is refused and the second attempt accepted,
  // within one dialog.
  replies = {Failed(), Ok("ok")};
  CSetPassw dialog;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    d.SetDlgItemText(IDC_PASSWORD, "bad");
    d.GetDlgItem(ui::IDOK).Click();
    EXPECT_FALSE(d.IsEnding());
    d.SetDlgItemText(IDC_PASSWORD, "good");
    // The second attempt goes through the Return key, which shows that it acts as OK.
    ui::test::PressKey(d, Qt::Key_Return);
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_EQ(sent, (Sends{{CMD_SERVICE_PASSWORD, "bad"}, {CMD_SERVICE_PASSWORD, "good"}}));
}

TEST_F(PasswordDialogTest, CancelSendsNothingAndTheEditHidesTyping) {
  CSetPassw dialog;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_PASSWORD).widget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.Template().caption, "Service Password");
    // A password is typed before Cancel, so the empty send list proves that Cancel drops it and
    // not that there was nothing to send.
    d.SetDlgItemText(IDC_PASSWORD, "4321");
    d.GetDlgItem(ui::IDCANCEL).Click();
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(sent.empty());
}

TEST_F(PasswordDialogTest, NoDeviceAndNoLinkFailsAtOnceAndStaysOpen) {
  m_bDllConnected = 0;  // the sender takes the direct link, which is not open
  bool stayedOpen = false;
  EXPECT_EQ(RunPassword("4321", &stayedOpen), ui::IDCANCEL);
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(sent.empty());
  // A missing connection leaves this text, not the "Error" of a refused password, so the two can
  // be told apart.
  EXPECT_EQ(g_strResponse, "Device not Connect");
}

class PriceDialogTest : public FakeDeviceTest {};

TEST_F(PriceDialogTest, AsksBeforeAPriceOfOneOrMore) {
  struct Case {
    std::string price;
    bool asks;
    int answer;  // to the question
    int result;
  };
  // The leading number of the text decides: "12.5EUR" counts as 12.5, while "abc" and an empty
  // price count as below 1. The limit itself asks: "0.99" passes silently, "1" does not.
  const Case cases[] = {
      {"0.99", false, 0, ui::IDOK},
      {"1", true, ui::IDYES, ui::IDOK},
      {"1.00", true, ui::IDNO, ui::IDCANCEL},
      {"12.5EUR", true, ui::IDYES, ui::IDOK},
      {"abc", false, 0, ui::IDOK},
      {"", false, 0, ui::IDOK},
      {" 1,50", true, ui::IDNO, ui::IDCANCEL},  // read in the C locale: 1
      {"-5", false, 0, ui::IDOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price);
    boxes.clear();
    // An answer is queued just for the rows that ask; the 0 in the others is a filler.
    if (c.asks) boxAnswers = {c.answer};
    CenterPrice dialog;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      d.SetDlgItemText(IDC_PRICE, c.price);
      d.SetDlgItemText(IDC_SECOND_LINE, "line two");
      d.GetDlgItem(ui::IDOK).Click();
      // Answering No leaves the dialog open, so Cancel has to end it, and that gives IDCANCEL as
      // the result.
      if (!d.IsEnding()) d.GetDlgItem(ui::IDCANCEL).Click();
    });
    EXPECT_EQ(dialog.DoModal(), c.result);
    ASSERT_EQ(boxes.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(boxes[0].text, "Price > 1.00 Do you want to continue?");
      EXPECT_EQ(boxes[0].flags, ui::MB_YESNO | ui::MB_ICONQUESTION);
    }
    // Holds after No and Cancel too: OK copies the edits into the members before it asks, and
    // Cancel does not take them back. The price stays as typed, so " 1,50" keeps its space and
    // comma.
    EXPECT_EQ(dialog.m_strPrice, c.price);
    EXPECT_EQ(dialog.m_strSecondLine, "line two");
  }
  EXPECT_TRUE(sent.empty());
}

// The test sale carries the price and the line in one record, "TEST", a line
// feed, the line, a TAB, "A" and the price: a record too long for its frame
// (naming the field that made it so), or a pasted TAB or line feed that would
// move the price or VAT group the device reads, is refused before the receipt
// is opened; a line break closing a paste is dropped.
TEST_F(PriceDialogTest, ATextTheSaleRecordCannotCarryIsRefused) {
  // A row that leaves out the last value gets a copy of its line, which is initialised earlier.
  // Moving taken above line would break that.
  struct Case {
    const char* name;
    std::string price;
    std::string line;
    std::string refusal;  // none: OK closes the dialog
    std::string taken = line;  // the line OK took
  };
  // The limits depend on each other, since both texts share one record of at most 219 characters.
  // A line of 208 with "0.99" makes 4 + 1 + 208 + 1 + 1 + 4 = 219 and just fits. Beside "AB" the
  // price may have 219 - 4 - 1 - 2 - 1 - 1 = 210, so 212 is refused.
  const Case cases[] = {
      {"the longest line", "0.99", std::string(208, 'L'), ""},
      {"a price too long beside a short line", std::string(212, '1'), "AB",
       "Price: enter no more than 210 characters."},
      {"a line pasted with a line break after it", "0.50", "line two\r\n", "", "line two"},
      {"a line too long", "0.99", std::string(209, 'L'), "Text line: enter no more than 208 characters."},
      {"a TAB in the line", "0.50", "X\tB5", "Text line cannot hold a line feed, a tab or another control character."},
      {"a line feed in the line", "0.50", "X\nY", "Text line cannot hold a line feed, a tab or another control character."},
      {"a TAB in the price", "0.50\tB5", "line two",
       "Price cannot hold a line feed, a tab or another control character."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    if (!c.refusal.empty()) boxAnswers = {ui::IDOK};
    CenterPrice dialog;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      // Pasted: the edit keeps a TAB or a line feed.
      for (const auto& [id, text] : {std::pair{IDC_PRICE, c.price}, std::pair{IDC_SECOND_LINE, c.line}}) {
        auto* edit = static_cast<QLineEdit*>(d.GetDlgItem(id).widget());
        // Selecting first makes the insert replace what the edit holds instead of adding to it.
        edit->selectAll();
        edit->insert(QString::fromStdString(text));
      }
      d.GetDlgItem(ui::IDOK).Click();
      if (!d.IsEnding()) d.GetDlgItem(ui::IDCANCEL).Click();
    });
    EXPECT_EQ(dialog.DoModal(), c.refusal.empty() ? ui::IDOK : ui::IDCANCEL);
    if (c.refusal.empty()) {
      EXPECT_TRUE(boxes.empty());
      // For the pasted line this is "line two" without its line break; for the other accepted row
      // it is the line unchanged.
      EXPECT_EQ(dialog.m_strSecondLine, c.taken);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.refusal);
    }
  }
  // Checked after all rows: the dialog just collects the texts, and neither an accepted nor a
  // refused one makes it send.
  EXPECT_TRUE(sent.empty());
}

class DatePeriodTest : public FakeDeviceTest {};

TEST_F(DatePeriodTest, UnchangedDatesAreTheMomentOfConstruction) {
  CDatePeriod dialog;
  // Copied before the dialog runs, because OK writes the pickers back into the members. The checks
  // after DoModal then show that an untouched picker returns the very value it was given.
  const ui::DateTime built = dialog.m_dateFrom;
  EXPECT_TRUE(built.valid);
  EXPECT_EQ(dialog.m_dateTo, built);
  ui::test::OnNextModal([](ui::Dialog& d) { d.GetDlgItem(ui::IDOK).Click(); });
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_EQ(dialog.m_dateFrom, built);
  EXPECT_EQ(dialog.m_dateTo, built);
}

TEST_F(DatePeriodTest, OkReadsBothPickersCancelKeepsTheMembers) {
  // Two different dates, so swapped pickers or members would fail the comparison.
  const ui::DateTime from{2023, 2, 28, 9, 0, 0, true};
  const ui::DateTime to{2024, 12, 31, 9, 0, 0, true};
  {
    CDatePeriod dialog;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      d.GetDlgItem(IDC_DATE_FROM).SetTime(from);
      d.GetDlgItem(IDC_DATE_TO).SetTime(to);
      d.GetDlgItem(ui::IDOK).Click();
    });
    EXPECT_EQ(dialog.DoModal(), ui::IDOK);
    EXPECT_EQ(dialog.m_dateFrom, from);
    EXPECT_EQ(dialog.m_dateTo, to);
  }
  {
    CDatePeriod dialog;
    const ui::DateTime built = dialog.m_dateFrom;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      // The picker is changed before Cancel; without that, an unchanged member would prove
      // nothing.
      d.GetDlgItem(IDC_DATE_FROM).SetTime(from);
      d.GetDlgItem(ui::IDCANCEL).Click();
    });
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(dialog.m_dateFrom, built);
  }
}

}  // namespace
