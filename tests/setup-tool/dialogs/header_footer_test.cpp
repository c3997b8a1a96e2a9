// The header and footer lines dialog: what it reads, shows and writes.
#include <QLineEdit>

#include "CSetheaderFooter.h"
#include "DeviceCommands.h"
#include "FiscHeaderResources.h"
#include "FiscMainResources.h"
#include "FakeLibrary.h"

using namespace fisctest;
using namespace resources::fisc_header;

namespace {

// Drives the header and footer dialog against scripted device answers and compares the commands
// sent, the boxes shown and whether the dialog stayed open. A test queues its answers in the order
// the dialog will ask, opens the dialog through Run, edits lines and presses OK. Loading asks for
// ten lines, so the expected traffic begins with Reads and the writes are appended to it. Lines
// carry the device's numbers: 0 to 7 are the header, with the VAT number at 5, and 8 and 9 are the
// advertisement. Edits are found through the dialog's own order table, while the bold boxes follow
// the line numbers directly.
int EditOf(int line) { return IDC_LINE_EDIT_FIRST + CSetheaderFooter::kHeaderLineOrder[line]; }
int BoldOf(int line) { return IDC_BOLD_FIRST + line; }

Sends Reads(int count) {
  Sends sends;
  for (int n = 0; n < count; ++n) sends.push_back(Sent{CMD_HEADER_LINE, "I" + std::to_string(n)});
  return sends;
}
// Joins expected traffic. The left side is taken by value, so a list such as write can be used
// twice in one expression without being changed.
Sends operator+(Sends a, const Sends& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Adds the dialog's usual steps to the fake library: the device's content, one modal run, and the
// nested password prompt.
class HeaderFooterTest : public FakeLibraryTest {
 protected:
  // What the device holds: line n -> answer to "In" ("#" = bold).
  void ScriptLoad() {
    Script({Ok("#SHOP"), Ok("MAIN STREET 1"), Ok("ATHENS"), Ok(""), Ok("TEL 210"), Ok("123456789"),
            Ok("#THANK YOU"), Ok(""), Ok("ADVERT A"), Ok("#ADVERT B")});
  }

  // Runs the dialog with the action; the action leaves it open or not.
  int Run(std::function<void(ui::Dialog&)> action) {
    CSetheaderFooter dialog;
    // The callback must be registered before DoModal, which does not return until the dialog
    // closes. Cancelling a dialog that the action left open keeps the test from waiting forever,
    // so a result of IDOK means that the action itself closed it with OK.
    ui::test::OnNextModal([&](ui::Dialog& d) {
      action(d);
      if (!d.IsEnding()) d.GetDlgItem(ui::IDCANCEL).Click();
    });
    return dialog.DoModal();
  }

  // Answers the service password dialog when it comes.
  static void ExpectPassword(const std::string& password) {
    // Has to be called just before the click that brings up the password prompt, since it takes
    // the next modal dialog, whichever that is. The password is captured by value because the
    // callback runs after this function has returned. If the password is not accepted, the prompt
    // is cancelled so that the outer dialog can go on.
    ui::test::OnNextModal([password](ui::Dialog& p) {
      EXPECT_EQ(p.Template().caption, "Service Password");
      p.SetDlgItemText(resources::fisc_main::IDC_PASSWORD, password);
      p.GetDlgItem(ui::IDOK).Click();
      if (!p.IsEnding()) p.GetDlgItem(ui::IDCANCEL).Click();
    });
  }
};

TEST_F(HeaderFooterTest, ShowsEachLineInItsRowAndUnchangedOkSendsNothing) {
  ScriptLoad();
  const char* const texts[10] = {"SHOP",      "MAIN STREET 1", "ATHENS", "", "TEL 210", "123456789",
                                 "THANK YOU", "",              "ADVERT A", "ADVERT B"};
  const int bold[10] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1};
  bool stayedOpen = true;
  const int result = Run([&](ui::Dialog& d) {
    EXPECT_EQ(d.Template().caption, "Borvane");
    for (int n = 0; n < 10; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(d.GetDlgItemText(EditOf(n)), texts[n]);
      EXPECT_EQ(d.IsDlgButtonChecked(BoldOf(n)), bold[n]);
      // Only the VAT number's bold box is hidden; its flag is still loaded and checked above.
      EXPECT_EQ(d.GetDlgItem(BoldOf(n)).IsWindowVisible(), n != 5);
    }
    EXPECT_EQ(d.GetDlgItemText(1040), "123456789");  // the VAT number's edit
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_ADVERT_ONLY), 0);
    d.GetDlgItem(ui::IDOK).Click();
    stayedOpen = !d.IsEnding();
  });
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_FALSE(stayedOpen);
  // Nothing but the load was sent: with no changed line, OK asks for no password, queries no
  // report flags and confirms nothing.
  EXPECT_EQ(sent, Reads(10));
  for (int depth : CursorDepths()) EXPECT_EQ(depth, 1);
  EXPECT_TRUE(boxes.empty());
}

// The technician is told that the header was not read whole; the unread lines
// show "Error"; when the VAT number is among them OK is refused.
TEST_F(HeaderFooterTest, AFailedReadStopsTheLoadAndBlocksOk) {
  Script({Ok("#SHOP"), Ok("L1"), Ok("L2"), Failed()});
  bool stayedOpen = false;
  // The first box comes up while the dialog is loading, before the action runs, so its answer has
  // to be queued ahead of Run. The second answer, set inside the action, is for the refusal of OK.
  boxAnswers = {ui::IDOK};
  Run([&](ui::Dialog& d) {
    EXPECT_EQ(d.GetDlgItemText(EditOf(2)), "L2");
    for (int n = 3; n < 10; ++n) EXPECT_EQ(d.GetDlgItemText(EditOf(n)), "Error") << n;
    boxAnswers = {ui::IDOK};
    d.GetDlgItem(ui::IDOK).Click();
    stayedOpen = !d.IsEnding();
  });
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(sent, Reads(4));
  EXPECT_EQ(Boxes(), (decltype(Boxes()){{"The header could not be read from the device from Header line 4 on: the lines "
                                         "not read show \"Error\" and are written only when you type them.",
                                         kOkBox},
                                        {"Only 9 digits number for VAT number!!!", kOkBox}}));
}

TEST_F(HeaderFooterTest, TheVatNumberMustBeExactlyNineDigitBytes) {
  struct Case {
    std::string vat;
    bool advertOnly;
  };
  // The first case is nine bytes long but ends in a space, so a check of the length alone would
  // let it through. The last case shows that the number is checked even when only the
  // advertisement would be written.
  const Case cases[] = {{"12345678 ", false}, {"12345678", false}, {"1234567A9", false},
                        {"0123456789", false}, {"", false},        {"12345678", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.vat + "\"" + (c.advertOnly ? " advertisement only" : ""));
    sent.clear();
    boxes.clear();
    ScriptLoad();
    bool stayedOpen = false;
    Run([&](ui::Dialog& d) {
      if (c.advertOnly) d.GetDlgItem(IDC_ADVERT_ONLY).Click();
      d.SetDlgItemText(EditOf(5), c.vat);
      // Gives OK a changed line to write, so the absence of writes below comes from the refusal
      // and not from a lack of changes.
      d.SetDlgItemText(EditOf(8), "NEW AD");
      boxAnswers = {ui::IDOK};
      d.GetDlgItem(ui::IDOK).Click();
      stayedOpen = !d.IsEnding();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(sent, Reads(10));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Only 9 digits number for VAT number!!!");
  }
}

// Header changes go under the service password and end with the confirming
// command; a bold flag alone is a change; an emptied line is sent as a blank.
TEST_F(HeaderFooterTest, ChangedLinesAreWrittenUnderThePasswordAndConfirmed) {
  ScriptLoad();
  // Answers in the order of the steps: password, report flags, the three changed lines,
  // confirmation. "0,0" means that no Z report is due, so no question interrupts the write.
  Script({Ok("PASS OK"), Ok("0,0"), Ok("W0"), Ok("W2"), Ok("W8"), Ok("CONFIRMED")});
  const int result = Run([&](ui::Dialog& d) {
    d.SetDlgItemText(EditOf(0), "NEW SHOP");
    d.CheckDlgButton(BoldOf(2), 1);
    d.SetDlgItemText(EditOf(8), "");
    ExpectPassword("4321");
    d.GetDlgItem(ui::IDOK).Click();
  });
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(sent, (Reads(10) + Sends{{CMD_SERVICE_PASSWORD, "4321"},
                                      {CMD_GET_REPORT_FLAGS, ""},
                                      {CMD_HEADER_LINE, "0#NEW SHOP"},
                                      {CMD_HEADER_LINE, "2#ATHENS"},
                                      {CMD_HEADER_LINE, "8 "},
                                      {CMD_HEADER_CONFIRM, ""}}));
  // Indexes 0 to 9 are the load and 10 is the password, which the nested prompt sends. The cursor
  // check starts with the flags query at 11.
  for (size_t i = 11; i < sent.size(); ++i) EXPECT_EQ(sent[i].waitCursorDepth, 1) << i;
  EXPECT_EQ(g_strResponse, "CONFIRMED");
  EXPECT_TRUE(boxes.empty());
}

// Runs the same edit twice, once with the device refusing the password and once with the prompt
// cancelled at once. In both, the outer dialog stays open, and neither the flags query nor a line
// is sent.
TEST_F(HeaderFooterTest, ARefusedOrCancelledPasswordWritesNothing) {
  for (bool deviceRefuses : {true, false}) {
    SCOPED_TRACE(deviceRefuses ? "refused" : "cancelled");
    sent.clear();
    ScriptLoad();
    if (deviceRefuses) Script({Failed()});
    bool stayedOpen = false;
    Run([&](ui::Dialog& d) {
      d.SetDlgItemText(EditOf(1), "OTHER STREET");
      ui::test::OnNextModal([&](ui::Dialog& p) {
        if (deviceRefuses) {
          p.SetDlgItemText(resources::fisc_main::IDC_PASSWORD, "0000");
          p.GetDlgItem(ui::IDOK).Click();
          // A refused password leaves the prompt open for another try, so it still has to be
          // cancelled below.
          EXPECT_FALSE(p.IsEnding());
        }
        p.GetDlgItem(ui::IDCANCEL).Click();
      });
      d.GetDlgItem(ui::IDOK).Click();
      stayedOpen = !d.IsEnding();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(sent, Reads(10) + (deviceRefuses ? Sends{{CMD_SERVICE_PASSWORD, "0000"}} : Sends{}));
  }
}

// Advertisement lines need no password; the daily Z report question decides.
TEST_F(HeaderFooterTest, TheZReportQuestionRunsTheReportOrStopsTheWrite) {
  struct Case {
    const char* name;
    Reply flags;
    int answer;  // to the question; 0 = no question
    Sends after;
    bool stayedOpen;
  };
  // The answers fit a rule that takes the first field that is not empty and compares its text with
  // "1". So ",1" is due, while "01,1" is not, although its second field is "1". A failed query
  // counts as not due, and the write goes ahead.
  const Case cases[] = {
      {"due, OK", Ok("1,0"), ui::IDOK, {{CMD_DAILY_REPORT, "1"}, {CMD_HEADER_LINE, "9#NEW AD"}}, false},
      {"due after an empty field", Ok(",1"), ui::IDOK, {{CMD_DAILY_REPORT, "1"}, {CMD_HEADER_LINE, "9#NEW AD"}},
       false},
      {"due, Cancel", Ok("1,1"), ui::IDCANCEL, {}, true},
      {"not due", Ok("01,1"), 0, {{CMD_HEADER_LINE, "9#NEW AD"}}, false},
      {"query failed", Failed(), 0, {{CMD_HEADER_LINE, "9#NEW AD"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    boxes.clear();
    ScriptLoad();
    Script({c.flags});
    // The replies follow the path of the case: a report answer only if the question is accepted,
    // and a write answer only if the dialog is to close. Cancel ends the sequence after the flags
    // query.
    if (c.answer == ui::IDOK) Script({Ok("Z DONE")});
    if (!c.stayedOpen) Script({Ok("W9")});
    if (c.answer != 0) boxAnswers = {c.answer};
    bool stayedOpen = false;
    Run([&](ui::Dialog& d) {
      d.SetDlgItemText(EditOf(9), "NEW AD");
      d.GetDlgItem(ui::IDOK).Click();
      stayedOpen = !d.IsEnding();
    });
    EXPECT_EQ(stayedOpen, c.stayedOpen);
    EXPECT_EQ(sent, (Reads(10) + Sends{{CMD_GET_REPORT_FLAGS, ""}} + c.after));
    if (c.answer != 0)
      EXPECT_EQ(Boxes(), (decltype(Boxes()){{"Daily Z report is needed !!!", kOkCancelBox}}));
    else
      EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(HeaderFooterTest, AdvertisementOnlyWritesNeitherHeaderNorConfirmation) {
  ScriptLoad();
  Script({Ok("0,0"), Ok("W8")});
  const int result = Run([&](ui::Dialog& d) {
    d.GetDlgItem(IDC_ADVERT_ONLY).Click();
    for (int n = 0; n < 10; ++n) {
      auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(EditOf(n)).widget());
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->isReadOnly(), n < 8) << n;
      EXPECT_TRUE(d.GetDlgItem(BoldOf(n)).IsWindowEnabled()) << n;
    }
    // Setting the text from code gets past the read-only state and leaves a real change in a
    // header line. OK must still skip it and close.
    d.SetDlgItemText(EditOf(1), "CHANGED HEADER");
    d.SetDlgItemText(EditOf(8), "NEW AD");
    d.GetDlgItem(ui::IDOK).Click();
  });
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(sent, (Reads(10) + Sends{{CMD_GET_REPORT_FLAGS, ""}, {CMD_HEADER_LINE, "8NEW AD"}}));

  // Clearing the mode makes the header writable again.
  sent.clear();
  ScriptLoad();
  // Two clicks switch the mode on and off again. Run then cancels the dialog, so no replies beyond
  // the load are needed.
  Run([&](ui::Dialog& d) {
    d.GetDlgItem(IDC_ADVERT_ONLY).Click();
    d.GetDlgItem(IDC_ADVERT_ONLY).Click();
    EXPECT_FALSE(qobject_cast<QLineEdit*>(d.GetDlgItem(EditOf(0)).widget())->isReadOnly());
  });
}

// A failed line stops the writing and is reported; the lines written before it
// are confirmed, and the dialog stays open with the rest still to write.
TEST_F(HeaderFooterTest, AFailedLineWriteIsReportedAndTheRestWrittenOnTheNextOk) {
  ScriptLoad();
  Script({Ok("PASS OK"), Ok("0"), Ok("W1"), Failed(), Ok("CONFIRMED")});
  bool openAfterFailure = false;
  const int result = Run([&](ui::Dialog& d) {
    d.SetDlgItemText(EditOf(1), "L1");
    d.SetDlgItemText(EditOf(2), "L2");
    d.CheckDlgButton(BoldOf(3), 1);
    d.SetDlgItemText(EditOf(8), "L8");
    ExpectPassword("4321");
    boxAnswers = {ui::IDOK};
    d.GetDlgItem(ui::IDOK).Click();
    openAfterFailure = !d.IsEnding();
    EXPECT_EQ(d.GetDlgItemText(EditOf(2)), "L2");

    // The password is asked for again at the second OK, so a new prompt handler and a full new set
    // of answers are needed.
    ExpectPassword("4321");
    Script({Ok("PASS OK"), Ok("0"), Ok("W2"), Ok("W3"), Ok("W8"), Ok("CONFIRMED")});
    d.GetDlgItem(ui::IDOK).Click();
  });
  EXPECT_TRUE(openAfterFailure);
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(sent, (Reads(10) + Sends{{CMD_SERVICE_PASSWORD, "4321"},
                                      {CMD_GET_REPORT_FLAGS, ""},
                                      {CMD_HEADER_LINE, "1L1"},
                                      {CMD_HEADER_LINE, "2L2"},
                                      {CMD_HEADER_CONFIRM, ""},
                                      {CMD_SERVICE_PASSWORD, "4321"},
                                      {CMD_GET_REPORT_FLAGS, ""},
                                      {CMD_HEADER_LINE, "2L2"},
                                      {CMD_HEADER_LINE, "3# "},
                                      {CMD_HEADER_LINE, "8L8"},
                                      {CMD_HEADER_CONFIRM, ""}}));
  EXPECT_EQ(Boxes(), (decltype(Boxes()){{"Not written, the device refused it or did not answer: Header line 3. The "
                                         "changed lines after it were not sent either.",
                                         kOkBox}}));
}

// A refused confirmation leaves the lines it was to confirm changed: the next
// OK writes and confirms them again.
TEST_F(HeaderFooterTest, ARefusedConfirmationIsReportedAndTriedAgain) {
  ScriptLoad();
  Script({Ok("PASS OK"), Ok("0"), Ok("W1"), Failed()});
  bool openAfterFailure = false;
  const int result = Run([&](ui::Dialog& d) {
    d.SetDlgItemText(EditOf(1), "L1");
    ExpectPassword("4321");
    boxAnswers = {ui::IDOK};
    d.GetDlgItem(ui::IDOK).Click();
    openAfterFailure = !d.IsEnding();

    ExpectPassword("4321");
    Script({Ok("PASS OK"), Ok("0"), Ok("W1"), Ok("CONFIRMED")});
    d.GetDlgItem(ui::IDOK).Click();
  });
  EXPECT_TRUE(openAfterFailure);
  EXPECT_EQ(result, ui::IDOK);
  const Sends write = {{CMD_SERVICE_PASSWORD, "4321"}, {CMD_GET_REPORT_FLAGS, ""}, {CMD_HEADER_LINE, "1L1"},
                       {CMD_HEADER_CONFIRM, ""}};
  EXPECT_EQ(sent, Reads(10) + write + write);
  EXPECT_EQ(Boxes(), (decltype(Boxes()){
                         {"Not written, the device refused it or did not answer: Header confirmation.", kOkBox}}));
}

// Line 5 has no visible bold box: its flag goes back as the device gave it.
TEST_F(HeaderFooterTest, TheVatNumberKeepsTheDevicesBoldFlag) {
  Script({Ok("L0"), Ok("L1"), Ok("L2"), Ok("L3"), Ok("L4"), Ok("#123456789"), Ok("L6"), Ok("L7"), Ok("L8"),
          Ok("L9")});
  Script({Ok("PASS OK"), Ok("0"), Ok("W5"), Ok("CONFIRMED")});
  const int result = Run([&](ui::Dialog& d) {
    EXPECT_EQ(d.GetDlgItemText(EditOf(5)), "123456789");
    d.SetDlgItemText(EditOf(5), "987654321");
    ExpectPassword("4321");
    d.GetDlgItem(ui::IDOK).Click();
  });
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(sent, (Reads(10) + Sends{{CMD_SERVICE_PASSWORD, "4321"},
                                      {CMD_GET_REPORT_FLAGS, ""},
                                      {CMD_HEADER_LINE, "5#987654321"},
                                      {CMD_HEADER_CONFIRM, ""}}));
}

}  // namespace
