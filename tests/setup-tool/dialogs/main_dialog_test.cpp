// The main dialog: connection label and monitor thread, status boxes, the
// commands of its handlers, the banner.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

#include "../../support/TestSupport.h"
#include "CZELtestDlg.h"
#include "DeviceCommands.h"
#include "FiscMainResources.h"
#include "MainDialogFakes.h"
#include "ui/CodePage1253.h"

using namespace fisctest;
using namespace maindlg_test;
using namespace resources::fisc_main;
using namespace std::chrono_literals;

namespace {

// Fixture for driving a real CZELtestDlg against the fake device. Tests queue replies and box
// answers beforehand, trigger a handler through SendCommand, then compare what was recorded in
// sent and boxes with what the dialog shows.
class MainDialogTest : public FakeDeviceTest {
 protected:
  // Opens the main dialog, runs action in it, then presses Exit.
  void RunMain(const std::function<void(CZELtestDlg&)>& action) {
    // Each call builds a new dialog, so a test that calls RunMain several times sees the start-up
    // work repeated with whatever globals and files exist at that moment.
    CZELtestDlg dialog;
    // The action has to be queued before DoModal, which blocks until the dialog ends. It runs
    // inside that modal loop, so any further OnNextModal it makes applies to dialogs opened by the
    // handlers under test.
    ui::test::OnNextModal([&](ui::Dialog&) {
      action(dialog);
      // A failed ASSERT inside action returns only from that callable, so control still gets here
      // and the dialog is closed instead of leaving DoModal waiting.
      EXPECT_TRUE(dialog.GetDlgItem(IDC_EXIT).Click());
    });
    // The Exit button is expected to end the dialog with IDCANCEL, the same result as Escape;
    // there is no separate code for a normal exit.
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  }

  // The next modal dialog is the service password: types pw and presses OK,
  // or Cancel when pw is empty.
  static void AnswerPassword(const std::string& pw) {
    // pw is captured by value because the lambda runs later, when the password dialog opens, and
    // by then the caller's string may be gone.
    ui::test::OnNextModal([pw](ui::Dialog& d) {
      if (pw.empty()) {
        d.GetDlgItem(ui::IDCANCEL).Click();
        return;
      }
      // 1033 is the edit control for the password. The price dialog in TestReceipt uses the same
      // number for its own first field, so ids are meaningful only within one dialog.
      d.SetDlgItemText(1033, pw);
      d.GetDlgItem(ui::IDOK).Click();
    });
  }

  static std::string Label(CZELtestDlg& d) { return d.GetDlgItemText(IDC_CONNECTION); }
};

// Follows one monitor through down, up and down again by changing the fake's result while the
// dialog is open, checking the label and the shared flag at every step.
TEST_F(MainDialogTest, LabelAndConnectedFlagFollowTheMonitor) {
  g_connection.result = 0;
  // Starts from the opposite value, so the later 0 can only come from the monitor's first test and
  // not from the initial state.
  m_bDllConnected = 1;
  RunMain([&](CZELtestDlg& d) {
    EXPECT_EQ(d.Template().caption, "ECRs BORVANE");
    // The first test runs at once.
    EXPECT_TRUE(WaitFor([&] { return Label(d) == "Disconnected"; }, 900ms)) << Label(d);
    // The flag is read straight after the label has changed, without a wait of its own, so it must
    // be set no later than the label.
    EXPECT_EQ(m_bDllConnected.load(), 0);
    g_connection.result = 1;
    // 1600 ms covers one full pause of about a second plus a margin. The 900 ms limit on the first
    // test is shorter than a pause, so a monitor that paused before testing would fail there.
    EXPECT_TRUE(WaitFor([&] { return Label(d) == "Connected"; }, 1600ms)) << Label(d);
    EXPECT_EQ(m_bDllConnected.load(), 1);
    g_connection.result = 0;
    EXPECT_TRUE(WaitFor([&] { return Label(d) == "Disconnected"; }, 1600ms)) << Label(d);
    EXPECT_EQ(m_bDllConnected.load(), 0);
  });
}

TEST_F(MainDialogTest, NoTestFunctionBoundReadsDisconnected) {
  // With no function bound, the monitor must treat the null pointer as no connection instead of
  // calling through it.
  g_deviceApi.zel_test_connection = nullptr;
  RunMain([&](CZELtestDlg& d) {
    EXPECT_TRUE(WaitFor([&] { return Label(d) == "Disconnected"; }, 900ms)) << Label(d);
    EXPECT_EQ(m_bDllConnected.load(), 0);
  });
}

TEST_F(MainDialogTest, MonitorThreadJoinedPromptlyOnExit) {
  // The count is taken before the dialog exists, so the monitor is measured as a difference:
  // baseline + 1 while open, baseline again once DoModal has returned.
  const int baseline = test_support::SetupToolThreadCount();
  CZELtestDlg dialog;
  ui::test::OnNextModal([&](ui::Dialog&) {
    // Waiting for a finished call makes sure the thread has started before it is counted, and
    // places Exit near the beginning of the pause that follows the test.
    EXPECT_TRUE(WaitFor([] { return g_connection.calls.load() >= 1; }, 900ms));
    EXPECT_EQ(test_support::SetupToolThreadCount(), baseline + 1);
    dialog.GetDlgItem(IDC_EXIT).Click();
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  // Woken from its pause, not slept out: a pause slept out ends 1000 ms after the last
  // test at the soonest, while Exit came a few ms after it (the rest is the margin
  // for a busy machine).
  EXPECT_LT(test_support::ElapsedMs(LastConnectionTestLeft()), 1000);
  // Joined: no monitor is left to test again.
  EXPECT_EQ(test_support::SetupToolThreadCount(), baseline);
}

TEST_F(MainDialogTest, ExitDuringASlowConnectionTestWaitsForItAndEnds) {
  const int baseline = test_support::SetupToolThreadCount();
  // The hold is set before the dialog opens so that the very first connection test blocks and is
  // certain to be under way when Escape arrives.
  HoldConnectionTest(true);
  // The release comes from a second thread because the test's own thread is occupied by closing
  // the dialog, which waits for the blocked connection test. Without this thread nothing would
  // lift the hold.
  std::jthread release;
  CZELtestDlg dialog;
  ui::test::OnNextModal([&](ui::Dialog&) {
    EXPECT_TRUE(WaitFor([] { return ConnectionTestInside(); }, 900ms));
    ui::test::PressKey(dialog, Qt::Key_Escape);
    // The test under way takes another 300 ms after Exit.
    release = std::jthread([] {
      std::this_thread::sleep_for(300ms);
      HoldConnectionTest(false);
    });
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  // Joined before the threads are counted, so the helper has ended by then.
  if (release.joinable()) release.join();
  EXPECT_GE(test_support::ElapsedMs(start), 300);
  EXPECT_EQ(test_support::SetupToolThreadCount(), baseline);
}

// The captions of the status boxes ticked, in the dialog's order. The boxes
// are created hidden.
std::vector<std::string> TickedStatusBoxes(CZELtestDlg& d) {
  std::vector<std::string> ticked;
  // Walking the template gives the order in which the controls are laid out, not the order of the
  // bits. The expected lists in the tests must follow the template order.
  for (const ui::ControlTemplate& control : d.Template().controls) {
    // Every check box in the template is taken for a status box. A check box added for another
    // purpose would break both the visibility check and the expected lists.
    if (control.kind != ui::ControlKind::CheckBox) continue;
    const ui::Control box = d.GetDlgItem(control.id);
    EXPECT_FALSE(box.IsWindowVisible()) << control.caption;
    if (box.GetCheck() == 1) ticked.push_back(box.GetWindowText());
  }
  return ticked;
}

// A status word, twelve hexadecimal digits for bytes 0 to 5, ticks the box of
// each of its bits that has one and clears every other box. In the five mixed
// words every box is ticked in a pattern of its own, so a box that answered
// another's bit would show.
TEST_F(MainDialogTest, StatusBoxesShowTheBitsOfTheStatusWord) {
  struct Case {
    const char* name;
    std::string status;
    std::vector<std::string> ticked;
  };
  // Each pair of digits is one byte, leftmost first. In 000000000028 byte 5 is 0x28, which is 0x20
  // for Recorded Serial Number plus 0x08 for Fiscalized Device. In mixed 5, byte 4 is 0x1C: 0x10
  // FM Full, 0x08 Free FM Records <60 and 0x04 FM wrong Record.
  const Case cases[] = {
      {"a fiscalised device at rest", "000000000028", {"Recorded Serial Number", "Fiscalized Device"}},
      {"mixed 1", "200C21000128",
       {"Global Error", "Status 1 Bit 3", "Ram Reset", "Non Fiscal Receipt Opened", "Paper End", "FM Write Error",
        "Recorded Serial Number", "Fiscalized Device"}},
      {"mixed 2", "040A08001121",
       {"Date/Time Not Set", "Status 1 Bit 3", "Unallowed Command", "Fiscal Receipt Opened", "FM Full",
        "FM Write Error", "Recorded Serial Number", "FM in Read Only Mode"}},
      {"mixed 3", "020604000909",
       {"Invalid Command", "Ram Reset", "Unallowed Command", "Paper 2 End", "Free FM Records <60", "FM Write Error",
        "Fiscalized Device", "FM in Read Only Mode"}},
      {"mixed 4", "01002C000429",
       {"Syntax Error", "Non Fiscal Receipt Opened", "Fiscal Receipt Opened", "Paper 2 End", "FM wrong Record",
        "Recorded Serial Number", "Fiscalized Device", "FM in Read Only Mode"}},
      {"mixed 5", "002001001C00", {"Wrong Password", "Paper End", "FM Full", "Free FM Records <60", "FM wrong Record"}},
      {"every bit without a box, byte 3 whole", "D8D1D2FFE2D6", {}},
      {"a short text: the missing digits count as 0", "20", {"Global Error"}},
      {"no text", "", {}},
  };
  RunMain([&](CZELtestDlg& d) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // All bits are set first so that every box starts ticked. Each case then proves clearing as
      // well as ticking, and the empty text must clear them all rather than leave the boxes alone.
      g_strStatus = "FFFFFFFFFFFF";
      d.UpdateStatusChecks();
      g_strStatus = c.status;
      d.UpdateStatusChecks();
      EXPECT_EQ(TickedStatusBoxes(d), c.ticked);
    }
  });
}

// Handlers that send without asking anything: command and data as the device sees them.
TEST_F(MainDialogTest, PlainCommandHandlers) {
  struct Case {
    int id;
    Sends sent;
  };
  // Command number and data in sending order. The sale is four commands, the others one each.
  const Case cases[] = {
      {IDC_DAILY_Z_REPORT, {{108, "1"}}},
      {IDC_PAPER_FEED, {{44, "1"}}},
      {IDC_TEST_SALE, {{48, "1,0,1"}, {138, "1*3,0@5"}, {53, "\t"}, {56, ""}}},
  };
  RunMain([&](CZELtestDlg& d) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id);
      sent.clear();
      replies = {};
      // Only the first reply fails. For the sale the three later commands are still expected, so
      // this handler carries on after a failed opening, unlike the test receipt, and ends up
      // showing ANSWER 3.
      for (size_t i = 0; i < c.sent.size(); ++i) replies.push_back(i == 0 ? Failed() : Ok("ANSWER " + std::to_string(i)));
      d.SendCommand(c.id);
      EXPECT_EQ(sent, c.sent);
      // The depth was recorded at the moment of sending: the wait cursor is on for each command
      // and must be balanced back to 0 when the handler returns.
      for (const auto& r : sent) EXPECT_EQ(r.waitCursorDepth, 1);
      EXPECT_EQ(ui::WaitCursorDepth(), 0);
      // The last answer shows, a failure as "Error".
      const std::string shown = c.sent.size() == 1 ? "Error" : "ANSWER " + std::to_string(c.sent.size() - 1);
      EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), shown);
    }
  });
}

TEST_F(MainDialogTest, SetDateTimeAfterThePasswordSendsTheLocalTime) {
  RunMain([&](CZELtestDlg& d) {
    // Refused password: nothing more.
    replies = {Failed()};
    // A refused password keeps the dialog open for another try, hence the IsEnding check. The
    // Cancel afterwards is needed to let SendCommand return.
    ui::test::OnNextModal([](ui::Dialog& pw) {
      pw.SetDlgItemText(1033, "0000");
      pw.GetDlgItem(ui::IDOK).Click();
      EXPECT_FALSE(pw.IsEnding());
      pw.GetDlgItem(ui::IDCANCEL).Click();
    });
    d.SendCommand(IDC_SET_DATE_TIME);
    EXPECT_EQ(sent, (Sends{{CMD_SERVICE_PASSWORD, "0000"}}));

    sent.clear();
    // Replies are used up in sending order: the first accepts the password, the second answers the
    // date command.
    replies = {Ok(), Ok("DATE OK")};
    std::time_t accepted = 0;
    ui::test::OnNextModal([&](ui::Dialog& pw) {
      // A technician who takes a while to type.
      QTest::qWait(1100);
      pw.SetDlgItemText(1033, "4321");
      // Taken just before OK. Since the wait above lasts longer than one second, a time read
      // before the password dialog opened would be earlier than this and fail the lower bound.
      accepted = std::time(nullptr);
      pw.GetDlgItem(ui::IDOK).Click();
    });
    d.SendCommand(IDC_SET_DATE_TIME);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, CMD_SERVICE_PASSWORD);
    EXPECT_EQ(sent[0].data, "4321");
    EXPECT_EQ(sent[1].command, CMD_SET_DATE_TIME);
    EXPECT_EQ(sent[1].waitCursorDepth, 1);
    const std::string& data = sent[1].data;
    std::tm stamp{};
    char rest = 0;
    ASSERT_EQ(data.size(), 17u) << data;
    // The expected form is DD-MM-YY HH:MM:SS, 17 characters. The trailing %c would raise the
    // result to 7 if anything followed the seconds, so exactly 6 means a full match with nothing
    // left over.
    ASSERT_EQ(std::sscanf(data.c_str(), "%2d-%2d-%2d %2d:%2d:%2d%c", &stamp.tm_mday, &stamp.tm_mon, &stamp.tm_year,
                          &stamp.tm_hour, &stamp.tm_min, &stamp.tm_sec, &rest),
              6)
        << data;
    // tm counts months from 0 and years from 1900, so month 03 becomes 2 and year 24 becomes 124.
    stamp.tm_mon -= 1;
    stamp.tm_year += 100;
    // -1 lets mktime work out whether daylight saving applies. A fixed 0 would shift the result by
    // an hour in summer and break the comparison.
    stamp.tm_isdst = -1;
    const std::time_t sentTime = std::mktime(&stamp);
    EXPECT_GE(sentTime, accepted) << data;
    EXPECT_LE(sentTime, after) << data;
    EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "DATE OK");
  });
}

TEST_F(MainDialogTest, DeletePluDatabaseOnlyAfterConfirmation) {
  RunMain([&](CZELtestDlg& d) {
    // Answers for the message boxes, used in order. Cancel must stop the handler before anything
    // reaches the device.
    boxAnswers = {ui::IDCANCEL};
    d.SendCommand(IDC_DELETE_PLU_DATABASE);
    EXPECT_TRUE(sent.empty());
    boxAnswers = {ui::IDOK};
    replies = {Ok("PLU DELETED")};
    d.SendCommand(IDC_DELETE_PLU_DATABASE);
    EXPECT_EQ(sent, (Sends{{CMD_PLU_DATA, "D76,75"}}));
    EXPECT_EQ(sent[0].waitCursorDepth, 1);
    EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "PLU DELETED");
  });
  // An assertion on the size, because both runs must have asked: one box for the cancelled attempt
  // and one for the confirmed one.
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.text, "Confirm operation please !!!");
    EXPECT_EQ(box.flags, ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION);
  }
}

TEST_F(MainDialogTest, FmReportByDateSendsDayMonthYearOfBothDates) {
  RunMain([&](CZELtestDlg& d) {
    ui::test::OnNextModal([](ui::Dialog& period) {
      // The handler turns the wait cursor on before it opens the period dialog, so the cancel path
      // has to restore it too; the check after the second run covers that.
      EXPECT_EQ(ui::WaitCursorDepth(), 1);
      // 5 March 2024 must become 050324, with leading zeros and a two-digit year. The time of day
      // is set but does not appear in the command.
      period.GetDlgItem(1041).SetTime({2024, 3, 5, 10, 0, 0, true});
      period.GetDlgItem(1042).SetTime({2025, 12, 31, 10, 0, 0, true});
      period.GetDlgItem(ui::IDOK).Click();
    });
    replies = {Ok("FM REPORT")};
    d.SendCommand(IDC_FM_REPORT_BY_DATE);
    EXPECT_EQ(sent, (Sends{{CMD_FM_REPORT_BY_DATE, "050324,311225"}}));
    EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "FM REPORT");
    EXPECT_EQ(ui::WaitCursorDepth(), 0);

    sent.clear();
    ui::test::OnNextModal([](ui::Dialog& period) { period.GetDlgItem(ui::IDCANCEL).Click(); });
    d.SendCommand(IDC_FM_REPORT_BY_DATE);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
  });
}

TEST_F(MainDialogTest, TestReceipt) {
  // Queues the answer to the next price dialog: 1033 takes the price, 1034 the text line.
  // Capturing the pointers is fine because the callers pass string literals, which outlive the
  // lambda.
  const auto enterPrice = [](const char* price, const char* line) {
    ui::test::OnNextModal([=](ui::Dialog& dialog) {
      dialog.SetDlgItemText(1033, price);
      dialog.SetDlgItemText(1034, line);
      dialog.GetDlgItem(ui::IDOK).Click();
    });
  };
  RunMain([&](CZELtestDlg& d) {
    enterPrice("0.50", "ITEM");
    replies = {Ok(), Ok(), Ok(), Ok("CLOSED")};
    d.SendCommand(IDC_TEST_RECEIPT);
    // The text line goes after TEST and a line feed, then come a tab, the letter A and the price
    // exactly as typed: ITEM and 0.50 give ITEM\tA0.50.
    EXPECT_EQ(sent, (Sends{{48, "1,0,1"}, {49, "TEST\nITEM\tA0.50"}, {53, "\t"}, {56, ""}}));
    EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "CLOSED");

    // The receipt did not open: nothing more is sent, and the failure shows.
    sent.clear();
    enterPrice("0.10", "X");
    replies = {Failed()};
    d.SendCommand(IDC_TEST_RECEIPT);
    EXPECT_EQ(sent, (Sends{{48, "1,0,1"}}));
    EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "Error");

    sent.clear();
    ui::test::OnNextModal([](ui::Dialog& dialog) { dialog.GetDlgItem(ui::IDCANCEL).Click(); });
    d.SendCommand(IDC_TEST_RECEIPT);
    EXPECT_TRUE(sent.empty());
  });
}

TEST_F(MainDialogTest, SdCardActivation) {
  // One run of the activation: replies and boxAnswers are fed in, sent and shown are expected out.
  // The first reply always belongs to the password, the second to the status query 197 and the
  // third to the activation 195.
  struct Case {
    const char* name;
    std::string password;  // empty: the password dialog is cancelled
    std::vector<Reply> replies;
    std::vector<int> boxAnswers;
    Sends sent;
    std::vector<std::string> shown;
  };
  const std::string err = "SD Card EJ activation err !!!";
  const std::string needed = "SD Card EJ activation is needed !!!";
  // The status answer decides the path: 1,5 means already active, while 0, 0,1 and ,0, all lead to
  // the question, so a separator in front of the 0 must not matter. Command 195 is sent only after
  // that question is answered with OK.
  const Case cases[] = {
      {"password cancelled", "", {}, {}, {}, {}},
      {"status fails", "pw", {Ok(), Failed()}, {ui::IDOK}, {{181, "pw"}, {197, ""}}, {err}},
      {"already active", "pw", {Ok(), Ok("1,5")}, {ui::IDOK}, {{181, "pw"}, {197, ""}},
       {"SD Card EJ allready active !!!"}},
      {"needed, cancelled", "pw", {Ok(), Ok(",0,")}, {ui::IDCANCEL}, {{181, "pw"}, {197, ""}}, {needed}},
      {"needed, activated", "pw", {Ok(), Ok("0"), Ok("DONE")}, {ui::IDOK},
       {{181, "pw"}, {197, ""}, {195, ""}}, {needed}},
      {"activation fails", "pw", {Ok(), Ok("0,1"), Failed()}, {ui::IDOK, ui::IDOK},
       {{181, "pw"}, {197, ""}, {195, ""}}, {needed, err}},
  };
  RunMain([&](CZELtestDlg& d) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      sent.clear();
      boxes.clear();
      replies.assign(c.replies.begin(), c.replies.end());
      boxAnswers.assign(c.boxAnswers.begin(), c.boxAnswers.end());
      // Puts a known text into the answer box; UpdateData(false) copies the variable to the
      // control. Any answer written by the handler would replace it.
      g_strResponse = "BEFORE";
      d.UpdateData(false);
      AnswerPassword(c.password);
      d.SendCommand(IDC_SD_ACTIVATION);
      EXPECT_EQ(sent, c.sent);
      std::vector<std::string> shown;
      for (const auto& box : boxes) shown.push_back(box.text);
      EXPECT_EQ(shown, c.shown);
      // Its answers never reach the answer box.
      EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "BEFORE");
    }
  });
}

TEST_F(MainDialogTest, NoBaudRateSelectedOpensNoLink) {
  RunMain([&](CZELtestDlg& d) {
    EXPECT_FALSE(d.GetDlgItem(IDC_COM1).IsWindowVisible());
    // Index -1 clears the selection, so the handler has no speed to open the port with and must
    // report an error.
    d.GetDlgItem(IDC_BAUD_RATE).SetCurSel(-1);
    boxAnswers = {ui::IDOK};
    d.SendCommand(IDC_COM2);
    EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "Error");
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Connection Error");
  EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

// Every button that runs a setting dialog runs the right one, after the
// service password where one is asked.
TEST_F(MainDialogTest, ButtonsOpenTheirDialogs) {
  struct Case {
    int button;
    std::vector<int> dialogs;  // template ids in the order they open
  };
  // The two URL buttons share template 148 and differ only in title and parameter, which
  // UrlDialogsGetTheirTitleAndParameter checks. They are also the only two here that ask for the
  // password first.
  const Case cases[] = {
      {IDC_SET_QR_URL, {IDD_SET_PASSW, 148}},
      {IDC_SET_FW_UPDATE_URL, {IDD_SET_PASSW, 148}},
      {IDC_CONNECTIVITY, {159}},
      {IDC_FISCAL_START, {138}},
      {IDC_SET_SN, {135}},
      {IDC_HEADER_PROGRAMMING, {242}},
      {IDC_LOAD_LOGO, {132}},
      {IDC_OPERATOR_NAMES, {133}},
      {IDC_OPERATOR_PASSWORDS, {134}},
      {IDC_SET_TAX_RATES, {145}},
      {IDC_TCP_CONFIG, {147}},
      {IDC_DEPARTMENTS, {155}},
      {IDC_ADVANCED_COMMAND_MODE, {163}},
      {IDC_DEFAULT_MIDDLEWARES, {169}},
  };
  // What the setting dialogs read when they open is theirs to show.
  ui::test::SetMessageBoxHook([](const ui::test::MessageBoxCall&) { return ui::IDCANCEL; });
  RunMain([&](CZELtestDlg& d) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.button);
      std::vector<int> opened;
      for (int id : c.dialogs) {
        // One action is queued per expected dialog and they are used in order. id is copied
        // because the loop variable is gone by the time the action runs; opened outlives
        // SendCommand and can be a reference.
        ui::test::OnNextModal([&opened, id](ui::Dialog& dialog) {
          opened.push_back(dialog.Template().id);
          if (id == IDD_SET_PASSW) {
            dialog.SetDlgItemText(1033, "pw");
            dialog.GetDlgItem(ui::IDOK).Click();
          } else {
            dialog.EndDialog(ui::IDCANCEL);
          }
        });
      }
      d.SendCommand(c.button);
      // If a dialog did not open, its action would still be queued and would answer a dialog of
      // the next case, turning one failure into several.
      ui::test::ClearPendingModalActions();
      EXPECT_EQ(opened, c.dialogs);
    }
  });
}

TEST_F(MainDialogTest, UrlDialogsGetTheirTitleAndParameter) {
  struct Case {
    int button;
    const char* title;
    const char* read;
  };
  const Case cases[] = {{IDC_SET_QR_URL, "Set QR URL", "R97"}, {IDC_SET_FW_UPDATE_URL, "Set FW update URL", "R98"}};
  RunMain([&](CZELtestDlg& d) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.title);
      sent.clear();
      AnswerPassword("pw");
      std::string title;
      ui::test::OnNextModal([&](ui::Dialog& url) {
        // The title is read while the dialog is open and converted from Qt's Unicode to code page
        // 1253, so that it compares with the byte strings used here.
        title = ui::ToCp1253(url.Window()->windowTitle());
        url.EndDialog(ui::IDCANCEL);
      });
      d.SendCommand(c.button);
      EXPECT_EQ(title, c.title);
      // The parameter is read when the dialog opens, R97 or R98, and cancelling must add no write
      // after it.
      EXPECT_EQ(sent, (Sends{{CMD_SERVICE_PASSWORD, "pw"}, {CMD_DEVICE_PARAMETER, c.read}}));
    }
    // A refused password opens nothing.
    sent.clear();
    replies = {Failed()};
    // OK with an empty field still sends the empty password to the device. The failed reply leaves
    // the dialog open, so Cancel ends it, and the URL dialog must not follow.
    ui::test::OnNextModal([](ui::Dialog& pw) {
      pw.GetDlgItem(ui::IDOK).Click();
      pw.GetDlgItem(ui::IDCANCEL).Click();
    });
    d.SendCommand(IDC_SET_QR_URL);
    EXPECT_EQ(sent, (Sends{{CMD_SERVICE_PASSWORD, ""}}));
  });
}

TEST_F(MainDialogTest, SetSerialNumberSendsTheTypedNumber) {
  RunMain([&](CZELtestDlg& d) {
    ui::test::OnNextModal([](ui::Dialog& sn) { sn.EndDialog(ui::IDCANCEL); });
    d.SendCommand(IDC_SET_SN);
    EXPECT_TRUE(sent.empty());

    replies = {Ok("SN SET")};
    ui::test::OnNextModal([](ui::Dialog& sn) {
      // Fills every edit control found in the template, so the test does not depend on the id of
      // the number field.
      for (const auto& control : sn.Template().controls) {
        if (control.kind == ui::ControlKind::Edit) sn.SetDlgItemText(control.id, "ABC12345678");
      }
      sn.GetDlgItem(ui::IDOK).Click();
    });
    d.SendCommand(IDC_SET_SN);
    // ASSERT rather than EXPECT, because the next line indexes sent[0], which would be out of
    // range if nothing had been sent.
    ASSERT_EQ(sent, (Sends{{CMD_SET_SERIAL_NUMBER, "1,ABC12345678,0"}}));
    EXPECT_EQ(sent[0].waitCursorDepth, 1);
    EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "SN SET");
  });
}

TEST_F(MainDialogTest, FiscalStartTakesTheResultAndTheLastStatus) {
  ui::test::SetMessageBoxHook([](const ui::test::MessageBoxCall&) { return ui::IDCANCEL; });
  RunMain([&](CZELtestDlg& d) {
    // Byte 5 is 0x01, which ticks FM in Read Only Mode alone. It serves as the known state that
    // the cancelled run and the empty last status must leave unchanged.
    g_strStatus = "000000000001";
    d.UpdateStatusChecks();
    g_strResultText = "FISCAL RESULT";
    g_strResponse = "BEFORE";
    d.UpdateData(false);

    // Check dialog cancelled: nothing else runs, nothing changes.
    std::vector<int> opened;
    ui::test::OnNextModal([&](ui::Dialog& check) {
      opened.push_back(check.Template().id);
      check.EndDialog(ui::IDCANCEL);
    });
    d.SendCommand(IDC_FISCAL_START);
    ui::test::ClearPendingModalActions();
    EXPECT_EQ(opened, std::vector<int>{138});
    EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "BEFORE");
    EXPECT_EQ(TickedStatusBoxes(d), std::vector<std::string>{"FM in Read Only Mode"});

    // The empty status has to come first: it must keep the boxes as they were, while the second
    // value replaces them. 200000000808 sets 0x20 in byte 0 and 0x08 in bytes 4 and 5, giving
    // three other boxes.
    for (const std::string lastStatus : {"", "200000000808"}) {
      SCOPED_TRACE(lastStatus);
      g_strLastStatus = lastStatus;
      opened.clear();
      ui::test::OnNextModal([&](ui::Dialog& check) {
        opened.push_back(check.Template().id);
        check.GetDlgItem(ui::IDOK).Click();
      });
      // Second in the queue, so it answers the dialog that opens after the check was accepted. It
      // is cancelled, yet the result text and last status are still expected to be taken over.
      ui::test::OnNextModal([&](ui::Dialog& fiscalization) {
        opened.push_back(fiscalization.Template().id);
        fiscalization.EndDialog(ui::IDCANCEL);
      });
      d.SendCommand(IDC_FISCAL_START);
      ui::test::ClearPendingModalActions();
      EXPECT_EQ(opened, (std::vector<int>{138, 244}));
      EXPECT_EQ(d.GetDlgItemText(IDC_ANSWER), "FISCAL RESULT");
      const std::vector<std::string> ticked =
          lastStatus.empty() ? std::vector<std::string>{"FM in Read Only Mode"}
                             : std::vector<std::string>{"Global Error", "Free FM Records <60", "Fiscalized Device"};
      EXPECT_EQ(TickedStatusBoxes(d), ticked);
    }
  });
}

// Runs each test in an empty directory of its own, since the banner is looked up by a relative
// name and a file left in the real working directory would change the outcome.
class BannerTest : public MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    // The process id keeps test processes running at the same time from sharing, and then
    // deleting, one directory.
    dir_ = std::filesystem::temp_directory_path() / ("maindlg_banner_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The old directory is restored before the deletion, so that the process is not left standing
    // in a directory that no longer exists.
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
    MainDialogTest::TearDown();
  }
  static bool HasBanner(CZELtestDlg& d) {
    // qobject_cast gives null when the control is not a QLabel, which counts as no banner.
    auto* label = qobject_cast<QLabel*>(d.GetDlgItem(IDC_BANNER).widget());
    return label && !label->pixmap().isNull();
  }
  std::filesystem::path dir_, saved_;
};

TEST_F(BannerTest, BitmapFromTheStartingDirectoryWhenPresent) {
  // First pass with the directory still empty: a missing file must leave the picture blank and not
  // stop the dialog from opening.
  RunMain([&](CZELtestDlg& d) { EXPECT_FALSE(HasBanner(d)); });
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save("inLogo.bmp", "BMP"));
  RunMain([&](CZELtestDlg& d) {
    ASSERT_TRUE(HasBanner(d));
    auto* label = qobject_cast<QLabel*>(d.GetDlgItem(IDC_BANNER).widget());
    EXPECT_EQ(label->pixmap().size(), QSize(40, 20));  // natural size
  });
  // Not a bitmap: the dialog opens with an empty picture.
  {
    // Mode wb truncates the valid image, so the same name now holds only text. The file is closed
    // before the dialog opens, which flushes the bytes to disk.
    std::FILE* f = std::fopen("inLogo.bmp", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a bitmap", f);
    std::fclose(f);
  }
  RunMain([&](CZELtestDlg& d) { EXPECT_FALSE(HasBanner(d)); });
}

}  // namespace
