// The fiscalisation check and fiscalisation dialogs.
#include <QLineEdit>

#include "CFiscalCheck.h"
#include "CFiscalization.h"
#include "DeviceCommands.h"
#include "FiscFiscalizationResources.h"
#include "FakeLibrary.h"
#include "ui/Application.h"

using namespace fisctest;
using namespace resources::fisc_fiscalization;

namespace {

constexpr int kLineIds[8] = {1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040};
constexpr int kRateIds[4] = {IDC_CHECK_RATE_1, IDC_CHECK_RATE_2, IDC_CHECK_RATE_3, IDC_CHECK_RATE_4};

class FiscalizationTest : public FakeLibraryTest {
 protected:
  // Runs the fiscalisation dialog: types the serial number and presses OK;
  // presses Cancel when it is still open then.
  int RunFiscalization(const std::string& serial, bool* stayedOpen = nullptr) {
    // The return value is the dialog's own result if OK ended it, and IDCANCEL if the helper had
    // to close it. Callers that need to tell these apart pass stayedOpen, which may be null.
    CFiscalization dialog;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      EXPECT_FALSE(d.GetDlgItem(IDC_FISCAL_SECOND).IsWindowVisible());
      d.SetDlgItemText(IDC_FISCAL_SERIAL, serial);
      d.GetDlgItem(ui::IDOK).Click();
      // Has to be taken before Cancel is pressed, since that ends the dialog and would hide that
      // OK had left it open.
      if (stayedOpen) *stayedOpen = !d.IsEnding();
      if (!d.IsEnding()) d.GetDlgItem(ui::IDCANCEL).Click();
    });
    return dialog.DoModal();
  }
};

TEST_F(FiscalizationTest, CheckShowsWhatTheDeviceWillFiscaliseWith) {
  // The replies are used up in the order of the commands: eight header lines, the VAT rates, then
  // the device information. A command added or moved in the dialog would shift every later reply.
  Script({Ok("#SHOP"), Ok("STREET"), Failed(), Ok("L3"), Ok(""), Ok("123456789"), Ok("L6"), Ok("L7"),
          Ok("16.00,-1.00,,abc,0.00,9.00"), Ok("ABC12345678,1,2")});
  CFiscalCheck check;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    EXPECT_EQ(d.Template().caption, "Borvane");
    // The third header line could not be read and shows "Error", whereas the fifth was read as
    // empty and stays empty.
    const char* const lines[8] = {"#SHOP", "STREET", "Error", "L3", "", "123456789", "L6", "L7"};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(d.GetDlgItemText(kLineIds[n]), lines[n]) << n;
    // A negative rate is masked; a text that is no number shows as it is.
    const char* const rates[4] = {"16.00", "**.**", "abc", "0.00"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.GetDlgItemText(kRateIds[i]), rates[i]) << i;
    EXPECT_EQ(d.GetDlgItemText(IDC_CHECK_RATE_LABEL_1), "\xC1");  // Α
    EXPECT_EQ(d.GetDlgItemText(IDC_CHECK_RATE_LABEL_1 + 3), "\xC4");  // Δ
    // The serial number is the part of the device information before the first comma.
    EXPECT_EQ(d.GetDlgItemText(IDC_CHECK_SERIAL), "ABC12345678");
    for (int id : {1033, 1040, IDC_CHECK_RATE_1, IDC_CHECK_SERIAL})
      EXPECT_TRUE(qobject_cast<QLineEdit*>(d.GetDlgItem(id).widget())->isReadOnly()) << id;
    d.GetDlgItem(ui::IDOK).Click();
  });
  EXPECT_EQ(check.DoModal(), ui::IDOK);
  EXPECT_EQ(sent, (Sends{{CMD_HEADER_LINE, "I0"}, {CMD_HEADER_LINE, "I1"}, {CMD_HEADER_LINE, "I2"},
                           {CMD_HEADER_LINE, "I3"}, {CMD_HEADER_LINE, "I4"}, {CMD_HEADER_LINE, "I5"},
                           {CMD_HEADER_LINE, "I6"}, {CMD_HEADER_LINE, "I7"}, {CMD_GET_VAT_RATES, ""},
                           {CMD_GET_DEVICE_INFO, ""}}));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FiscalizationTest, CheckLeavesUnreadRatesAndSerialNumberEmpty) {
  // Script adds to the replies already queued, so these eight serve the header lines and the next
  // two the rates and the device information.
  for (int n = 0; n < 8; ++n) Script({Ok("L")});
  // With two rates in the answer the last two fields stay empty. The failed device information
  // leaves its field empty too, unlike a failed header line, which is shown as "Error".
  Script({Ok("24.00,13.00"), Failed()});
  CFiscalCheck check;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    EXPECT_EQ(d.GetDlgItemText(kRateIds[1]), "13.00");
    EXPECT_EQ(d.GetDlgItemText(kRateIds[2]), "");
    EXPECT_EQ(d.GetDlgItemText(kRateIds[3]), "");
    EXPECT_EQ(d.GetDlgItemText(IDC_CHECK_SERIAL), "");
    d.GetDlgItem(ui::IDCANCEL).Click();
  });
  EXPECT_EQ(check.DoModal(), ui::IDCANCEL);
}

// Each whole answer of the fiscalisation command, and what the technician sees.
TEST_F(FiscalizationTest, TheResultCodeIsShownAndLeftForTheMainDialog) {
  struct Case {
    Reply reply;
    std::string answer;
    const char* box;  // null: no box
  };
  // The answer is compared as a whole: "11" is not taken for "1", nor "P " for "P". Only the exact
  // "P" passes without a box; an empty or failed reply gets the same text as an unknown code.
  const Case cases[] = {
      {Ok("1"), "1", "The fiscal printer is already fiscalized"},
      {Ok("2"), "2", "No FPr serial number is programmed"},
      {Ok("3"), "3", "Different serial number"},
      {Ok("4"), "4", "Open receipt"},
      {Ok("5"), "5", "Daily Z report is necessary"},
      {Ok("8"), "8", "Date/time is not set"},
      {Ok("6"), "6", "SD Card EJ activation is needed !!!"},
      {Ok("P"), "P", nullptr},
      {Ok("7"), "7", "Unkown Fiscal Error"},
      {Ok("11"), "11", "Unkown Fiscal Error"},
      {Ok("P "), "P ", "Unkown Fiscal Error"},
      {Ok(""), "", "Unkown Fiscal Error"},
      {Failed(), "Error", "Unkown Fiscal Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("answer \"" + c.answer + "\"");
    sent.clear();
    boxes.clear();
    // The first reply reports the journal as active, so the dialog goes straight on to the
    // fiscalisation command and receives the reply under test.
    Script({Ok("1,0"), c.reply});
    if (c.box) boxAnswers = {ui::IDOK};
    bool stayedOpen = true;
    // The result is 0 for success and for every error code, so it does not tell the caller which
    // it was; the answer itself is left in g_strResultText.
    EXPECT_EQ(RunFiscalization("ABC12345678", &stayedOpen), 0);
    EXPECT_FALSE(stayedOpen);
    EXPECT_EQ(sent, (Sends{{CMD_GET_EJ_STATUS, ""}, {CMD_FISCALIZE, "ABC12345678,"}}));
    // One depth for each of the two commands.
    EXPECT_EQ(CursorDepths(), (std::vector<int>{1, 1}));
    EXPECT_EQ(g_strResultText, "Result:" + c.answer + "  State:");
    // Plain boxes, without an icon, under the program's caption.
    if (c.box) {
      EXPECT_EQ(Boxes(), (decltype(Boxes()){{c.box, ui::MB_OK}}));
      EXPECT_EQ(boxes[0].caption, ui::AppTitle());
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

// The journal must be active first; every stop before the fiscalisation
// command keeps the dialog open.
TEST_F(FiscalizationTest, TheJournalIsCheckedAndActivatedFirst) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::vector<int> answers;  // to the boxes, in order
    Sends sent;
    std::vector<std::string> boxTexts;
    bool stayedOpen;
  };
  const std::string needed = "SD Card EJ activation is needed !!!";
  const std::string err = "SD Card EJ activation err !!!";
  // The first non-empty field of the status decides. "0,5" and ",0,1" both give 0, so activation
  // is offered; ",," holds no field at all and is handled like an active journal.
  const Case cases[] = {
      {"status query fails", {Failed()}, {ui::IDOK}, {{CMD_GET_EJ_STATUS, ""}}, {err}, true},
      {"inactive, cancelled", {Ok("0,5")}, {ui::IDCANCEL}, {{CMD_GET_EJ_STATUS, ""}}, {needed}, true},
      {"inactive, activation fails",
       {Ok("0"), Failed()},
       {ui::IDOK, ui::IDOK},
       {{CMD_GET_EJ_STATUS, ""}, {CMD_ACTIVATE_EJ, ""}},
       {needed, err},
       true},
      {"inactive, activated",
       {Ok(",0,1"), Ok(""), Ok("P")},
       {ui::IDOK},
       {{CMD_GET_EJ_STATUS, ""}, {CMD_ACTIVATE_EJ, ""}, {CMD_FISCALIZE, "SN1,"}},
       {needed},
       false},
      {"active", {Ok("1"), Ok("P")}, {}, {{CMD_GET_EJ_STATUS, ""}, {CMD_FISCALIZE, "SN1,"}}, {}, false},
      {"answer without a field", {Ok(",,"), Ok("P")}, {}, {{CMD_GET_EJ_STATUS, ""}, {CMD_FISCALIZE, "SN1,"}}, {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    boxes.clear();
    // A marker value: if it is still there afterwards, the dialog stopped without touching the
    // result text.
    g_strResultText = "earlier";
    // Assigning replaces the whole queue, so a reply left unused by one case cannot reach the
    // next.
    replies.assign(c.replies.begin(), c.replies.end());
    boxAnswers.assign(c.answers.begin(), c.answers.end());
    bool stayedOpen = false;
    const int result = RunFiscalization("SN1", &stayedOpen);
    EXPECT_EQ(stayedOpen, c.stayedOpen);
    // A dialog that stayed open was closed by the helper's Cancel, hence IDCANCEL; one that
    // reached the fiscalisation command ends by itself with 0.
    EXPECT_EQ(result, c.stayedOpen ? ui::IDCANCEL : 0);
    EXPECT_EQ(sent, c.sent);
    std::vector<std::string> shown;
    for (const auto& b : boxes) {
      shown.push_back(b.text);
      // Only the activation offer leaves a choice and has a Cancel button; the error box can just
      // be acknowledged.
      EXPECT_EQ(b.flags, b.text == needed ? kOkCancelBox : kOkBox);
    }
    EXPECT_EQ(shown, c.boxTexts);
    EXPECT_EQ(g_strResultText, c.stayedOpen ? "earlier" : "Result:P  State:");
    for (int depth : CursorDepths()) EXPECT_EQ(depth, 1);
  }
}

TEST_F(FiscalizationTest, AnEmptySerialNumberIsSentAsOneComma) {
  Script({Ok("1"), Ok("2")});
  boxAnswers = {ui::IDOK};
  EXPECT_EQ(RunFiscalization(""), 0);
  // The comma is appended whatever was typed, so an empty field gives ",". The dialog does not
  // reject it; the device's answer "2" produces the message.
  EXPECT_EQ(sent, (Sends{{CMD_GET_EJ_STATUS, ""}, {CMD_FISCALIZE, ","}}));
  EXPECT_EQ(boxes.at(0).text, "No FPr serial number is programmed");
}

TEST_F(FiscalizationTest, CancelSendsNothing) {
  CFiscalization dialog;
  ui::test::OnNextModal([](ui::Dialog& d) {
    d.SetDlgItemText(IDC_FISCAL_SERIAL, "SN1");
    // Escape must act like the Cancel button. Although a serial number has been typed, not even
    // the journal status may be queried.
    ui::test::PressKey(d, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
