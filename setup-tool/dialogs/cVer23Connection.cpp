/*
 * Reads and writes the device's connection settings through CMD_CONNECTIVITY, whose data starts
 * with R or P and a two-digit id. Opening the dialog or choosing another terminal loads the
 * fields; OK checks every value, writes, reports what was left out and loads again, sparing the
 * refused fields. The state shared by these steps is m_strLoaded and m_bRead: they tell a typed
 * text from the device's own and keep a placeholder from being written. The key and check buttons
 * run their own command sequences, in which the device must take the time-out before the TID is
 * sent.
 */
#include "cVer23Connection.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "FiscConnectivityResources.h"
#include "FiscSettings.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "cSetKeyDlg.h"
#include "ui/Control.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/TypedText.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_connectivity;

namespace {

constexpr const char* kPlaceholder = "---";
constexpr size_t kMainAesKeyLength = 64;
// Used by the key request and the connection check when the time-out is empty or 0. OK never
// writes it.
constexpr int kDefaultEftPosTimeout = 100;

constexpr const char* kWriteError = "Write parameter error !!!";
constexpr const char* kSuccess = "Successful operation!!!";
constexpr const char* kFailure = "Unsuccessful operation!!!";

// True when the command failed.
bool Connectivity(std::string& answer, const std::string& data) {
  return SendDeviceCommand(answer, data, CMD_CONNECTIVITY);
}

// The edits that OK writes, in the order it writes them.
constexpr int kWrittenEdits[] = {IDC_TAX_SERVER_URL, IDC_AES_KEY_URL, IDC_EFTPOS_KEY_URL, IDC_EFTPOS_PORT,
                                 IDC_EFTPOS_IP,      IDC_EFTPOS_TIMEOUT};
// These values index kWrittenEdits, the labels, the write prefixes, m_strLoaded and m_bRead, so
// all of them must keep one order. kTimeout has to stay last, because WriteValues loops over the
// fields before it and sends the time-out separately.
enum WrittenField { kTaxUrl, kAesKeyUrl, kEftPosKeyUrl, kPort, kIp, kTimeout };

// The label of a written field, for messages.
std::string FieldLabel(int field) {
  static const char* const kLabels[] = {"Tax server connection URL", "AES key receiving URL",
                                        "EFT-POS key receiving URL", "EFT-POS port", "EFT-POS IP", "Timeout"};
  return kLabels[field];
}

// "P" and the two digits of the id go before every written value.
constexpr size_t kWritePrefixBytes = 3;

// A typed port: the number it is, refused unless from 0 to 65535.
std::string TypedPort(ui::DataExchange& dx, const std::string& text) {
  // Returning the parsed number rather than the text gives the device plain digits, however the
  // port was typed.
  long long port = 0;
  if (!ui::ParseWholeNumber(text, 0, 65535, port)) dx.Fail(FieldLabel(kPort) + ": enter a number from 0 to 65535.");
  return std::to_string(port);
}

// A typed IP address as the device is to get it, refused unless dotted IPv4.
std::string TypedAddress(ui::DataExchange& dx, const std::string& text) {
  std::string address;
  if (!ParseIpv4(text, address)) dx.Fail(NotAnIpv4Address(FieldLabel(kIp)));
  return address;
}

// "R" or "P", the terminal digit and the id's second digit: "R05", "P18"...
std::string EftPosId(char operation, unsigned t, char digit) {
  // The terminal must be a single digit: kWritePrefixBytes counts on three bytes in front of each
  // value.
  return std::string(1, operation) + std::to_string(t) + digit;
}

void ShowError(const std::string& text) { ui::AfxMessageBox(text, ui::MB_OK | ui::MB_ICONERROR); }
void ShowResult(bool failed) {
  if (failed) {
    ShowError(kFailure);
  } else {
    ui::AfxMessageBox(kSuccess, ui::MB_OK | ui::MB_ICONINFORMATION);
  }
}

}  // namespace

cVer23Connection::cVer23Connection(ui::Dialog* parent)
    : ui::Dialog(FiscConnectivityTemplate(IDD_CONNECTION_PARAMETERS), parent) {
  MapCommand(ui::IDOK, [this] { OnWriteParameters(); });
  MapNotify(IDC_EFTPOS_NUMBER, ui::Notify::SelChange, [this] { OnEftPosNumberChanged(); });
  MapCommand(IDC_FIND_IP, [this] { OnFindIpToggled(); });
  MapCommand(IDC_DEFAULT_TAX_URL, [this] { OnSetDefaultTaxUrl(); });
  MapCommand(IDC_DEFAULT_AES_KEY_URL, [this] { OnSetDefaultAesKeyUrl(); });
  MapCommand(IDC_DEFAULT_EFTPOS_KEY_URL, [this] { OnSetDefaultEftPosKeyUrl(); });
  MapCommand(IDC_GET_SERVER_AES_KEY, [this] { OnGetServerAesKey(); });
  MapCommand(IDC_GET_EFTPOS_MASTER_KEY, [this] { OnGetEftPosMasterKey(); });
  MapCommand(IDC_CHECK_EFTPOS_CONNECTION, [this] { OnCheckEftPosConnection(); });
  MapCommand(IDC_SET_MANUFACTURE_KEY, [this] { OnSetManufactureKey(); });
}

bool cVer23Connection::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  {
    // A terminal the device reports with port -1 is given port 0.
    ui::WaitCursor wait;
    std::string answer;
    for (unsigned t = 0; t < 3; ++t) {
      // The conditions run in order: the read must succeed, the answer must start with "-1," and
      // hold something more, and only then is 0 written. For terminal 1, "-1,100" leads to "P160".
      // The error box appears only when that write fails. This comes before the first load, which
      // would otherwise show the port as 65535.
      if (!Connectivity(answer, EftPosId('R', t, '6')) && answer.size() >= 4 && answer.compare(0, 3, "-1,") == 0 &&
          Connectivity(answer, EftPosId('P', t, '6') + "0")) {
        ShowError(kWriteError);
      }
    }
  }
  GetDlgItem(IDC_EFTPOS_NUMBER).SetCurSel(0);
  LoadParameters(0);
  SetDlgItemText(IDC_EFTPOS_CHECK_ANSWER, "");
  // The box starts checked, so the address is locked and OK leaves it out until the technician
  // clears the box.
  CheckDlgButton(IDC_FIND_IP, 1);
  GetDlgItem(IDC_EFTPOS_IP).SetReadOnly(true);
  return true;
}

// Without a valid selection terminal 0 is used, so the ids built from the result stay within the
// three terminals.
unsigned cVer23Connection::Terminal() const {
  const int selected = GetDlgItem(IDC_EFTPOS_NUMBER).GetCurSel();
  return selected >= 0 && selected <= 2 ? static_cast<unsigned>(selected) : 0;
}

// A timeout of 0 means that there is nothing to send: the text was empty, was 0, or is the
// device's own and not a number. The callers either skip the write then or use their default.
void cVer23Connection::DDV_Timeout(ui::DataExchange& dx, const std::string& text, int& timeout) const {
  long long value = 0;
  timeout = 0;
  if (ui::ParseWholeNumber(text, 0, INT32_MAX, value)) {
    timeout = static_cast<int>(value);
  } else if (!ui::Trimmed(text).empty() && text != m_strLoaded[kTimeout]) {
    // "12.5" or "1e3" would go out as 12 or 1; a value the device gave that
    // is no number is simply not sent.
    dx.Fail(FieldLabel(kTimeout) + ": enter a whole number of 0 or more.");
  }
}

// Only the time-out edit is exchanged here, so a wrong port or address does not hold up the two
// EFT-POS buttons.
bool cVer23Connection::TakeTimeout(int& timeout) {
  return UpdateData(true, [&](ui::DataExchange& dx) {
    std::string text;
    ui::DDX_Text(dx, IDC_EFTPOS_TIMEOUT, text, FieldLabel(kTimeout));
    DDV_Timeout(dx, text, timeout);
  });
}

// A kept field skips all three updates. Its text therefore still differs from m_strLoaded and
// counts as typed at the next OK. After a failed read m_strLoaded holds the placeholder, which
// lets WriteValues recognise a field nobody has touched.
void cVer23Connection::LoadField(int index, const std::string& placeholder, bool read, const std::string& answer,
                                 const FieldFlags& keep) {
  if (keep[index]) return;
  m_bRead[index] = read;
  m_strLoaded[index] = read ? answer : placeholder;
  SetDlgItemText(kWrittenEdits[index], m_strLoaded[index]);
}

void cVer23Connection::LoadParameters(unsigned t) { LoadParameters(t, FieldFlags{}); }

void cVer23Connection::LoadParameters(unsigned t, const FieldFlags& keep) {
  ui::WaitCursor wait;
  std::string answer;
  // The placeholder goes in first, so a failed read leaves "---" instead of an older key text. OK
  // does not write these two, so they need no keep flag.
  for (const auto& [id, read] : {std::pair{IDC_MAIN_AES_KEY, "R00"}, std::pair{IDC_SERVER_AES_KEY, "R01"}}) {
    SetDlgItemText(id, kPlaceholder);
    if (!Connectivity(answer, read)) SetDlgItemText(id, answer);
  }
  for (const auto& [field, read] : {std::pair{kTaxUrl, "R02"}, std::pair{kAesKeyUrl, "R03"},
                                    std::pair{kEftPosKeyUrl, "R04"}}) {
    const bool failed = Connectivity(answer, read);
    LoadField(field, kPlaceholder, !failed, answer, keep);
  }

  std::string port, timeout;
  // Port and time-out come from one answer and share this flag: an answer without any field counts
  // as unread for both.
  bool portRead = false;
  if (!Connectivity(answer, EftPosId('R', t, '6'))) {
    const std::vector<std::string> fields = SplitAnswerFields(answer);
    if (!fields.empty()) {
      portRead = true;
      port = fields[0];
      // The device reports an unset port as a negative number: show it as the
      // unsigned 16-bit value it stands for.
      if (port.size() > 1 && port[0] == '-') {
        // For example, "-1" becomes 65535 and "-15536" becomes 50000. The converted text is what
        // m_strLoaded receives, so an untouched port is written back in this form.
        int value = DecimalPrefix(port);
        if (value < 0) value += 65536;
        port = std::to_string(static_cast<unsigned>(value));
      }
      // An answer with the port alone leaves the time-out empty, yet marked as read.
      if (fields.size() > 1) timeout = fields[1];
    }
  }
  LoadField(kPort, kPlaceholder, portRead, port, keep);
  LoadField(kTimeout, "", portRead, timeout, keep);

  const bool ipFailed = Connectivity(answer, EftPosId('R', t, '8'));
  LoadField(kIp, "", !ipFailed, answer, keep);
}

void cVer23Connection::OnWriteParameters() {
  // Terminal and check box are read once, so the check, the writes and the reload all work on the
  // same terminal and the same choice.
  const unsigned t = Terminal();
  const bool writeIp = IsDlgButtonChecked(IDC_FIND_IP) == 0;
  WrittenValues values;
  if (!TakeWrittenValues(writeIp, values)) return;
  const WriteOutcome outcome = WriteValues(t, writeIp, values);
  // Must come before the reload, which overwrites the m_strLoaded values that the report compares
  // with.
  ReportUnwritten(values, outcome);
  // The refused flags serve as the keep flags: what the device did not take stays in the edits as
  // typed, and the rest shows what the device now holds.
  LoadParameters(t, outcome.refused);
}

bool cVer23Connection::TakeWrittenValues(bool writeIp, WrittenValues& values) {
  // Every value is checked before anything is sent.
  return UpdateData(true, [&](ui::DataExchange& dx) {
    for (int field = 0; field < kWrittenFields; ++field) {
      ui::DDX_Text(dx, kWrittenEdits[field], values.texts[field], FieldLabel(field));
      DDV_WrittenField(dx, field, writeIp, values);
    }
  });
}

void cVer23Connection::DDV_WrittenField(ui::DataExchange& dx, int field, bool writeIp, WrittenValues& values) const {
  // What the technician typed goes out as the number or address it is; what
  // the device gave goes back as it came.
  std::string& text = values.texts[field];
  // Compared before the text is rewritten below. An unread field holding a new text counts as
  // typed, since m_strLoaded has the placeholder.
  const bool typed = text != m_strLoaded[field];
  switch (field) {
    case kTimeout:
      // The text itself stays as typed; the number goes to values.timeout, and ReportUnwritten
      // needs both.
      DDV_Timeout(dx, text, values.timeout);
      break;
    case kPort:
      if (typed) text = TypedPort(dx, text);
      break;
    case kIp:
      // With the box checked the address is not sent, so whatever stands there is not judged.
      if (typed && writeIp) text = TypedAddress(dx, text);
      break;
    default:
      // The URLs are checked even when unchanged, together with the three bytes sent in front of
      // them.
      DDV_FitsFrame(dx, text, kWritePrefixBytes);
  }
}

cVer23Connection::WriteOutcome cVer23Connection::WriteValues(unsigned t, bool writeIp,
                                                             const WrittenValues& values) const {
  // In the order of WrittenField. The three URLs have fixed ids and are common to all terminals;
  // port, address and time-out belong to terminal t.
  const std::string prefixes[kWrittenFields] = {"P02", "P03", "P04", EftPosId('P', t, '6'), EftPosId('P', t, '8'),
                                                EftPosId('P', t, '9')};
  WriteOutcome outcome;
  ui::WaitCursor wait;
  std::string answer;
  for (int field = 0; field < kTimeout; ++field) {
    if (field == kIp && !writeIp) continue;
    // Sending such a field would store the placeholder, for instance "---", as the device's
    // setting.
    if (!m_bRead[field] && values.texts[field] == m_strLoaded[field]) {
      outcome.notRead.push_back(FieldLabel(field));
      continue;
    }
    // A refusal does not end the loop: the remaining fields are still written, and each refused
    // one gets its own error box.
    outcome.refused[field] = Connectivity(answer, prefixes[field] + values.texts[field]);
    if (outcome.refused[field]) ShowError(kWriteError);
  }
  // At 0 the command is not sent and the field does not count as refused, so the reload replaces
  // its text.
  outcome.refused[kTimeout] =
      values.timeout != 0 && Connectivity(answer, prefixes[kTimeout] + std::to_string(values.timeout));
  if (outcome.refused[kTimeout]) ShowError(kWriteError);
  return outcome;
}

void cVer23Connection::ReportUnwritten(const WrittenValues& values, const WriteOutcome& outcome) const {
  ShowFieldList(kNotReadNotWritten, outcome.notRead);
  // A time-out of 0, or none, is never sent; the reload would show the
  // device's own as though what was typed had been lost.
  const std::string& timeout = values.texts[kTimeout];
  // With "100" loaded, a cleared edit is reported as "An empty Timeout" and a typed 0 as "Timeout
  // 0". If the device itself gave 0 and nothing was changed, no message appears.
  if (values.timeout == 0 && timeout != m_strLoaded[kTimeout]) {
    const std::string what =
        ui::Trimmed(timeout).empty() ? "An empty " + FieldLabel(kTimeout) : FieldLabel(kTimeout) + " 0";
    ui::AfxMessageBox(what + " is not written: the device keeps the one it has.");
  }
}

// This load keeps no field, so texts typed but not yet written are replaced, the URLs included.
void cVer23Connection::OnEftPosNumberChanged() { LoadParameters(Terminal()); }

void cVer23Connection::OnFindIpToggled() {
  GetDlgItem(IDC_EFTPOS_IP).SetReadOnly(IsDlgButtonChecked(IDC_FIND_IP) != 0);
}

// Fills the edit only; the device gets the URL with the next OK. If the settings give no host,
// their message is shown and the edit keeps its text.
void cVer23Connection::SetDefaultUrl(int editId, const char* path) {
  const FiscSettings settings;
  std::string host, message;
  if (!settings.TaxAuthorityHost(host, message)) {
    ui::AfxMessageBox(message, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return;
  }
  SetDlgItemText(editId, "http://" + host + path);
}

void cVer23Connection::OnSetDefaultTaxUrl() { SetDefaultUrl(IDC_TAX_SERVER_URL, "/eafdss/myweb/websend.php"); }
void cVer23Connection::OnSetDefaultAesKeyUrl() { SetDefaultUrl(IDC_AES_KEY_URL, "/eafdss/myweb/aeskey.php"); }
void cVer23Connection::OnSetDefaultEftPosKeyUrl() { SetDefaultUrl(IDC_EFTPOS_KEY_URL, "/eafdss/myweb/fhmmk.php"); }

void cVer23Connection::OnGetServerAesKey() {
  std::string answer;
  bool failed;
  {
    ui::WaitCursor wait;
    failed = Connectivity(answer, "P01Dummy");
  }
  ShowResult(failed);
  ui::WaitCursor wait;
  // Read whether or not the request succeeded, so the field shows the key the device reports now.
  // If this read fails, the earlier text stays.
  if (!Connectivity(answer, "R01")) SetDlgItemText(IDC_SERVER_AES_KEY, answer);
}

// Sets tid only when it returns true. Cancelling returns false without a message; an empty text
// gets an error first. The prompt itself refuses a text that would not fit beside the three prefix
// bytes.
bool cVer23Connection::AskTid(const std::string& start, std::string& tid) {
  cSetKeyDlg prompt(this);
  prompt.m_strTitle = "Set EFT-POS TID";
  prompt.m_strValue = start;
  prompt.m_nSentWith = kWritePrefixBytes;
  if (prompt.DoModal() != ui::IDOK) return false;
  if (prompt.m_strValue.empty()) {
    ShowError("TID format error !!!");
    return false;
  }
  tid = prompt.m_strValue;
  return true;
}

void cVer23Connection::OnGetEftPosMasterKey() {
  const unsigned t = Terminal();
  int timeout = 0;
  if (!TakeTimeout(timeout)) return;
  if (timeout == 0) timeout = kDefaultEftPosTimeout;
  std::string answer, start, tid;
  {
    ui::WaitCursor wait;
    // The digit 9 has two meanings: read with R it gives the text offered as the TID, written with
    // P it sets the time-out. A failed read merely opens the prompt empty.
    if (!Connectivity(answer, EftPosId('R', t, '9'))) start = answer;
  }
  // Nothing has been written up to here, so cancelling leaves the device unchanged.
  if (!AskTid(start, tid)) return;

  bool timeoutFailed, failed = true;
  {
    ui::WaitCursor wait;
    timeoutFailed = Connectivity(answer, EftPosId('P', t, '9') + std::to_string(timeout));
    // Sent only once the time-out has been taken; otherwise the initialization error below is
    // shown instead of a result.
    if (!timeoutFailed) failed = Connectivity(answer, EftPosId('P', t, '5') + tid);
  }
  if (timeoutFailed) {
    ShowError("Unsuccessful EFTPOS initialization!!!");
    return;
  }
  ShowResult(failed);
}

void cVer23Connection::OnCheckEftPosConnection() {
  const unsigned t = Terminal();
  int timeout = 0;
  if (!TakeTimeout(timeout)) return;
  if (timeout == 0) timeout = kDefaultEftPosTimeout;
  std::string answer, start, tid;
  bool timeoutFailed;
  {
    ui::WaitCursor wait;
    // Unlike in the key request, the time-out goes out before the prompt, so it stays set when the
    // prompt is cancelled.
    timeoutFailed = Connectivity(answer, EftPosId('P', t, '9') + std::to_string(timeout));
    if (!timeoutFailed && !Connectivity(answer, EftPosId('R', t, '9'))) start = answer;
  }
  // A check with a time-out or TID the device did not take would answer for
  // settings other than those the technician gave.
  if (timeoutFailed) {
    ShowError(kWriteError);
    return;
  }
  if (!AskTid(start, tid)) return;

  bool tidFailed, failed = true;
  {
    ui::WaitCursor wait;
    tidFailed = Connectivity(answer, EftPosId('P', t, '7') + tid);
    // Checking with the "find IP" box set reads digit 5, without it digit 7: "R05" or "R07" for
    // the first terminal. The TID has to be accepted first.
    if (!tidFailed) failed = Connectivity(answer, EftPosId('R', t, IsDlgButtonChecked(IDC_FIND_IP) != 0 ? '5' : '7'));
  }
  if (tidFailed) {
    ShowError(kWriteError);
    return;
  }
  if (failed) {
    ShowError("EFT-POS connection check error !!!");
    return;
  }
  // Shown before the next command, which reuses answer.
  SetDlgItemText(IDC_EFTPOS_CHECK_ANSWER, answer);
  // Going through LoadField also renews m_strLoaded, so the address counts as the device's own and
  // not as typed.
  if (!Connectivity(answer, EftPosId('R', t, '8'))) LoadField(kIp, "", true, answer, FieldFlags{});
}

void cVer23Connection::OnSetManufactureKey() {
  std::string info;
  const bool failed = SendDeviceCommand(info, "", CMD_GET_DEVICE_INFO);
  g_strResponse = info;

  // The key is chosen by the serial number's maker prefix.
  std::string offered = "???";
  if (!failed) {
    const std::vector<std::string> fields = SplitAnswerFields(info);
    if (!fields.empty() && fields[0].size() > 3) {
      static const char* const kPrefixes[] = {"KMT", "HNW", "TRZ"};
      // The position in the list is the number of the key in the settings: a serial number
      // starting with HNW asks for key 2.
      for (int number = 1; number <= 3; ++number) {
        if (fields[0].compare(0, 3, kPrefixes[number - 1]) != 0) continue;
        const FiscSettings settings;
        std::string message;
        if (!settings.MainAesKey(number, offered, message)) {
          // The prompt then opens empty, and confirming it empty writes nothing.
          offered.clear();
          ui::AfxMessageBox(message, ui::MB_OK | ui::MB_ICONEXCLAMATION);
        }
        break;
      }
    }
  }

  cSetKeyDlg prompt(this);
  prompt.m_strTitle = "Set main AES Key";
  prompt.m_strValue = offered;
  prompt.m_bHideText = true;
  // The prompt has its own copy by now and wipes it when destroyed, so this one need not last
  // while the dialog is open.
  WipeSecret(offered);
  if (prompt.DoModal() != ui::IDOK) return;

  // A reference, so that no further copy of the key needs wiping.
  const std::string& key = prompt.m_strValue;
  std::string answer;
  if (!key.empty()) {
    if (key.size() != kMainAesKeyLength) {
      ShowError("Key format error !!!");
    } else {
      std::string data = "P00" + key;
      const bool writeFailed = Connectivity(answer, data);
      // Wiped before the error box, which would otherwise keep the key in memory until it is
      // closed.
      WipeSecret(data);
      if (writeFailed) ShowError(kWriteError);
    }
  }
  // Reached after every OK, even with an empty or refused key, so the field follows the device and
  // not the prompt.
  if (!Connectivity(answer, "R00")) SetDlgItemText(IDC_MAIN_AES_KEY, answer);
}
