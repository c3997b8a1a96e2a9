#include "CSetheaderFooter.h"

#include <string>
#include <vector>

#include "CSetPassw.h"
#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "FiscHeaderResources.h"
#include "ReportFlags.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_header;

namespace {

// A line as the technician sees it, top to bottom.
std::string LineName(int line) {
  if (line == CSetheaderFooter::kVatLine) return "VAT Number";
  if (line >= 8) return "Advertisement line " + std::to_string(line - 7);
  return "Header line " + std::to_string(line < CSetheaderFooter::kVatLine ? line + 1 : line);
}

// The line number and the bold mark go before the text.
constexpr size_t kLinePrefixBytes = 2;

bool IsVatNumber(const std::string& text) {
  if (text.size() != 9) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  return true;
}

}  // namespace

CSetheaderFooter::CSetheaderFooter(ui::Dialog* parent) : ui::Dialog(FiscHeaderTemplate(IDD_HEADER_FOOTER), parent) {
  for (int i = 0; i < 10; ++i) {
    m_strLine[i] = g_messageTexts[MSG_ERROR];
    m_strLastLine[i] = g_messageTexts[MSG_ERROR];
  }
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
  MapCommand(IDC_ADVERT_ONLY, [this] { OnAdvertOnly(); });
}

void CSetheaderFooter::DoDataExchange(ui::DataExchange& dx) {
  // In advertisement-only mode the header lines are not written: neither taken
  // nor checked, and their edits keep what was typed. The VAT number is
  // checked in every mode.
  const bool advertOnly = dx.saving() ? IsDlgButtonChecked(IDC_ADVERT_ONLY) != 0 : m_nAdvertOnly != 0;
  for (int n = 0; n < 10; ++n) {
    if (advertOnly && n < 8 && n != kVatLine) continue;
    const int index = kHeaderLineOrder[n];
    ui::DDX_Text(dx, IDC_LINE_EDIT_FIRST + index, m_strLine[index], LineName(n));
    // Refused rather than cut by the edit, so that nothing typed is lost unseen.
    DDV_FitsFrame(dx, m_strLine[index], kLinePrefixBytes);
  }
  for (int n = 0; n < 10; ++n) ui::DDX_Check(dx, IDC_BOLD_FIRST + n, m_nBold[n]);
  ui::DDX_Check(dx, IDC_ADVERT_ONLY, m_nAdvertOnly);
}

bool CSetheaderFooter::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const int unread = ReadLines();
  UpdateData(false);
  if (unread >= 0) {
    ui::AfxMessageBox("The header could not be read from the device from " + LineName(unread) +
                      " on: the lines not read show \"" + g_messageTexts[MSG_ERROR] +
                      "\" and are written only when you type them.");
  }
  return true;
}

int CSetheaderFooter::ReadLines() {
  ui::WaitCursor wait;
  std::string answer;
  for (int n = 0; n < 10; ++n) {
    if (SendDeviceCommand(answer, "I" + std::to_string(n), CMD_HEADER_LINE)) return n;
    const int index = kHeaderLineOrder[n];
    m_bKnown[n] = true;
    const bool bold = !answer.empty() && answer[0] == '#';
    m_nBold[n] = m_nLastBold[n] = bold ? 1 : 0;
    m_strLine[index] = m_strLastLine[index] = bold ? answer.substr(1) : answer;
  }
  return -1;
}

bool CSetheaderFooter::LineChanged(int line) const {
  const int index = kHeaderLineOrder[line];
  if (m_strLine[index] != m_strLastLine[index]) return true;
  // The placeholder of a line not read would go out as its text.
  return m_bKnown[line] && m_nBold[line] != m_nLastBold[line];
}

bool CSetheaderFooter::OnlyBoldOfUnreadLine(int line) const {
  const int index = kHeaderLineOrder[line];
  return !m_bKnown[line] && m_strLine[index] == m_strLastLine[index] && m_nBold[line] != m_nLastBold[line];
}

bool CSetheaderFooter::HeaderLinesChanged() const {
  for (int n = 0; n < 8; ++n)
    if (LineChanged(n)) return true;
  return false;
}

bool CSetheaderFooter::AdvertLinesChanged() const { return LineChanged(8) || LineChanged(9); }

void CSetheaderFooter::OnAdvertOnly() {
  (void)UpdateData();  // the box itself decides, not the flag a refused line leaves untaken; OK takes all again
  const bool advertOnly = IsDlgButtonChecked(IDC_ADVERT_ONLY) != 0;
  for (int n = 0; n < 8; ++n) GetDlgItem(IDC_LINE_EDIT_FIRST + kHeaderLineOrder[n]).SetReadOnly(advertOnly);
}

int CSetheaderFooter::FirstWrittenLine() const { return m_nAdvertOnly != 0 ? 8 : 0; }

void CSetheaderFooter::OnClickedOk() {
  if (!TakeTypedLines()) return;
  const bool headerChanged = m_nAdvertOnly == 0 && HeaderLinesChanged();
  if (headerChanged) {
    CSetPassw password(this);
    if (password.DoModal() != ui::IDOK) return;
  }
  const bool advertChanged = AdvertLinesChanged();
  WriteOutcome outcome;
  {
    ui::WaitCursor wait;
    if ((headerChanged || advertChanged) && !RunDueDailyReport()) return;
    outcome = WriteChangedLines();
    if (headerChanged) ConfirmHeader(outcome);
  }
  ReportAndClose(outcome);
}

bool CSetheaderFooter::TakeTypedLines() {
  if (!UpdateData()) return false;
  if (!IsVatNumber(m_strLine[kHeaderLineOrder[kVatLine]])) {
    ui::AfxMessageBox("Only 9 digits number for VAT number!!!", ui::MB_OK);
    return false;
  }
  // The device reads a leading "#" as the bold mark, so a plain line that
  // starts with one would be printed bold without it.
  for (int n = FirstWrittenLine(); n < 10; ++n) {
    if (!LineChanged(n) || m_nBold[n] != 0 || !m_strLine[kHeaderLineOrder[n]].starts_with('#')) continue;
    GetDlgItem(IDC_LINE_EDIT_FIRST + kHeaderLineOrder[n]).SetFocus();
    ui::AfxMessageBox(LineName(n) +
                      ": a line that is not bold cannot start with \"#\": tick Bold, or start it otherwise.");
    return false;
  }
  return true;
}

bool CSetheaderFooter::RunDueDailyReport() {
  if (!QueryReportFlags(g_strResponse).dailyReportDue) return true;
  if (ui::AfxMessageBox(kDailyReportNeeded, ui::MB_OKCANCEL) == ui::IDCANCEL) return false;
  SendDeviceCommand(g_strResponse, "1", CMD_DAILY_REPORT);
  return true;
}

CSetheaderFooter::WriteOutcome CSetheaderFooter::WriteChangedLines() {
  WriteOutcome outcome;
  for (int n = FirstWrittenLine(); n < 10; ++n) {
    if (!LineChanged(n)) continue;
    const int index = kHeaderLineOrder[n];
    if (m_strLine[index].empty()) m_strLine[index].assign(1, ' ');
    const std::string data = std::to_string(n) + (m_nBold[n] != 0 ? "#" : "") + m_strLine[index];
    if (SendDeviceCommand(g_strResponse, data, CMD_HEADER_LINE)) {
      outcome.failedLine = n;
      break;
    }
    if (n < 8) outcome.written.push_back({n, m_strLastLine[index], m_nLastBold[n], m_bKnown[n]});
    m_strLastLine[index] = m_strLine[index];
    m_nLastBold[n] = m_nBold[n];
    m_bKnown[n] = true;
  }
  return outcome;
}

void CSetheaderFooter::ConfirmHeader(WriteOutcome& outcome) {
  // The lines written before a failure are confirmed all the same.
  outcome.confirmFailed = SendDeviceCommand(g_strResponse, "", CMD_HEADER_CONFIRM);
  if (!outcome.confirmFailed) return;
  for (const RememberedLine& line : outcome.written) {
    m_strLastLine[kHeaderLineOrder[line.number]] = line.text;
    m_nLastBold[line.number] = line.bold;
    m_bKnown[line.number] = line.known;
  }
}

void CSetheaderFooter::ReportAndClose(const WriteOutcome& outcome) {
  std::vector<std::string> notRead;
  for (int n = FirstWrittenLine(); n < 10; ++n)
    if (OnlyBoldOfUnreadLine(n)) notRead.push_back(LineName(n));
  ShowFieldList(kNotReadNotWritten, notRead);
  if (outcome.failedLine < 0 && !outcome.confirmFailed) {
    EndDialog(ui::IDOK);
    return;
  }
  // The dialog stays open with the lines not written still changed, so that
  // OK writes them.
  UpdateData(false);
  if (outcome.failedLine >= 0) {
    ui::AfxMessageBox(std::string(kRefusedNotWritten) + LineName(outcome.failedLine) +
                      ". The changed lines after it were not sent either.");
  }
  if (outcome.confirmFailed) ShowFieldList(kRefusedNotWritten, {"Header confirmation"});
}
