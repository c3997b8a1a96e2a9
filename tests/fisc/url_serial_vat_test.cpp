// Device URL, serial number and VAT rate dialogs: what goes to the device and
// what the technician sees.
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "CSetQR_URL.h"
#include "CSetSN.h"
#include "CSetTaxRates.h"
#include "DeviceCommands.h"
#include "FiscMainResources.h"
#include "FiscUrlSerialVatResources.h"
#include "FakeLibrary.h"
#include "ui/Application.h"
#include "ui/CodePage1253.h"

using namespace resources::fisc_url_serial_vat;
using fisctest::Sent;

namespace {

// A reply with these status bytes has result 0, yet the tests expect it to count as a failure,
// with "Error" taking the place of the answer text. The other failure they script is result -1.
constexpr std::array<unsigned char, 6> kRefused{0x20, 0x00, 0x00, 0x00, 0x00, 0x00};

// Returns the first control with the id, in template order, or nullptr when there is none. The
// pointer leads into the template, so it lives only as long as that does.
const ui::ControlTemplate* FindControl(const ui::DialogTemplate& t, int id) {
  for (const auto& c : t.controls)
    if (c.id == id) return &c;
  return nullptr;
}

// Collects every match, because static labels share one id and FindControl would stop at the
// first. Template order is kept, so a test can check how labels and percent signs alternate.
std::vector<std::string> Captions(const ui::DialogTemplate& t, int id) {
  std::vector<std::string> captions;
  for (const auto& c : t.controls)
    if (c.id == id) captions.push_back(c.caption);
  return captions;
}

TEST(UrlSerialVatTemplates, IdsCaptionsAndStyles) {
  const ui::DialogTemplate& url = FiscUrlSerialVatTemplate(IDD_SET_QR_URL);
  EXPECT_EQ(url.id, 148);
  EXPECT_EQ(url.caption, "Set QR URL");
  ASSERT_NE(FindControl(url, 1101), nullptr);
  EXPECT_EQ(FindControl(url, 1101)->kind, ui::ControlKind::Edit);
  EXPECT_EQ(FindControl(url, 1101)->style & (ui::kReadOnly | ui::kPassword | ui::kMultiLine), 0u);

  const ui::DialogTemplate& sn = FiscUrlSerialVatTemplate(IDD_SET_SN);
  EXPECT_EQ(sn.id, 135);
  EXPECT_EQ(sn.caption, "Borvane");
  EXPECT_EQ(FindControl(sn, 1062)->caption, "SN");
  EXPECT_EQ(FindControl(sn, 1033)->kind, ui::ControlKind::Edit);

  const ui::DialogTemplate& vat = FiscUrlSerialVatTemplate(IDD_SET_TAX_RATES);
  EXPECT_EQ(vat.id, 145);
  EXPECT_EQ(vat.caption, "Set new VAT rates");
  for (int id : {1079, 1080, 1081, 1082}) {
    EXPECT_EQ(FindControl(vat, id)->kind, ui::ControlKind::Edit) << id;
  }
  EXPECT_EQ(FindControl(vat, 1100)->kind, ui::ControlKind::CheckBox);
  EXPECT_EQ(FindControl(vat, 1100)->caption, "Set default");
  // Alpha, Beta, Gamma, Delta, each followed by a percent sign.
  EXPECT_EQ(Captions(vat, ui::IDC_STATIC), (std::vector<std::string>{"\xC1", "%", "\xC2", "%", "\xC3", "%", "\xC4", "%"}));
  // Letters sit at the even positions 0, 2, 4 and 6, so index 6 is the fourth one. This ties the
  // raw byte 0xC4 to the character the technician sees.
  EXPECT_EQ(ui::FromCp1253(Captions(vat, ui::IDC_STATIC)[6]), QString::fromUtf8("Δ"));

  for (const ui::DialogTemplate* t : {&url, &sn, &vat}) {
    EXPECT_EQ(FindControl(*t, 1)->caption, "OK");
    EXPECT_TRUE(FindControl(*t, 1)->style & ui::kDefault);
    EXPECT_EQ(FindControl(*t, 2)->caption, "Cancel");
  }
  // An unknown id gives an empty template rather than a failure.
  EXPECT_TRUE(FiscUrlSerialVatTemplate(999).controls.empty());
}

using UrlDialogTest = fisctest::FakeLibraryTest;

TEST_F(UrlDialogTest, ReadShowsTheSecondFieldOfTheAnswer) {
  struct Case {
    int param;
    const char* caption;
    fisctest::Reply reply;
    const char* shown;
  };
  // Runs of commas count as one separator, so ",,97,,,u" has the fields "97" and "u" and shows
  // "u". A third field is cut off, as with ",port", and a missing second field leaves the box
  // empty.
  const Case cases[] = {
      {PARAM_QR_URL, "Set QR URL", {0, "97,https://qr.example.gr/v?a=1", {}}, "https://qr.example.gr/v?a=1"},
      {PARAM_FW_UPDATE_URL, "Set FW update URL", {0, "98,http://fw.example,port", {}}, "http://fw.example"},
      {PARAM_QR_URL, "Set QR URL", {0, ",,97,,,u", {}}, "u"},
      {PARAM_QR_URL, "Set QR URL", {0, "97", {}}, ""},
      {PARAM_QR_URL, "Set QR URL", {0, "97,url", kRefused}, ""},  // refused: the sender answers "Error"
      {PARAM_FW_UPDATE_URL, "Set FW update URL", {-1, "", {}}, ""},
  };
  for (const Case& c : cases) {
    // One fixture serves the whole loop, so the log is emptied to let the check at the end compare
    // the complete list for this case alone.
    sent.clear();
    replies.push_back(c.reply);
    ui::test::OnNextModal([&](ui::Dialog& d) {
      EXPECT_EQ(d.Window()->windowTitle().toStdString(), c.caption);
      EXPECT_EQ(d.GetDlgItemText(IDC_URL), c.shown);
      ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
    });
    CSetQR_URL dialog;
    // Caption and parameter are set before DoModal, because the title and the read request made
    // while the dialog opens depend on them.
    dialog.m_strCaption = c.caption;
    dialog.m_nParam = c.param;
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    // Cancel writes nothing.
    EXPECT_EQ(sent, (std::vector<Sent>{{CMD_DEVICE_PARAMETER, "R" + std::to_string(c.param)}}));
  }
  EXPECT_TRUE(boxes.empty());
}

// The text follows the parameter number and a comma unchanged: commas, "%s" and bytes above 0x7F
// go out as typed, and an empty box gives "P98,". A refused or failed write still closes the
// dialog with OK and shows no box.
TEST_F(UrlDialogTest, OkWritesTheEditedTextAndCloses) {
  struct Case {
    int param;
    const char* typed;
    fisctest::Reply writeReply;
    const char* sent;
  };
  const Case cases[] = {
      {PARAM_QR_URL, "https://qr.example.gr/check?id=%s,1", {0, "", {}}, "P97,https://qr.example.gr/check?id=%s,1"},
      {PARAM_FW_UPDATE_URL, "", {0, "", {}}, "P98,"},
      {PARAM_QR_URL, "http://\xE5\xEB.example", {0, "", kRefused}, "P97,http://\xE5\xEB.example"},  // silent
      {PARAM_FW_UPDATE_URL, "http://fw", {-1, "", {}}, "P98,http://fw"},                            // silent
  };
  for (const Case& c : cases) {
    sent.clear();
    // Replies are used in request order: this one serves the read on opening, the next one the
    // write on OK. The old text does not matter, since the handler replaces it.
    Answer("97,old");
    replies.push_back(c.writeReply);
    ui::test::OnNextModal([&](ui::Dialog& d) {
      d.SetDlgItemText(IDC_URL, c.typed);
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    });
    CSetQR_URL dialog;
    dialog.m_nParam = c.param;
    EXPECT_EQ(dialog.DoModal(), ui::IDOK);
    // Stops here if the write never went out, because the next check indexes the second entry.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Sent{CMD_DEVICE_PARAMETER, c.sent}));
    EXPECT_EQ(dialog.m_strUrl, c.typed);
  }
  EXPECT_TRUE(boxes.empty());
}

using SerialNumberDialogTest = fisctest::FakeLibraryTest;

// Return stands in for a click on OK, the default button. Spaces, the comma and the byte 0xC1 must
// all survive, so nothing is trimmed or validated.
TEST_F(SerialNumberDialogTest, OkKeepsTheTextAsTypedCancelKeepsNothing) {
  ui::test::OnNextModal([](ui::Dialog& d) {
    d.SetDlgItemText(IDC_SERIAL_NUMBER, " AB 1234,5\xC1 ");
    ui::test::PressKey(d, Qt::Key_Return);
  });
  CSetSN accepted;
  EXPECT_EQ(accepted.DoModal(), ui::IDOK);
  EXPECT_EQ(accepted.m_strSerial, " AB 1234,5\xC1 ");

  ui::test::OnNextModal([](ui::Dialog& d) {
    d.SetDlgItemText(IDC_SERIAL_NUMBER, "XYZ");
    ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
  });
  CSetSN cancelled;
  EXPECT_EQ(cancelled.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(cancelled.m_strSerial, "");
  // The dialog itself sends nothing.
  EXPECT_TRUE(sent.empty());
}

class VatRatesDialogTest : public fisctest::FakeLibraryTest {
 protected:
  static std::vector<std::string> Shown(ui::Dialog& d) {
    return {d.GetDlgItemText(IDC_VAT_RATE_A), d.GetDlgItemText(IDC_VAT_RATE_B), d.GetDlgItemText(IDC_VAT_RATE_C),
            d.GetDlgItemText(IDC_VAT_RATE_D)};
  }
  // Fills the boxes from A onwards and leaves the rest as they are, so {"1"} changes only A. The
  // list must hold at most four rates, the size of the id table.
  static void Type(ui::Dialog& d, const std::vector<std::string>& rates) {
    const int ids[4] = {IDC_VAT_RATE_A, IDC_VAT_RATE_B, IDC_VAT_RATE_C, IDC_VAT_RATE_D};
    for (size_t i = 0; i < rates.size(); ++i) d.SetDlgItemText(ids[i], rates[i]);
  }
  // The service password dialog that comes up on OK: types and presses OK or Cancel.
  static void OnPasswordPrompt(const std::string& password, bool confirm, bool* asked = nullptr) {
    // Captures by copy because this function returns before the prompt opens. The handler goes to
    // the next modal dialog, so it has to be set from inside the rate dialog's own handler, just
    // before OK is clicked.
    ui::test::OnNextModal([=](ui::Dialog& p) {
      if (asked) *asked = true;
      EXPECT_EQ(p.Template().id, resources::fisc_main::IDD_SET_PASSW);
      p.SetDlgItemText(resources::fisc_main::IDC_PASSWORD, password);
      ASSERT_TRUE(p.GetDlgItem(confirm ? ui::IDOK : ui::IDCANCEL).Click());
      if (!confirm) return;
      // A refused password keeps the prompt open.
      if (!p.IsEnding()) {
        ASSERT_TRUE(p.GetDlgItem(ui::IDCANCEL).Click());
      }
    });
  }
};

TEST_F(VatRatesDialogTest, ReadShowsPositiveRatesElseTheConstructionValues) {
  struct Case {
    fisctest::Reply reply;
    std::vector<std::string> shown;
  };
  // Each field is judged alone: zero, negative, non-finite or unreadable values leave that box at
  // 6, 13, 24 or 36. Only the leading number counts, so ",,17,, 9.5,,12.5%,+4" shows 17, 9.5, 12.5
  // and 4, while "9" changes the first box only.
  const Case cases[] = {
      {{0, "6.00,13.00,24.00,36.00", {}}, {"6", "13", "24", "36"}},
      {{0, "5.5,17,0.25,100", {}}, {"5.5", "17", "0.25", "100"}},
      {{0, "0,-3,abc,0.00", {}}, {"6", "13", "24", "36"}},  // not the "Set default" values
      {{0, "9", {}}, {"9", "13", "24", "36"}},
      {{0, ",,17,, 9.5,,12.5%,+4", {}}, {"17", "9.5", "12.5", "4"}},
      {{0, "nan,inf,1e400,7", {}}, {"6", "13", "24", "7"}},
      {{0, "1,2,3,4", kRefused}, {"6", "13", "24", "36"}},
      {{-1, "", {}}, {"6", "13", "24", "36"}},
  };
  for (const Case& c : cases) {
    sent.clear();
    replies.push_back(c.reply);
    ui::test::OnNextModal([&](ui::Dialog& d) {
      EXPECT_EQ(Shown(d), c.shown) << c.reply.answer;
      ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
    });
    CSetTaxRates dialog;
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{CMD_GET_VAT_RATES, ""}));
    // The depth is checked separately because the expected entry above does not state one. It
    // shows that the wait cursor was on while the request ran.
    EXPECT_EQ(sent[0].waitCursorDepth, 1);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(VatRatesDialogTest, AcceptedPasswordWritesTwoDecimalsAndCloses) {
  struct Case {
    bool setDefault;
    std::vector<std::string> typed;
    const char* sent;
  };
  // Rates are rounded to two decimals, so 6.499 becomes 6.50 and +0.004 becomes 0.00. Writing
  // accepts zero and negative rates, which reading would have replaced.
  const Case cases[] = {
      {false, {}, "6.00,13.00,24.00,36.00"},  // untouched after a failed read
      {true, {}, "6.00,13.00,23.00,36.00"},
      {true, {"1"}, "1.00,13.00,23.00,36.00"},  // typed after the defaults
      {false, {"6.499", " 13.126 ", "+0.004", "1234.5"}, "6.50,13.13,0.00,1234.50"},
      {false, {"100", "-1", "1e2", "0"}, "100.00,-1.00,100.00,0.00"},
  };
  for (const Case& c : cases) {
    sent.clear();
    // With the read failed, the boxes start at 6, 13, 24 and 36, so the expected text depends only
    // on the defaults and the typing.
    FailNext();  // the read
    ui::test::OnNextModal([&](ui::Dialog& d) {
      if (c.setDefault) {
        // Clicking fills the boxes at once, with 23 rather than 24 for the third rate. It comes
        // before Type, so that typed rates replace the defaults.
        ASSERT_TRUE(d.GetDlgItem(IDC_VAT_SET_DEFAULT).Click());
        EXPECT_EQ(Shown(d), (std::vector<std::string>{"6", "13", "23", "36"}));
      }
      Type(d, c.typed);
      // The prompt handler and both replies must be ready before the click on OK, which runs the
      // prompt, the password request and the write before it returns.
      OnPasswordPrompt("s3rv!ce", true);
      Answer("");      // password accepted
      Answer("done");  // rates written
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    });
    CSetTaxRates dialog;
    EXPECT_EQ(dialog.DoModal(), ui::IDOK);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], (Sent{CMD_SERVICE_PASSWORD, "s3rv!ce"}));
    EXPECT_EQ(sent[2], (Sent{CMD_SET_VAT_RATES, c.sent}));
    EXPECT_EQ(sent[2].waitCursorDepth, 1);
    EXPECT_EQ(g_strResponse, "done");
  }
  EXPECT_TRUE(boxes.empty());
}

// A refused write still ends the dialog with OK. The only trace is g_strResponse, which holds
// "Error" and not the text "ignored" from the reply.
TEST_F(VatRatesDialogTest, FailedWriteIsSilentItsAnswerIsShared) {
  Answer("6,13,24,36");
  ui::test::OnNextModal([&](ui::Dialog& d) {
    OnPasswordPrompt("pw", true);
    Answer("");
    Answer("ignored", kRefused);
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  });
  CSetTaxRates dialog;
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_EQ(sent.back(), (Sent{CMD_SET_VAT_RATES, "6.00,13.00,24.00,36.00"}));
  EXPECT_EQ(g_strResponse, "Error");
  EXPECT_TRUE(boxes.empty());
}

// A refused or cancelled password, or a rate that is not a number, keeps the
// dialog open and writes nothing.
TEST_F(VatRatesDialogTest, NothingWrittenWithoutPasswordOrWithBadRates) {
  Answer("6,13,24,36");
  ui::test::OnNextModal([&](ui::Dialog& d) {
    // The device refuses the password; the prompt is then cancelled.
    OnPasswordPrompt("wrong", true);
    Answer("", kRefused);
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    // The dialog must survive each refusal, as the same one is used for all the steps that follow.
    EXPECT_TRUE(d.IsOpen() && !d.IsEnding());
    EXPECT_EQ(g_strResponse, "Error");

    // The prompt cancelled at once.
    OnPasswordPrompt("", false);
    // No reply is queued for this click, because cancelling the prompt sends no request.
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_TRUE(d.IsOpen() && !d.IsEnding());

    // Bad rates: the message, no password prompt.
    for (const char* bad : {"", "2x", "1,000.5", "nan", "inf", "1e400", "\xC1"}) {
      const size_t before = boxes.size();
      // The bad text goes in the third box among valid ones. Here the whole text must be a number:
      // "2x" is rejected, although reading from the device takes 12.5 out of "12.5%".
      Type(d, {"6", "13", bad, "36"});
      // The answer is queued first, since the message box comes up during the click.
      boxAnswers.push_back(ui::IDOK);
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
      ASSERT_EQ(boxes.size(), before + 1) << bad;
      EXPECT_EQ(boxes.back().text, "Enter a number.");
      EXPECT_EQ(boxes.back().caption, ui::AppTitle());
      EXPECT_EQ(boxes.back().flags, ui::MB_OK | ui::MB_ICONEXCLAMATION);
      EXPECT_TRUE(d.IsOpen() && !d.IsEnding()) << bad;
    }
    ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
  });
  CSetTaxRates dialog;
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  // Comparing the whole log proves that only the read and the one confirmed password were sent: no
  // rates, and nothing for the cancelled prompt or the bad texts.
  EXPECT_EQ(sent, (std::vector<Sent>{{CMD_GET_VAT_RATES, ""}, {CMD_SERVICE_PASSWORD, "wrong"}}));
}

}  // namespace
