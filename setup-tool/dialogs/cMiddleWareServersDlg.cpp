#include "cMiddleWareServersDlg.h"

#include <algorithm>
#include <vector>

#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "FiscMiddlewareResources.h"
#include "FiscSettings.h"
#include "SendDeviceCommand.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_middleware;

namespace {

// The edit of each device entry: entry 0 sits in the bottom row.
constexpr int kEntryEdit[4] = {IDC_MIDDLEWARE_ROW4, IDC_MIDDLEWARE_ROW1, IDC_MIDDLEWARE_ROW2, IDC_MIDDLEWARE_ROW3};

// A device entry counts as set when it holds this.
constexpr const char* kSetMark = "ACQ";

// The row of an entry as the technician sees it; entry 0 is the bottom row.
std::string RowName(int entry) { return "Row " + std::to_string(entry == 0 ? 4 : entry); }

}  // namespace

cMiddleWareServersDlg::cMiddleWareServersDlg(ui::Dialog* parent)
    : ui::Dialog(FiscMiddlewareTemplate(IDD_MIDDLEWARE_SERVERS), parent) {
  MapCommand(ui::IDOK, [this] { OnWriteServers(); });
}

void cMiddleWareServersDlg::DoDataExchange(ui::DataExchange& dx) {
  for (int entry = 0; entry < 4; ++entry) {
    ui::DDX_Text(dx, kEntryEdit[entry], m_strEntry[entry], RowName(entry));
    // The entry number goes before the text.
    DDV_FitsFrame(dx, m_strEntry[entry], 1);
  }
}

bool cMiddleWareServersDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  {
    const FiscSettings settings;
    m_bDefaultsSet = settings.DefaultMiddlewareServers(m_strDefaultA, m_strDefaultB, m_strSettingsProblem);
  }
  {
    ui::WaitCursor wait;
    LoadServers();
  }
  if (!m_bDefaultsSet) ui::AfxMessageBox(m_strSettingsProblem, ui::MB_OK | ui::MB_ICONEXCLAMATION);
  return true;
}

void cMiddleWareServersDlg::LoadServers() { LoadServers({}); }

void cMiddleWareServersDlg::LoadServers(const std::array<bool, 4>& keep) {
  const std::string typed[4] = {m_strEntry[0], m_strEntry[1], m_strEntry[2], m_strEntry[3]};
  const bool read[4] = {m_bRead[0], m_bRead[1], m_bRead[2], m_bRead[3]};
  for (int entry = 0; entry < 4; ++entry) {
    m_strEntry[entry] = entry < 2 ? m_strDefaultA : m_strDefaultB;
    m_bRead[entry] = false;
  }
  SetDlgItemText(IDC_MIDDLEWARE_DEFAULT_NOTE, "Defult servers is used!");

  std::string answer;
  // Without entry 0 the others are not read either.
  for (int entry = 0; entry < 4; ++entry) {
    if (SendDeviceCommand(answer, std::to_string(entry), CMD_GET_MIDDLEWARE_SERVER)) {
      if (entry == 0) break;
      continue;
    }
    m_bRead[entry] = true;
    if (answer.find(kSetMark) == std::string::npos) continue;
    m_strEntry[entry] = answer;
    if (entry == 0) SetDlgItemText(IDC_MIDDLEWARE_DEFAULT_NOTE, "");
  }
  for (int entry = 0; entry < 4; ++entry) {
    if (keep[entry]) {
      m_strEntry[entry] = typed[entry];
      m_bRead[entry] = read[entry];
    } else {
      m_strLoaded[entry] = m_strEntry[entry];
    }
  }
  UpdateData(false);
}

void cMiddleWareServersDlg::OnWriteServers() {
  if (!UpdateData()) return;
  // Without the configured defaults an empty row stands for a default that
  // is not known: writing it would clear the device's entry.
  bool anyEmpty = false;
  for (const std::string& text : m_strEntry) anyEmpty = anyEmpty || text.empty();
  if (!m_bDefaultsSet && anyEmpty) {
    ui::AfxMessageBox(m_strSettingsProblem + "\nNothing was written.", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return;
  }
  std::vector<std::string> notRead, refused;
  std::array<bool, 4> keep{};
  {
    ui::WaitCursor wait;
    std::string answer;
    for (int entry = 0; entry < 4; ++entry) {
      if (!m_bRead[entry] && m_strEntry[entry] == m_strLoaded[entry]) {
        notRead.push_back(RowName(entry));
        continue;
      }
      keep[entry] = SendDeviceCommand(answer, std::to_string(entry) + m_strEntry[entry], CMD_SET_MIDDLEWARE_SERVER);
      if (keep[entry]) refused.push_back(RowName(entry));
    }
    LoadServers(keep);
  }
  // Top to bottom, as the technician sees the rows.
  std::sort(notRead.begin(), notRead.end());
  std::sort(refused.begin(), refused.end());
  ShowFieldList(kNotReadNotWritten, notRead);
  ShowFieldList(kRefusedNotWritten, refused);
}
