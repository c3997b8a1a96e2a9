// Device URL, serial number and VAT rate dialogs: what goes to the device and
// what the technician sees.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <optional>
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

using namespace resources::fisc_url_serial_vat;
using fisctest::Sent;

namespace {

// Drives the URL, serial number and VAT rate dialogs against a fake device library and checks the
// requests sent, the message boxes shown and the values left in the dialogs. Each test queues the
// device's replies and the answers to expected boxes, registers a handler for the next modal
// dialog, then calls DoModal, during which the handler types and presses buttons. Replies are used
// up in request order, so they must be queued as read first, then password where asked, then
// write. A request can fail in two ways: a result of -1, or a result of 0 with the status bytes
// below.
constexpr std::array<unsigned char, 6> kRefused{0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
// Both texts for an incomplete VAT read name the condition under which OK will still write,
// because all four rates go to the device in one command.
constexpr const char* kRatesNotRead =
    "The VAT rates could not be read from the device: OK writes them only once you have typed all four.";
// The groups come already joined by the caller, such as "group \xC2, group \xC3" when the second
// and third rates are missing.
std::string NoRateFor(const std::string& groups) {
  return "The device gave no VAT rate for " + groups +
         ": OK writes the four rates together, so only once you have typed these.";
}

// OK answers Enter; Cancel beside it.
void ExpectOkAndCancel(ui::Dialog& d) {
  // qobject_cast yields null for a widget of another class as well as for a missing one, so the
  // two null checks below also prove that these are push buttons.
  auto* ok = qobject_cast<QPushButton*>(d.GetDlgItem(ui::IDOK).widget());
  auto* cancel = qobject_cast<QPushButton*>(d.GetDlgItem(ui::IDCANCEL).widget());
  // A fatal assertion here leaves only this helper. The calling handler goes on to click Cancel,
  // so the modal dialog still ends.
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(cancel->text(), "Cancel");
}

using UrlSerialVatShown = fisctest::FakeLibraryTest;

// The three dialogs as they open: their titles, the label beside each entry, and
// their buttons.
TEST_F(UrlSerialVatShown, TitlesLabelsAndButtonsAsTheTechnicianSeesThem) {
  // The URL dialog reads its parameter as it opens, so the reply has to be waiting before DoModal.
  // The serial number dialog further down needs none, as it sends no request.
  Answer("97,https://qr.example.gr");
  // The handler is registered first because DoModal does not return until something inside the
  // dialog ends it.
  ui::test::OnNextModal([](ui::Dialog& d) {
    auto* url = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_URL).widget());
    ASSERT_NE(url, nullptr);
    EXPECT_FALSE(url->isReadOnly());
    EXPECT_EQ(url->echoMode(), QLineEdit::Normal);
    ExpectOkAndCancel(d);
    ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
  });
  CSetQR_URL url;
  url.m_nParam = PARAM_QR_URL;
  EXPECT_EQ(url.DoModal(), ui::IDCANCEL);

  ui::test::OnNextModal([](ui::Dialog& d) {
    EXPECT_EQ(d.Window()->windowTitle().toStdString(), "Borvane");
    EXPECT_EQ(uitest::LabelBeside(d, IDC_SERIAL_NUMBER, uitest::Side::Left), "SN");
    ExpectOkAndCancel(d);
    ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
  });
  CSetSN sn;
  EXPECT_EQ(sn.DoModal(), ui::IDCANCEL);

  Answer("6,13,24,36");
  ui::test::OnNextModal([](ui::Dialog& d) {
    EXPECT_EQ(d.Window()->windowTitle().toStdString(), "Set new VAT rates");
    // The VAT groups by their Greek letters, each rate in percent.
    const std::pair<int, const char*> rates[] = {
        {IDC_VAT_RATE_A, "Α"}, {IDC_VAT_RATE_B, "Β"}, {IDC_VAT_RATE_C, "Γ"}, {IDC_VAT_RATE_D, "Δ"}};
    // The expected letters are UTF-8 text as the window shows them, unlike the message boxes in
    // the later tests, whose texts carry single-byte letters such as \xC1.
    for (const auto& [id, letter] : rates) {
      EXPECT_EQ(uitest::LabelBeside(d, id, uitest::Side::Left), letter);
      EXPECT_EQ(uitest::LabelBeside(d, id, uitest::Side::Right), "%");
    }
    auto* setDefault = qobject_cast<QCheckBox*>(d.GetDlgItem(IDC_VAT_SET_DEFAULT).widget());
    ASSERT_NE(setDefault, nullptr);
    EXPECT_EQ(setDefault->text(), "Set default");
    ExpectOkAndCancel(d);
    ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
  });
  CSetTaxRates vat;
  EXPECT_EQ(vat.DoModal(), ui::IDCANCEL);

  EXPECT_TRUE(FiscUrlSerialVatTemplate(999).controls.empty());  // an unknown id is no dialog
}

using UrlDialogTest = fisctest::FakeLibraryTest;

constexpr const char* kUrlNotRead = "The URL could not be read from the device: OK writes it only when you type one.";

// The URL is all that follows the parameter number, commas included; a failed
// read says so and leaves the edit empty.
TEST_F(UrlDialogTest, ReadShowsWhatFollowsTheParameterNumber) {
  // The flag read tells whether the device's reply counts as a successful read, not whether a URL
  // came with it: the answer "97" holds no URL, yet leaves an empty edit without any message.
  struct Case {
    int param;
    const char* caption;
    fisctest::Reply reply;
    const char* shown;
    bool read;
  };
  const Case cases[] = {
      {PARAM_QR_URL, "Set QR URL", {0, "97,https://qr.example.gr/v?a=1", {}}, "https://qr.example.gr/v?a=1", true},
      {PARAM_FW_UPDATE_URL, "Set FW update URL", {0, "98,http://fw.example/a,b,,c", {}}, "http://fw.example/a,b,,c",
       true},
      {PARAM_QR_URL, "Set QR URL", {0, ",,97,,,u", {}}, "u", true},
      {PARAM_QR_URL, "Set QR URL", {0, "97", {}}, "", true},
      {PARAM_QR_URL, "Set QR URL", {0, "97,url", kRefused}, "", false},
      {PARAM_FW_UPDATE_URL, "Set FW update URL", {-1, "", {}}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.answer);
    // The fixture's records last for the whole test, so they are emptied for each case; otherwise
    // the exact comparisons below would also see the requests and boxes of earlier cases.
    sent.clear();
    boxes.clear();
    // An answer is queued only where a box is expected, so that none is left over for a later
    // case.
    if (!c.read) boxAnswers = {ui::IDOK};
    replies.push_back(c.reply);
    ui::test::OnNextModal([&](ui::Dialog& d) {
      EXPECT_EQ(d.Window()->windowTitle().toStdString(), c.caption);
      EXPECT_EQ(d.GetDlgItemText(IDC_URL), c.shown);
      ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
    });
    CSetQR_URL dialog;
    dialog.m_strCaption = c.caption;
    dialog.m_nParam = c.param;
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    // Cancel writes nothing.
    EXPECT_EQ(sent, (std::vector<Sent>{{CMD_DEVICE_PARAMETER, "R" + std::to_string(c.param)}}));
    if (c.read) {
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(Boxes(), (decltype(Boxes()){{kUrlNotRead, fisctest::kOkBox}}));
    }
  }
}

TEST_F(UrlDialogTest, OkWritesTheEditedTextAndClosesOnlyWhenTheDeviceTookIt) {
  // Here sent is the full data of the write command: "P", the parameter number, a comma and the
  // text. taken says whether the device accepted it.
  struct Case {
    int param;
    const char* typed;
    fisctest::Reply writeReply;
    const char* sent;
    bool taken;
  };
  // The text must arrive byte for byte: "%s" is not treated as a format, the comma needs no
  // quoting and the bytes \xE5\xEB are not converted. An emptied edit after a good read is a real
  // write, "P98,", which clears the URL.
  const Case cases[] = {
      {PARAM_QR_URL, "https://qr.example.gr/check?id=%s,1", {0, "", {}}, "P97,https://qr.example.gr/check?id=%s,1", true},
      {PARAM_FW_UPDATE_URL, "", {0, "", {}}, "P98,", true},
      {PARAM_QR_URL, "http://\xE5\xEB.example", {0, "", kRefused}, "P97,http://\xE5\xEB.example", false},
      {PARAM_FW_UPDATE_URL, "http://fw", {-1, "", {}}, "P98,http://fw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    sent.clear();
    boxes.clear();
    // This answers the read for both parameters. In the cases for 98 the leading 97 does not
    // match, and the read still counts as good: no read error box appears.
    Answer("97,old");
    replies.push_back(c.writeReply);
    if (!c.taken) boxAnswers = {ui::IDOK};
    ui::test::OnNextModal([&](ui::Dialog& d) {
      d.SetDlgItemText(IDC_URL, c.typed);
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
      // After a failed write the dialog is still open, and without this Cancel DoModal would never
      // return.
      if (!d.IsEnding()) {
        ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
      }
    });
    CSetQR_URL dialog;
    dialog.m_nParam = c.param;
    EXPECT_EQ(dialog.DoModal(), c.taken ? ui::IDOK : ui::IDCANCEL);
    // The first request is the read made on opening and the second is the write, so a failed write
    // is not tried again.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Sent{CMD_DEVICE_PARAMETER, c.sent}));
    // This holds for failed writes too: the member already has the typed text although the dialog
    // was then left through Cancel.
    EXPECT_EQ(dialog.m_strUrl, c.typed);
    if (c.taken) {
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(Boxes(), (decltype(Boxes()){{"Write parameter error !!!", ui::MB_OK | ui::MB_ICONERROR}}));
    }
  }
}

// After a failed read an unchanged OK erases nothing; a typed URL is written.
TEST_F(UrlDialogTest, AfterAFailedReadOnlyATypedUrlIsWritten) {
  // The empty text stands for an edit left as the failed read left it. Compare the write test
  // above, where an empty edit after a good read does send "P98,".
  for (const char* typed : {"", "http://new"}) {
    SCOPED_TRACE(typed);
    sent.clear();
    FailNext();
    // A write reply is queued only for the case that writes.
    if (*typed != '\0') Answer("");
    boxAnswers = {ui::IDOK};
    ui::test::OnNextModal([&](ui::Dialog& d) {
      d.SetDlgItemText(IDC_URL, typed);
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    });
    CSetQR_URL dialog;
    dialog.m_nParam = PARAM_FW_UPDATE_URL;
    // The dialog closes with IDOK in both cases, so a caller cannot tell from the result alone
    // whether a URL was written.
    EXPECT_EQ(dialog.DoModal(), ui::IDOK);
    std::vector<Sent> expected{{CMD_DEVICE_PARAMETER, "R98"}};
    if (*typed != '\0') expected.push_back({CMD_DEVICE_PARAMETER, std::string("P98,") + typed});
    EXPECT_EQ(sent, expected);
  }
}

using SerialNumberDialogTest = fisctest::FakeLibraryTest;

TEST_F(SerialNumberDialogTest, OkKeepsTheTextAsTypedCancelKeepsNothing) {
  ui::test::OnNextModal([](ui::Dialog& d) {
    d.SetDlgItemText(IDC_SERIAL_NUMBER, " AB 12345\xC1 ");
    // Enter is used instead of a click to show that the default button accepts the dialog while
    // the caret is in the edit.
    ui::test::PressKey(d, Qt::Key_Return);
  });
  CSetSN accepted;
  EXPECT_EQ(accepted.DoModal(), ui::IDOK);
  // The outer spaces and the byte \xC1 survive, so the dialog neither trims nor checks the serial
  // number; that is left to its caller.
  EXPECT_EQ(accepted.m_strSerial, " AB 12345\xC1 ");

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
  // The order A to D matches the order of the rates in the device's answer and in the write
  // command, so the lists can be compared directly.
  static std::vector<std::string> Shown(ui::Dialog& d) {
    return {d.GetDlgItemText(IDC_VAT_RATE_A), d.GetDlgItemText(IDC_VAT_RATE_B), d.GetDlgItemText(IDC_VAT_RATE_C),
            d.GetDlgItemText(IDC_VAT_RATE_D)};
  }
  // Fills the edits from A onwards and leaves the rest as they are: {"1"} changes group A alone.
  // At most four rates may be passed, since ids has four entries.
  static void Type(ui::Dialog& d, const std::vector<std::string>& rates) {
    const int ids[4] = {IDC_VAT_RATE_A, IDC_VAT_RATE_B, IDC_VAT_RATE_C, IDC_VAT_RATE_D};
    for (size_t i = 0; i < rates.size(); ++i) d.SetDlgItemText(ids[i], rates[i]);
  }
  // The service password dialog that comes up on OK: types and presses OK or Cancel.
  static void OnPasswordPrompt(const std::string& password, bool confirm, bool* asked = nullptr) {
    // Captures by copy because the handler runs only when the prompt opens, after this function
    // has returned. Register it just before clicking OK in the rates dialog, so that the prompt is
    // the next modal dialog.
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

// A rate of 0 is a rate; a group without one keeps its construction value and
// the technician is told which.
TEST_F(VatRatesDialogTest, ReadShowsRatesOfZeroOrMoreElseTheConstructionValues) {
  // box is the message expected after the read, or nullopt where all four rates were understood
  // and the dialog opens silently.
  struct Case {
    fisctest::Reply reply;
    std::vector<std::string> shown;
    std::optional<std::string> box;
  };
  // Empty fields are skipped and text after a number is ignored, so ",,17,, 9.5,,12.5%,+4" gives
  // 17, 9.5, 12.5 and 4. In "0,-3,abc,-0" the second and third fields give no rate, so those
  // groups keep 13 and 24, while -0 shows as 0. Values that are not finite, 1e400 included, count
  // as missing. A refused reply is dropped whole, even with four good rates in it.
  const Case cases[] = {
      {{0, "6.00,13.00,24.00,36.00", {}}, {"6", "13", "24", "36"}, std::nullopt},
      {{0, "5.5,17,0.25,100", {}}, {"5.5", "17", "0.25", "100"}, std::nullopt},
      {{0, "6.00,13.00,24.00,0.00", {}}, {"6", "13", "24", "0"}, std::nullopt},
      // The construction values, not the "Set default" ones.
      {{0, "0,-3,abc,-0", {}}, {"0", "13", "24", "0"}, NoRateFor("group \xC2, group \xC3")},
      {{0, "9", {}}, {"9", "13", "24", "36"}, NoRateFor("group \xC2, group \xC3, group \xC4")},
      {{0, ",,17,, 9.5,,12.5%,+4", {}}, {"17", "9.5", "12.5", "4"}, std::nullopt},
      {{0, "nan,inf,1e400,7", {}}, {"6", "13", "24", "7"}, NoRateFor("group \xC1, group \xC2, group \xC3")},
      {{0, "1,2,3,4", kRefused}, {"6", "13", "24", "36"}, kRatesNotRead},
      {{-1, "", {}}, {"6", "13", "24", "36"}, kRatesNotRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.answer);
    sent.clear();
    boxes.clear();
    if (c.box) boxAnswers = {ui::IDOK};
    replies.push_back(c.reply);
    ui::test::OnNextModal([&](ui::Dialog& d) {
      EXPECT_EQ(Shown(d), c.shown);
      ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
    });
    CSetTaxRates dialog;
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{CMD_GET_VAT_RATES, ""}));
    // The wait cursor is up while the device is being asked; the depth of 1 shows it was set
    // exactly once.
    EXPECT_EQ(sent[0].waitCursorDepth, 1);
    if (c.box) {
      EXPECT_EQ(Boxes(), (decltype(Boxes()){{*c.box, fisctest::kOkBox}}));
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

// After a failed read as after a good one, rates the technician set are written.
TEST_F(VatRatesDialogTest, AcceptedPasswordWritesTwoDecimalsAndCloses) {
  // typed is entered after the optional "Set default" click and may hold fewer than four rates;
  // the others keep what the dialog shows at that point.
  struct Case {
    bool readFails;
    bool setDefault;
    std::vector<std::string> typed;
    const char* sent;
  };
  // Rates are rounded to two decimals only when sent: 6.499 goes as 6.50, 13.126 as 13.13 and
  // 0.004 as 0.00. The forms " 13.126 ", "1e2" and "-0" are accepted as numbers. A click on "Set
  // default" alone is enough to allow a write after a failed read.
  const Case cases[] = {
      {false, false, {}, "6.00,13.00,24.00,36.00"},  // untouched after a read
      {true, true, {}, "6.00,13.00,23.00,36.00"},
      {true, true, {"1"}, "1.00,13.00,23.00,36.00"},  // typed after the defaults
      {true, false, {"6.499", " 13.126 ", "+0.004", "1234.5"}, "6.50,13.13,0.00,1234.50"},
      {true, false, {"100", "-0", "1e2", "0"}, "100.00,0.00,100.00,0.00"},
      {false, false, {"6,5", "13"}, "6.50,13.00,24.00,36.00"},  // the decimal comma
  };
  for (const Case& c : cases) {
    sent.clear();
    if (c.readFails) {
      FailNext();
      boxAnswers.push_back(ui::IDOK);
    } else {
      Answer("6,13,24,36");
    }
    ui::test::OnNextModal([&](ui::Dialog& d) {
      if (c.setDefault) {
        ASSERT_TRUE(d.GetDlgItem(IDC_VAT_SET_DEFAULT).Click());
        // The third rate tells the two sets apart: 23 comes from "Set default", 24 from
        // construction or the read.
        EXPECT_EQ(Shown(d), (std::vector<std::string>{"6", "13", "23", "36"}));
      }
      Type(d, c.typed);
      // Registered inside the outer handler, since the rates dialog is already open and the prompt
      // is the next one to come. The password is checked first, so its reply is queued before that
      // of the write.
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
    // The device's answer to the last command is left in the global response text; after a refusal
    // it reads "Error", as the tests below check.
    EXPECT_EQ(g_strResponse, "done");
  }
  // The boxes are not cleared between cases, so this covers the whole loop: the failed reads were
  // reported and no write raised a message.
  for (const auto& box : boxes) EXPECT_EQ(box.text, kRatesNotRead);
}

// Rates never read are not written over the device's: an untouched OK closes
// without a password or a write.
TEST_F(VatRatesDialogTest, AfterAFailedReadAnUntouchedOkWritesNothing) {
  FailNext();
  boxAnswers = {ui::IDOK};
  ui::test::OnNextModal([&](ui::Dialog& d) { ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click()); });
  CSetTaxRates dialog;
  // Closing with IDOK therefore does not prove that the device has these rates.
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_EQ(sent, (std::vector<Sent>{{CMD_GET_VAT_RATES, ""}}));
  EXPECT_EQ(Boxes(), (decltype(Boxes()){{kRatesNotRead, fisctest::kOkBox}}));
}

TEST_F(VatRatesDialogTest, AFailedWriteIsReportedAndKeepsTheDialog) {
  Answer("6,13,24,36");
  boxAnswers = {ui::IDOK};
  ui::test::OnNextModal([&](ui::Dialog& d) {
    OnPasswordPrompt("pw", true);
    Answer("");
    // The status decides, not the text: the answer "ignored" comes with a result of 0, but the
    // refused status makes it a failure and the response becomes "Error".
    Answer("ignored", kRefused);
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    // The dialog stays open with the rates still in it, so the technician can try again; the test
    // has to leave through Cancel.
    EXPECT_FALSE(d.IsEnding());
    ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
  });
  CSetTaxRates dialog;
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(sent.back(), (Sent{CMD_SET_VAT_RATES, "6.00,13.00,24.00,36.00"}));
  EXPECT_EQ(g_strResponse, "Error");
  EXPECT_EQ(Boxes(), (decltype(Boxes()){{"Not written, the device refused it or did not answer: VAT rates.",
                                         fisctest::kOkBox}}));
}

// A refused or cancelled password, or a rate that is not a number, keeps the
// dialog open and writes nothing.
TEST_F(VatRatesDialogTest, NothingWrittenWithoutPasswordOrWithBadRates) {
  Answer("6,13,24,36");
  ui::test::OnNextModal([&](ui::Dialog& d) {
    // The device refuses the password; the prompt is then cancelled.
    OnPasswordPrompt("wrong", true);
    // This reply belongs to the password request. No write reply is queued, as a refused password
    // must stop before the write.
    Answer("", kRefused);
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_TRUE(d.IsOpen() && !d.IsEnding());
    EXPECT_EQ(g_strResponse, "Error");

    // The prompt cancelled at once.
    OnPasswordPrompt("", false);
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_TRUE(d.IsOpen() && !d.IsEnding());

    // Bad rates: the message, no password prompt.
    const std::pair<const char*, const char*> bad[] = {
        {"", "VAT group \xC3: enter a number."},
        {"2x", "VAT group \xC3: enter a number."},
        {"1,000.5", "VAT group \xC3: enter a number."},
        {"nan", "VAT group \xC3: enter a number."},
        {"inf", "VAT group \xC3: enter a number."},
        {"1e400", "VAT group \xC3: enter a number."},
        {"\xC1", "VAT group \xC3: enter a number."},
        {"-1", "VAT group \xC3: enter a rate of 0 or more."},
        {"-0.001", "VAT group \xC3: enter a rate of 0 or more."},
        {"1e60", "VAT group \xC3: the rate is too large to send."},
    };
    // Each entry goes into the third edit, so each message names group \xC3. A decimal comma is
    // allowed, but "1,000.5" has two marks and is no number. 1e400 is beyond a double and is not a
    // number either, while 1e60 is one but too large to send. The sign is checked before rounding:
    // -0.001 is refused although it would round to zero.
    for (const auto& [typed, message] : bad) {
      // The boxes pile up over the loop, so the count is compared with its value before the click:
      // exactly one message for each bad rate.
      const size_t before = boxes.size();
      Type(d, {"6", "13", typed, "36"});
      boxAnswers.push_back(ui::IDOK);
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
      ASSERT_EQ(boxes.size(), before + 1) << typed;
      EXPECT_EQ(boxes.back().text, message);
      EXPECT_EQ(boxes.back().caption, ui::AppTitle());
      EXPECT_EQ(boxes.back().flags, ui::MB_OK | ui::MB_ICONEXCLAMATION);
      EXPECT_TRUE(d.IsOpen() && !d.IsEnding()) << typed;
    }
    ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
  });
  CSetTaxRates dialog;
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  // One read and one password request are all that was sent, so neither the cancelled prompt nor
  // the bad rates reached the device.
  EXPECT_EQ(sent, (std::vector<Sent>{{CMD_GET_VAT_RATES, ""}, {CMD_SERVICE_PASSWORD, "wrong"}}));
}

}  // namespace
