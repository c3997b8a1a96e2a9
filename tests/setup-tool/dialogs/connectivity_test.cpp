/*
 * Drives the connection parameters dialog and its prompts against a scripted device, and checks
 * the frames sent, the texts shown and the message boxes. Requests are told apart by their data:
 * "R" and two digits reads a value, "P" and two digits followed by the value writes one. A test
 * scripts what the opening should read, opens the dialog through Run, clears the recorded frames
 * in the body, acts, and compares what follows. Expected message boxes get their answers queued in
 * boxAnswers beforehand. The last tests cover the settings file that supplies the default host and
 * the main keys.
 */
#include <QComboBox>

#include "ConnectivityTestSupport.h"
#include "DeviceCommands.h"
#include "FiscConnectivityResources.h"
#include "cVer23Connection.h"

namespace {

using namespace connectivitytest;
using namespace resources::fisc_connectivity;
using Strings = std::vector<std::string>;

// Each key has 64 upper-case hexadecimal digits, the form the settings file demands. They differ
// from their first characters on, so a test can tell which one was offered or leaked.
const std::string kKey1 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kKey2 = "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";
const std::string kKey3 = "AAAABBBBCCCCDDDDEEEEFFFF0000111122223333444455556666777788889999";

// An unscripted read fails and an unscripted write succeeds, so a test scripts only the values it
// needs and the writes that must fail.
class ConnectivityTest : public DeviceDialogTest {
 protected:
  // The responder set by the base looks into device at each request, so the script can still be
  // changed while the dialog is open.
  void SetUp() override {
    DeviceDialogTest::SetUp();
    device.writeCommand = CMD_CONNECTIVITY;
    device.writeMark = 'P';
  }

  // Hides the base fixture's Answer, which queues replies in order. This one is tied to the data
  // text: it serves every repeat of that request, and a second call for the same data replaces the
  // first.
  void Answer(const std::string& data, std::optional<std::string> answer) {
    Script(CMD_CONNECTIVITY, data, std::move(answer));
  }
  // Leaves out other commands, such as the device info request of the key button; those are found
  // only in sent.
  Strings Sent() const { return SentData(CMD_CONNECTIVITY); }

  // Opens the dialog, runs body in it, then leaves it with Cancel.
  template <typename Body>
  void Run(Body body) {
    // The opening's requests are already in sent when body starts, so a body that checks its own
    // frames clears sent first.
    cVer23Connection dlg;
    // Has to be queued before DoModal, which returns only once the dialog has ended. A failed
    // ASSERT inside body leaves body alone, so the Cancel below still closes the dialog.
    ui::test::OnNextModal([&](ui::Dialog& d) {
      body(dlg);
      d.SendCommand(ui::IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  }

  // A control that is no line edit counts as not read-only.
  static bool ReadOnly(ui::Dialog& d, int id) {
    auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(id).widget());
    return edit != nullptr && edit->isReadOnly();
  }

  // The device answers every read of a load of terminal t.
  void AnswerAllReads(int t) {
    const std::string n = std::to_string(t + 1);
    Answer("R00", "MAIN KEY");
    Answer("R01", "SERVER KEY");
    Answer("R02", "http://tax/" + n);
    Answer("R03", "http://aes/" + n);
    Answer("R04", "http://eft/" + n);
    // The first digit is the terminal and the second the parameter, so t = 1 gives R16 (port and
    // time-out in one answer) and R18 (IP). Other terminals' reads stay unscripted and fail.
    Answer("R" + std::to_string(t) + "6", "4000,20");
    Answer("R" + std::to_string(t) + "8", "10.0.0." + n);
  }

  static const Strings kLoad0;  // what a load of terminal 1 reads
};

// The order matters, as tests compare whole frame lists. There is no read for the time-out alone,
// since R06 brings it along with the port.
const Strings ConnectivityTest::kLoad0 = {"R00", "R01", "R02", "R03", "R04", "R06", "R08"};

// Opening resets terminals reported with port -1, then shows terminal 1.
TEST_F(ConnectivityTest, OpeningResetsUnsetPortsAndShowsTerminalOne) {
  Answer("R06", "-1,100");  // reset: more than "-1,"
  Answer("R16", "-1,");     // exactly "-1,": left alone
  // A failed read is no unset port: the expected frames below hold no P26 write.
  Answer("R26", std::nullopt);
  Answer("R00", "MAIN KEY");
  Answer("R01", "SERVER KEY");
  Answer("R02", "http://tax/send");
  Answer("R03", std::nullopt);
  Answer("R04", "http://eft/key");
  Answer("R08", "10.0.0.5");
  Run([&](cVer23Connection& d) {
    EXPECT_EQ(d.Window()->windowTitle(), "Connection parameters");
    EXPECT_FALSE(d.GetDlgItem(IDC_SET_MANUFACTURE_KEY).IsWindowVisible());
    EXPECT_EQ(d.GetDlgItemText(IDC_MAIN_AES_KEY), "MAIN KEY");
    EXPECT_EQ(d.GetDlgItemText(IDC_SERVER_AES_KEY), "SERVER KEY");
    EXPECT_EQ(d.GetDlgItemText(IDC_TAX_SERVER_URL), "http://tax/send");
    // "---" stands for a value the device did not give.
    EXPECT_EQ(d.GetDlgItemText(IDC_AES_KEY_URL), "---");
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_KEY_URL), "http://eft/key");
    // The script does not act on the reset write, so the load reads "-1,100" again. The port is
    // shown as an unsigned 16-bit number: 65536 - 1 = 65535.
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_PORT), "65535");
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_TIMEOUT), "100");
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_IP), "10.0.0.5");
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_CHECK_ANSWER), "");
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_FIND_IP), 1);
    EXPECT_TRUE(ReadOnly(d, IDC_EFTPOS_IP));
    ui::Control list = d.GetDlgItem(IDC_EFTPOS_NUMBER);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetItemText(0), "1");
    EXPECT_EQ(list.GetItemText(2), "3");
    EXPECT_EQ(list.GetCurSel(), 0);
    // A list without an edit field: no typed text can leave it without a terminal.
    auto* combo = qobject_cast<QComboBox*>(list.widget());
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
  });
  // All three ports are looked at before the load begins. P060 is parameter 06 with the value 0,
  // sent right after the read that called for it.
  Strings expected = {"R06", "P060", "R16", "R26"};
  expected.insert(expected.end(), kLoad0.begin(), kLoad0.end());
  EXPECT_EQ(Sent(), expected);
  for (const fisctest::Sent& c : sent) EXPECT_EQ(c.command, static_cast<int>(CMD_CONNECTIVITY));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ConnectivityTest, PortAnswerFillsPortAndTimeout) {
  // A negative port wraps into 16 bits: "-2x,5" reads as -2 and shows 65534, and "-0" shows 0. A
  // lone "-" has no digits and is shown as it is. Empty fields are skipped, so ",,7000,,40" still
  // yields port 7000 and time-out 40, and a third field is ignored.
  struct Case {
    std::optional<std::string> answer;
    std::string port, timeout;
  } cases[] = {
      {"-1,100", "65535", "100"}, {"-2x,5", "65534", "5"},   {"-", "-", ""},
      {"5000", "5000", ""},       {"5000,30,99", "5000", "30"}, {",,7000,,40", "7000", "40"},
      {"", "---", ""},            {std::nullopt, "---", ""},   {"-0,8", "0", "8"},
  };
  Run([&](cVer23Connection& d) {
    for (const Case& c : cases) {
      // Replaces the answer of the round before; LoadParameters then reads it without opening the
      // dialog anew.
      Answer("R06", c.answer);
      // Shows that a load empties the time-out when the answer has none, instead of leaving the
      // old text beside a new port.
      d.SetDlgItemText(IDC_EFTPOS_TIMEOUT, "stale");
      d.LoadParameters(0);
      const std::string label = c.answer.value_or("(failed)");
      EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_PORT), c.port) << label;
      EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_TIMEOUT), c.timeout) << label;
    }
  });
}

// Another terminal: every EFT-POS id starts with its digit, ids 00 to 04 stay.
TEST_F(ConnectivityTest, TerminalChoiceSelectsTheIdDigit) {
  Answer("R16", "4000,20");
  Answer("R18", "192.168.0.9");
  Answer("R26", "-1,60");
  Run([&](cVer23Connection& d) {
    // Also drops the P260 with which the opening resets the third terminal, whose port is scripted
    // as -1.
    sent.clear();
    // The list index counts from 0, so 1 is the terminal shown as "2". The selection is followed
    // by its change notification, and the exact frame list shows that the two together cause one
    // load.
    d.GetDlgItem(IDC_EFTPOS_NUMBER).SetCurSel(1);
    d.SendCommand(IDC_EFTPOS_NUMBER, ui::Notify::SelChange);
    EXPECT_EQ(Sent(), (Strings{"R00", "R01", "R02", "R03", "R04", "R16", "R18"}));
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_PORT), "4000");
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_TIMEOUT), "20");
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_IP), "192.168.0.9");

    sent.clear();
    d.GetDlgItem(IDC_EFTPOS_NUMBER).SetCurSel(2);
    d.SendCommand(IDC_EFTPOS_NUMBER, ui::Notify::SelChange);
    EXPECT_EQ(Sent(), (Strings{"R00", "R01", "R02", "R03", "R04", "R26", "R28"}));
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_PORT), "65535");
    // R28 is not scripted and fails: the address of the terminal shown before must not stay in the
    // edit.
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_IP), "");
  });
}

// OK writes every text as the dialog holds it, the IP only with "Find IP"
// unchecked, then reloads; the dialog stays open.
TEST_F(ConnectivityTest, OkWritesTheParametersOfTheChosenTerminal) {
  // Built from bytes above 0x7F to catch a conversion to another encoding on the way to the
  // device.
  const std::string greek = "http://\xE1\xE1\xE4\xE5/x";  // code page 1253 bytes go out unchanged
  AnswerAllReads(1);
  Run([&](cVer23Connection& d) {
    d.GetDlgItem(IDC_EFTPOS_NUMBER).SetCurSel(1);
    d.SendCommand(IDC_EFTPOS_NUMBER, ui::Notify::SelChange);
    ASSERT_TRUE(d.GetDlgItem(IDC_FIND_IP).Click());  // unchecks
    EXPECT_FALSE(ReadOnly(d, IDC_EFTPOS_IP));
    d.SetDlgItemText(IDC_TAX_SERVER_URL, greek);
    d.SetDlgItemText(IDC_AES_KEY_URL, "a");
    d.SetDlgItemText(IDC_EFTPOS_KEY_URL, "");
    d.SetDlgItemText(IDC_EFTPOS_PORT, "2000");
    d.SetDlgItemText(IDC_EFTPOS_IP, "10.1.1.1");
    d.SetDlgItemText(IDC_EFTPOS_TIMEOUT, "30");
    sent.clear();
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_TRUE(d.IsOpen() && !d.IsEnding());
    // "P162000" is terminal digit 1, parameter 6 and port 2000; "P1930" is parameter 9 and
    // time-out 30. The emptied URL still goes out, as a bare "P04". The reads after the writes are
    // the reload.
    EXPECT_EQ(Sent(), (Strings{"P02" + greek, "P03a", "P04", "P162000", "P1810.1.1.1", "P1930", "R00", "R01", "R02",
                               "R03", "R04", "R16", "R18"}));

    // Checked again: the values read go back unchanged, the IP is not written,
    // and the edit is read-only.
    ASSERT_TRUE(d.GetDlgItem(IDC_FIND_IP).Click());
    EXPECT_TRUE(ReadOnly(d, IDC_EFTPOS_IP));
    sent.clear();
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    // The script does not store writes, so the reload brought back the scripted values: port 4000
    // and time-out 20 go out here, not the 2000 and 30 typed before.
    EXPECT_EQ(Sent(), (Strings{"P02http://tax/2", "P03http://aes/2", "P04http://eft/2", "P164000", "P1920", "R00", "R01",
                               "R02", "R03", "R04", "R16", "R18"}));
  });
  EXPECT_TRUE(boxes.empty());
}

// A value the device did not give is written only once the technician changed
// it ("---" never reaches the device), and the technician is told which were
// left; each failed write is reported and the rest still go out.
TEST_F(ConnectivityTest, UnreadValuesAreNotWrittenAndFailedWritesAreEachReported) {
  // Only these two URLs can be read. R02, R06 and R08 fail, which leaves the tax URL, port,
  // time-out and IP unread.
  Answer("R03", "http://aes");
  Answer("R04", "http://eft");
  Answer("P04http://eft", std::nullopt);
  Answer("P0988", std::nullopt);
  boxAnswers = {ui::IDOK, ui::IDOK, ui::IDOK};
  Run([&](cVer23Connection& d) {
    EXPECT_EQ(d.GetDlgItemText(IDC_TAX_SERVER_URL), "---");
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_PORT), "---");
    ASSERT_TRUE(d.GetDlgItem(IDC_FIND_IP).Click());  // the IP too would be written
    // Typing over an unread field makes it count as a value to write, so the port and time-out go
    // out while the untouched tax URL and IP do not.
    d.SetDlgItemText(IDC_EFTPOS_PORT, "2000");
    d.SetDlgItemText(IDC_EFTPOS_TIMEOUT, "88");
    sent.clear();
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    // P06 and P09 follow the failing P04 write, so one failure does not cut the sequence short,
    // and the reload still runs at the end.
    Strings expected = {"P03http://aes", "P04http://eft", "P062000", "P0988"};
    expected.insert(expected.end(), kLoad0.begin(), kLoad0.end());
    EXPECT_EQ(Sent(), expected);
  });
  // Each failed write has its own box, while the unread fields share a single one that comes last.
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, unsigned>>{
                         {"Write parameter error !!!", ui::MB_OK | ui::MB_ICONERROR},
                         {"Write parameter error !!!", ui::MB_OK | ui::MB_ICONERROR},
                         {"Not read from the device, so not written: Tax server connection URL, EFT-POS IP.",
                          ui::MB_OK | ui::MB_ICONEXCLAMATION}}));
}

// What the technician types into the port, IP and time-out goes out as the
// number or address it stands for, or is refused, naming the field, before
// anything is sent. An empty or 0 time-out is not written.
TEST_F(ConnectivityTest, TypedNumbersAndAddressesAreCheckedBeforeAnythingIsSent) {
  const char* const timeoutRefused = "Timeout: enter a whole number of 0 or more.";
  const char* const portRefused = "EFT-POS port: enter a number from 0 to 65535.";
  const char* const ipRefused =
      "EFT-POS IP: enter four numbers from 0 to 255 with dots between them, such as 192.168.1.10.";
  const char* const timeoutKept = "Timeout 0 is not written: the device keeps the one it has.";
  const char* const emptyTimeoutKept = "An empty Timeout is not written: the device keeps the one it has.";
  struct Case {
    int id;
    const char* typed;
    std::optional<std::string> write;  // the field's frame; nullopt: none
    const char* message;               // the refusal; nothing sent at all
    const char* notice = nullptr;      // told after the writes
  } const cases[] = {
      {IDC_EFTPOS_TIMEOUT, "", std::nullopt, nullptr, emptyTimeoutKept},
      {IDC_EFTPOS_TIMEOUT, "0", std::nullopt, nullptr, timeoutKept},
      {IDC_EFTPOS_TIMEOUT, " 42 ", "P0942", nullptr},
      {IDC_EFTPOS_TIMEOUT, "+7", "P097", nullptr},
      {IDC_EFTPOS_TIMEOUT, "2147483647", "P092147483647", nullptr},
      {IDC_EFTPOS_TIMEOUT, "12.5", std::nullopt, timeoutRefused},
      {IDC_EFTPOS_TIMEOUT, "12,5", std::nullopt, timeoutRefused},
      {IDC_EFTPOS_TIMEOUT, "1e3", std::nullopt, timeoutRefused},
      {IDC_EFTPOS_TIMEOUT, "-5", std::nullopt, timeoutRefused},
      {IDC_EFTPOS_TIMEOUT, "abc", std::nullopt, timeoutRefused},
      {IDC_EFTPOS_TIMEOUT, " 42x", std::nullopt, timeoutRefused},
      {IDC_EFTPOS_TIMEOUT, "+-5", std::nullopt, timeoutRefused},
      {IDC_EFTPOS_TIMEOUT, "99999999999", std::nullopt, timeoutRefused},
      {IDC_EFTPOS_PORT, "0", "P060", nullptr},
      {IDC_EFTPOS_PORT, " 0080 ", "P0680", nullptr},
      {IDC_EFTPOS_PORT, "65535", "P0665535", nullptr},
      {IDC_EFTPOS_PORT, "65536", std::nullopt, portRefused},
      {IDC_EFTPOS_PORT, "-1", std::nullopt, portRefused},
      {IDC_EFTPOS_PORT, "", std::nullopt, portRefused},
      {IDC_EFTPOS_PORT, "80.5", std::nullopt, portRefused},
      {IDC_EFTPOS_PORT, "8e1", std::nullopt, portRefused},
      {IDC_EFTPOS_PORT, "HTTP", std::nullopt, portRefused},
      {IDC_EFTPOS_IP, " 192.168.001.010 ", "P08192.168.1.10", nullptr},
      {IDC_EFTPOS_IP, "0.0.0.0", "P080.0.0.0", nullptr},
      {IDC_EFTPOS_IP, "256.1.1.1", std::nullopt, ipRefused},
      {IDC_EFTPOS_IP, "10.0.0", std::nullopt, ipRefused},
      {IDC_EFTPOS_IP, "10.0.0.1.2", std::nullopt, ipRefused},
      {IDC_EFTPOS_IP, "10..0.1", std::nullopt, ipRefused},
      {IDC_EFTPOS_IP, "10.0.0.-1", std::nullopt, ipRefused},
      {IDC_EFTPOS_IP, "10.0.0.+1", std::nullopt, ipRefused},
      {IDC_EFTPOS_IP, "10.0.0.1 5", std::nullopt, ipRefused},
      {IDC_EFTPOS_IP, "pos.local", std::nullopt, ipRefused},
      {IDC_EFTPOS_IP, "", std::nullopt, ipRefused},
  };
  // OK writes the other fields as well, so the frame under test is picked out by its prefix for
  // terminal digit 0.
  const std::map<int, std::string> writes = {
      {IDC_EFTPOS_TIMEOUT, "P09"}, {IDC_EFTPOS_PORT, "P06"}, {IDC_EFTPOS_IP, "P08"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " \"" + c.typed + "\"");
    boxes.clear();
    boxAnswers.assign(c.message || c.notice ? 1 : 0, ui::IDOK);
    // With every field readable, no box about unread values can join the one box a row may expect.
    AnswerAllReads(0);
    Run([&](cVer23Connection& d) {
      // The address is editable and written only with the box unchecked; without this click the IP
      // rows would send no P08 frame.
      ASSERT_TRUE(d.GetDlgItem(IDC_FIND_IP).Click());  // the IP is written too
      d.SetDlgItemText(c.id, c.typed);
      sent.clear();
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
      if (c.message) {
        EXPECT_EQ(Sent(), Strings{});
        // A refused text stays as typed, blanks included, and its field gets the focus so that it
        // can be corrected at once.
        EXPECT_EQ(d.GetDlgItemText(c.id), c.typed);
        EXPECT_EQ(d.Window()->focusWidget(), d.GetDlgItem(c.id).widget());
        // Leaves the body only; Run then cancels the dialog, and the box is checked after it.
        return;
      }
      Strings fieldWrites;
      for (const std::string& s : Sent()) {
        if (s.starts_with(writes.at(c.id))) fieldWrites.push_back(s);
      }
      EXPECT_EQ(fieldWrites, c.write ? Strings{*c.write} : Strings{});
    });
    if (c.message || c.notice) {
      EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, unsigned>>{
                             {c.message ? c.message : c.notice, ui::MB_OK | ui::MB_ICONEXCLAMATION}}));
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

// The EFT-POS operations send the time-out too: a typed one that is no whole
// number stops them before anything is sent or asked.
TEST_F(ConnectivityTest, EftPosOperationsRefuseATimeoutThatIsNoWholeNumber) {
  // Both operations begin with the same time-out check, so they must refuse with the same message.
  for (const int button : {IDC_GET_EFTPOS_MASTER_KEY, IDC_CHECK_EFTPOS_CONNECTION}) {
    SCOPED_TRACE(button);
    boxes.clear();
    boxAnswers = {ui::IDOK};
    AnswerAllReads(0);
    Run([&](cVer23Connection& d) {
      d.SetDlgItemText(IDC_EFTPOS_TIMEOUT, "12.5");
      sent.clear();
      ASSERT_TRUE(d.GetDlgItem(button).Click());
      // Not even R09 goes out, the read that fills the TID prompt. No prompt answer is queued,
      // because none should open.
      EXPECT_EQ(Sent(), Strings{});
    });
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, unsigned>>{
                           {"Timeout: enter a whole number of 0 or more.", ui::MB_OK | ui::MB_ICONEXCLAMATION}}));
  }
}

// The TID goes out after "P" and two digits in one frame: a longer one is
// refused in the prompt, which stays open for a shorter one.
TEST_F(ConnectivityTest, ATidTooLongForAFrameIsRefusedInThePrompt) {
  AnswerAllReads(0);
  boxAnswers = {ui::IDOK, ui::IDOK};
  Run([&](cVer23Connection& d) {
    Answer("R09", "T1");
    sent.clear();
    // Queued from inside the body because the dialog itself is already open, which makes the TID
    // prompt the next modal one.
    ui::test::OnNextModal([](ui::Dialog& prompt) {
      // "P05" takes 3 characters, so a TID of 216 gives 219 characters of data, the most the
      // prompt lets through; 217 is the first length refused.
      prompt.SetDlgItemText(1124, std::string(217, 'T'));
      EXPECT_TRUE(prompt.GetDlgItem(ui::IDOK).Click());
      // The prompt must still be running here, as the shorter TID is typed into this same one.
      EXPECT_FALSE(prompt.IsEnding());
      prompt.SetDlgItemText(1124, std::string(216, 'T'));
      EXPECT_TRUE(prompt.GetDlgItem(ui::IDOK).Click());
    });
    ASSERT_TRUE(d.GetDlgItem(IDC_GET_EFTPOS_MASTER_KEY).Click());
    // "P0920" carries the time-out 20 that the opening read from "4000,20". Nothing of the refused
    // TID appears in the frames.
    EXPECT_EQ(Sent(), (Strings{"R09", "P0920", "P05" + std::string(216, 'T')}));
  });
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, unsigned>>{
                         {"Set EFT-POS TID: enter no more than 216 characters.", ui::MB_OK | ui::MB_ICONEXCLAMATION},
                         {"Successful operation!!!", ui::MB_OK | ui::MB_ICONINFORMATION}}));
}

TEST_F(ConnectivityTest, GetServerAesKeyReportsTheResultAndShowsTheKey) {
  for (const bool fails : {false, true}) {
    sent.clear();
    boxes.clear();
    Answer("P01Dummy", fails ? std::nullopt : std::optional<std::string>(""));
    // The opening must find no key; otherwise the text checked below could come from the first
    // load and not from the read after the button.
    Answer("R01", std::nullopt);
    boxAnswers = {ui::IDOK};
    Run([&](cVer23Connection& d) {
      Answer("R01", "NEW SERVER KEY");
      sent.clear();
      ASSERT_TRUE(d.GetDlgItem(IDC_GET_SERVER_AES_KEY).Click());
      // The key is read again whether the request succeeded or failed, so the edit shows what the
      // device holds now.
      EXPECT_EQ(Sent(), (Strings{"P01Dummy", "R01"}));
      EXPECT_EQ(d.GetDlgItemText(IDC_SERVER_AES_KEY), "NEW SERVER KEY");
    });
    ASSERT_EQ(boxes.size(), 1u);
    if (fails) {
      EXPECT_EQ(boxes[0].text, "Unsuccessful operation!!!");
      EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONERROR);
    } else {
      EXPECT_EQ(boxes[0].text, "Successful operation!!!");
      EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONINFORMATION);
    }
  }
}

TEST_F(ConnectivityTest, MasterKeyAsksForTheTidAndWritesTimeoutThenTid) {
  // An empty or 0 time-out goes out as 100 here ("P09100"), unlike with OK, which leaves it
  // unwritten. The time-out precedes the TID, and if its write fails the TID is not sent. An empty
  // TID or Cancel ends the operation after R09, before any write.
  struct Case {
    const char* name;
    std::optional<std::string> r09;     // the device's TID answer
    std::string timeout;                // Timeout edit
    std::optional<std::string> typed;   // nullopt: Cancel
    bool timeoutFails, tidFails;
    Strings sent;                       // after the opening
    std::optional<std::string> box;
    unsigned flags;
  } cases[] = {
      {"success", "T1", "", "TID9", false, false, {"R09", "P09100", "P05TID9"}, "Successful operation!!!",
       ui::MB_ICONINFORMATION},
      {"tid fails", std::nullopt, "45", "TID9", false, true, {"R09", "P0945", "P05TID9"}, "Unsuccessful operation!!!",
       ui::MB_ICONERROR},
      {"timeout fails", "T1", "0", "TID9", true, false, {"R09", "P09100"}, "Unsuccessful EFTPOS initialization!!!",
       ui::MB_ICONERROR},
      {"empty tid", "T1", "", "", false, false, {"R09"}, "TID format error !!!", ui::MB_ICONERROR},
      {"cancel", "T1", "", std::nullopt, false, false, {"R09"}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    // Scripted failures stay until removed: without this, a P05TID9 refused in one case would also
    // fail in the next.
    device.script.clear();
    if (c.box) boxAnswers = {ui::IDOK};
    PromptSeen seen;
    Run([&](cVer23Connection& d) {
      Answer("R09", c.r09);
      if (c.timeoutFails) Answer("P09100", std::nullopt);
      if (c.tidFails) Answer("P05TID9", std::nullopt);
      d.SetDlgItemText(IDC_EFTPOS_TIMEOUT, c.timeout);
      sent.clear();
      // Has to come before the click, which opens the prompt and waits for it.
      AnswerNextPrompt(seen, c.typed);
      ASSERT_TRUE(d.GetDlgItem(IDC_GET_EFTPOS_MASTER_KEY).Click());
      EXPECT_EQ(Sent(), c.sent);
    });
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "Set EFT-POS TID");
    // A failed R09 leaves the prompt empty; no "---" or error text is offered as a TID.
    EXPECT_EQ(seen.text, c.r09.value_or(""));
    EXPECT_FALSE(seen.hidden);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, *c.box);
      EXPECT_EQ(boxes[0].flags, ui::MB_OK | c.flags);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

// The check answers only for the time-out and TID the device took: a failed
// write of either is reported and ends the check.
TEST_F(ConnectivityTest, ConnectionCheckReadsByFindIpAndShowsTheAnswer) {
  // With "Find IP" checked the check reads R05, otherwise R07. Only an answered check goes on to
  // R08, which replaces the address shown. The time-out is unread and empty, so it goes out as
  // 100, and the TID is written by P07 here rather than P05.
  struct Case {
    const char* name;
    bool findIp;
    std::optional<std::string> check;  // the check read's answer
    std::string failingWrite;          // the device refuses this write
    Strings sent;
    std::string shown, ip;
    std::optional<std::string> box;
  } cases[] = {
      {"find ip", true, "ONLINE", "", {"P09100", "R09", "P07TID", "R05", "R08"}, "ONLINE", "10.9.9.9", std::nullopt},
      {"fixed ip", false, "UP", "", {"P09100", "R09", "P07TID", "R07", "R08"}, "UP", "10.9.9.9", std::nullopt},
      {"check fails", true, std::nullopt, "", {"P09100", "R09", "P07TID", "R05"}, "", "old ip",
       "EFT-POS connection check error !!!"},
      {"tid write fails", true, "ONLINE", "P07TID", {"P09100", "R09", "P07TID"}, "", "old ip",
       "Write parameter error !!!"},
      {"time-out write fails", true, "ONLINE", "P09100", {"P09100"}, "", "old ip", "Write parameter error !!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    device.script.clear();
    if (c.box) boxAnswers = {ui::IDOK};
    PromptSeen seen;
    Run([&](cVer23Connection& d) {
      Answer("R09", "PREV");
      // Only the read that fits the checkbox is scripted; the wrong one would fail and show up as
      // a check error.
      Answer(c.findIp ? "R05" : "R07", c.check);
      Answer("R08", "10.9.9.9");
      if (!c.failingWrite.empty()) Answer(c.failingWrite, std::nullopt);
      if (!c.findIp) {
        ASSERT_TRUE(d.GetDlgItem(IDC_FIND_IP).Click());
      }
      // A marker that shows whether the address was replaced. It is set after the click on "Find
      // IP" and must survive a check that fails.
      d.SetDlgItemText(IDC_EFTPOS_IP, "old ip");
      sent.clear();
      AnswerNextPrompt(seen, "TID");
      ASSERT_TRUE(d.GetDlgItem(IDC_CHECK_EFTPOS_CONNECTION).Click());
      EXPECT_EQ(Sent(), c.sent);
      EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_CHECK_ANSWER), c.shown);
      EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_IP), c.ip);
    });
    if (c.failingWrite != "P09100") {
      EXPECT_EQ(seen.text, "PREV");
    } else {
      // The time-out is written before the TID is asked for, so its failure means that no prompt
      // opens.
      EXPECT_FALSE(seen.shown);
      // The queued prompt answer was not used; left in place, it would act on the next modal
      // dialog to open.
      ui::test::ClearPendingModalActions();
    }
    if (!c.box) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, *c.box);
      EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONERROR);
    }
  }
}

TEST_F(ConnectivityTest, SetDefaultPutsTheTaxAuthorityUrlsAndSendsNothing) {
  WriteSettings("[Connectivity]\nTaxAuthorityHost = tax.example.test\n",
                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);  // no key: may be public
  Run([&](cVer23Connection& d) {
    sent.clear();
    ASSERT_TRUE(d.GetDlgItem(IDC_DEFAULT_TAX_URL).Click());
    ASSERT_TRUE(d.GetDlgItem(IDC_DEFAULT_AES_KEY_URL).Click());
    ASSERT_TRUE(d.GetDlgItem(IDC_DEFAULT_EFTPOS_KEY_URL).Click());
    // The host comes from the settings file, blanks around "=" being allowed, and each button adds
    // its own fixed path.
    EXPECT_EQ(d.GetDlgItemText(IDC_TAX_SERVER_URL), "http://tax.example.test/eafdss/myweb/websend.php");
    EXPECT_EQ(d.GetDlgItemText(IDC_AES_KEY_URL), "http://tax.example.test/eafdss/myweb/aeskey.php");
    EXPECT_EQ(d.GetDlgItemText(IDC_EFTPOS_KEY_URL), "http://tax.example.test/eafdss/myweb/fhmmk.php");
    // The buttons only fill the edits; a URL reaches the device when OK is pressed.
    EXPECT_TRUE(sent.empty());
  });
}

TEST_F(ConnectivityTest, SetDefaultWithoutAUsableHostSaysWhyAndKeepsTheUrl) {
  // The host counts only in its own section, so one under [Middleware] is as good as none. A value
  // with a path or query is refused whole rather than cut down to its host part.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string says;
  } cases[] = {
      {"no file", std::nullopt, "TaxAuthorityHost is not set"},
      {"no value", "[Connectivity]\nMainAesKey1=" + kKey1 + "\n", "TaxAuthorityHost is not set"},
      {"other section", "[Middleware]\nTaxAuthorityHost=h.test\n", "TaxAuthorityHost is not set"},
      {"not a host", "[Connectivity]\nTaxAuthorityHost=h.test/evil?x=\n", "must be a host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the file of the case before. Removing one that does not exist is no error, so the
    // first round passes too.
    fs::remove(SettingsPath());
    if (c.file) WriteSettings(*c.file);
    boxes.clear();
    boxAnswers = {ui::IDOK};
    // Gives the edit a known text, to show that a failed default leaves it alone.
    Answer("R02", "http://kept/");
    Run([&](cVer23Connection& d) {
      ASSERT_TRUE(d.GetDlgItem(IDC_DEFAULT_TAX_URL).Click());
      EXPECT_EQ(d.GetDlgItemText(IDC_TAX_SERVER_URL), "http://kept/");
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(c.says), std::string::npos) << boxes[0].text;
    // The message has to name the full path, so that the technician knows which file to edit.
    EXPECT_NE(boxes[0].text.find(SettingsPath().string()), std::string::npos) << boxes[0].text;
  }
}

// The hidden button offers the main AES key of the serial number's prefix in a
// prompt that hides it, and writes a 64-character text.
TEST_F(ConnectivityTest, ManufactureKeyIsOfferedByPrefixAndWrittenHidden) {
  // The second key is quoted to show that the quotes are stripped; kept, they would make it 66
  // characters long.
  WriteSettings("[Connectivity]\nMainAesKey1=" + kKey1 + "\nMainAesKey2=\"" + kKey2 + "\"\nMainAesKey3=" + kKey3 + "\n");
  struct Case {
    std::optional<std::string> info;  // CMD_GET_DEVICE_INFO answer
    std::string offered;
  } cases[] = {
      {"KMT00012345,1.02,x", kKey1}, {"HNW9", kKey2},   {",TRZ77,", kKey3},   {"KMT", "???"},
      {"ABC12345", "???"},           {"kmt123", "???"}, {"", "???"},          {std::nullopt, "???"},
  };
  for (const Case& c : cases) {
    const std::string label = c.info.value_or("(failed)");
    SCOPED_TRACE(label);
    boxes.clear();
    Script(CMD_GET_DEVICE_INFO, "", c.info);
    const bool writes = c.offered.size() == 64;
    if (!writes) boxAnswers = {ui::IDOK};  // "???" is not a key
    PromptSeen seen;
    Run([&](cVer23Connection& d) {
      Answer("R00", "DEVICE SAYS OK");
      sent.clear();
      // With keepText the prompt is confirmed as offered. The empty string is not typed; it only
      // has to differ from nullopt, which would press Cancel.
      AnswerNextPrompt(seen, "", /*keepText=*/true);
      // Sent as a command because the button is invisible and cannot be clicked.
      d.SendCommand(IDC_SET_MANUFACTURE_KEY);
      // Looked up in sent, as Sent() filters this command out. The prefix has to be known before a
      // key can be offered.
      EXPECT_EQ(sent.front(), (fisctest::Sent{CMD_GET_DEVICE_INFO, ""}));
      const Strings expected = writes ? Strings{"P00" + c.offered, "R00"} : Strings{"R00"};
      EXPECT_EQ(Sent(), expected);
      EXPECT_EQ(d.GetDlgItemText(IDC_MAIN_AES_KEY), "DEVICE SAYS OK");
    });
    // Holds the device info answer, or "Error" after a failure, even though connectivity requests
    // were sent later.
    EXPECT_EQ(g_strResponse, c.info.value_or("Error"));
    EXPECT_EQ(seen.title, "Set main AES Key");
    EXPECT_EQ(seen.text, c.offered);
    EXPECT_TRUE(seen.hidden);
    if (!writes) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Key format error !!!");
      EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONERROR);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    // Searching for the first 16 characters also finds a key that was cut short in a message or
    // log line.
    EXPECT_FALSE(AnyOutputHolds(kKey1.substr(0, 16)));
  }
}

TEST_F(ConnectivityTest, ManufactureKeyPromptResults) {
  Script(CMD_GET_DEVICE_INFO, "", "XYZ1");
  const std::string anyCharacters(64, '#');  // only the length is checked
  // Confirming an empty prompt is no error and writes nothing, but still reads R00 again. Cancel
  // sends nothing at all. A failed write is reported and followed by the same read.
  struct Case {
    const char* name;
    std::optional<std::string> typed;
    bool writeFails;
    Strings sent;
    std::optional<std::string> box;
  } cases[] = {
      {"64 characters", anyCharacters, false, {"P00" + anyCharacters, "R00"}, std::nullopt},
      {"write fails", anyCharacters, true, {"P00" + anyCharacters, "R00"}, "Write parameter error !!!"},
      {"63 characters", anyCharacters.substr(1), false, {"R00"}, "Key format error !!!"},
      {"empty", "", false, {"R00"}, std::nullopt},
      {"cancel", std::nullopt, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    if (c.box) boxAnswers = {ui::IDOK};
    PromptSeen seen;
    Run([&](cVer23Connection& d) {
      // Set anew in each round, so that the failure of one case does not carry over to the next.
      Answer("P00" + anyCharacters, c.writeFails ? std::nullopt : std::optional<std::string>(""));
      sent.clear();
      AnswerNextPrompt(seen, c.typed);
      d.SendCommand(IDC_SET_MANUFACTURE_KEY);
      EXPECT_EQ(Sent(), c.sent);
    });
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, *c.box);
      EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONERROR);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

// A key is offered only from a file that its owner alone can read, and only
// when it is well formed; otherwise the technician is told why and the prompt
// starts empty, so that pressing OK sends no key.
TEST_F(ConnectivityTest, ManufactureKeyRefusedFromAnUnsafeOrIncompleteSettingsFile) {
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  // The "lower case" key is 60 + 4 = 64 characters long, so only its letters are wrong, while "too
  // short" has 63. A key for another prefix is no substitute, and an unclosed quote makes the
  // entry count as not set. Write permission for the group is refused as well as read permission.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    fs::perms mode;
    std::string says;
  } cases[] = {
      {"no file", std::nullopt, ownerOnly, "MainAesKey1 is not set"},
      {"other key only", "[Connectivity]\nMainAesKey2=" + kKey2 + "\n", ownerOnly, "MainAesKey1 is not set"},
      {"group can read", "[Connectivity]\nMainAesKey1=" + kKey1 + "\n", ownerOnly | fs::perms::group_read,
       "can be read by other users"},
      {"others can read", "[Connectivity]\nMainAesKey1=" + kKey1 + "\n", ownerOnly | fs::perms::others_read,
       "can be read by other users"},
      {"group can write", "[Connectivity]\nMainAesKey1=" + kKey1 + "\n", ownerOnly | fs::perms::group_write,
       "can be changed by other users"},
      {"lower case", "[Connectivity]\nMainAesKey1=" + kKey1.substr(0, 60) + "abcd\n", ownerOnly,
       "must be 64 upper-case hexadecimal digits"},
      {"too short", "[Connectivity]\nMainAesKey1=" + kKey1.substr(1) + "\n", ownerOnly,
       "must be 64 upper-case hexadecimal digits"},
      {"unclosed quote", "[Connectivity]\nMainAesKey1=\"" + kKey1 + "\n", ownerOnly, "MainAesKey1 is not set"},
  };
  // The KMT prefix asks for MainAesKey1, the entry each case leaves out or spoils.
  Script(CMD_GET_DEVICE_INFO, "", "KMT0001,x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(SettingsPath());
    if (c.file) WriteSettings(*c.file, c.mode);
    boxes.clear();
    boxAnswers = {ui::IDOK};
    PromptSeen seen;
    Run([&](cVer23Connection& d) {
      sent.clear();
      AnswerNextPrompt(seen, "", /*keepText=*/true);
      d.SendCommand(IDC_SET_MANUFACTURE_KEY);
      EXPECT_EQ(Sent(), Strings{"R00"});  // no key written
    });
    EXPECT_EQ(seen.text, "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(c.says), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find(SettingsPath().string()), std::string::npos) << boxes[0].text;
    EXPECT_FALSE(AnyOutputHolds(kKey1.substr(0, 16))) << "a key reached a message or a log line";
    EXPECT_FALSE(AnyOutputHolds(kKey2.substr(0, 16)));
  }
}

TEST(FiscSettingsPath, FollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(FiscSettingsPath(), "/cfg/Borvane Kelmora/fisc.conf");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  const char* home = std::getenv("HOME");
  EXPECT_EQ(FiscSettingsPath(), std::string(home != nullptr ? home : "") + "/.config/Borvane Kelmora/fisc.conf");
  // An unset variable is unset again rather than set to an empty text, so later tests find the
  // environment as it was.
  if (old != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(FiscSettingsFile, ADirectoryOrAnOversizedFileIsNoSettingsFile) {
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("fisc_settings_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "adir");
  {
    // The inner block closes the stream, so the whole file is on disk before FiscSettings reads
    // it.
    std::ofstream big(dir / "big", std::ios::binary);
    // The host line is valid and stands at the front, ahead of 70 * 1024 = 71680 filler
    // characters, so only the size can be the reason for the refusal.
    big << "[Connectivity]\nTaxAuthorityHost=h.test\n" << std::string(70 * 1024, '#');
  }
  for (const fs::path& path : {dir / "adir", dir / "big"}) {
    const FiscSettings settings(path.string());
    std::string host, message;
    // Construction itself does not report the bad file; the refusal and its reason come with the
    // first value asked for.
    EXPECT_FALSE(settings.TaxAuthorityHost(host, message));
    EXPECT_NE(message.find("is not a readable settings file"), std::string::npos) << message;
  }
  fs::remove_all(dir);
}

}  // namespace
