#include "cMiddleWareServersDlg.h"

#include "DeviceCommands.h"
#include "FiscMiddlewareResources.h"
#include "FiscSettings.h"
#include "FiscShared.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_middleware;

namespace {

// The edit of each device entry: entry 0 sits in the bottom row.
constexpr int kEntryEdit[4] = {IDC_MIDDLEWARE_ROW4, IDC_MIDDLEWARE_ROW1, IDC_MIDDLEWARE_ROW2, IDC_MIDDLEWARE_ROW3};

// A device entry counts as set when it holds this.
constexpr const char* kSetMark = "ACQ";

}  // namespace

cMiddleWareServersDlg::cMiddleWareServersDlg(ui::Dialog* parent)
    : ui::Dialog(FiscMiddlewareTemplate(IDD_MIDDLEWARE_SERVERS), parent) {
  MapCommand(ui::IDOK, [this] { OnWriteServers(); });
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

void cMiddleWareServersDlg::LoadServers() {
  SetDlgItemText(kEntryEdit[0], m_strDefaultA);
  SetDlgItemText(kEntryEdit[1], m_strDefaultA);
  SetDlgItemText(kEntryEdit[2], m_strDefaultB);
  SetDlgItemText(kEntryEdit[3], m_strDefaultB);
  SetDlgItemText(IDC_MIDDLEWARE_DEFAULT_NOTE, "Defult servers is used!");

  std::string answer;
  if (SendDeviceCommand(answer, "0", CMD_GET_MIDDLEWARE_SERVER)) return;
  if (answer.find(kSetMark) != std::string::npos) {
    SetDlgItemText(kEntryEdit[0], answer);
    SetDlgItemText(IDC_MIDDLEWARE_DEFAULT_NOTE, "");
  }
  for (int entry = 1; entry <= 3; ++entry) {
    if (!SendDeviceCommand(answer, std::to_string(entry), CMD_GET_MIDDLEWARE_SERVER) &&
        answer.find(kSetMark) != std::string::npos) {
      SetDlgItemText(kEntryEdit[entry], answer);
    }
  }
}

void cMiddleWareServersDlg::OnWriteServers() {
  std::string texts[4];
  bool anyEmpty = false;
  for (int entry = 0; entry < 4; ++entry) {
    texts[entry] = GetDlgItemText(kEntryEdit[entry]);
    anyEmpty = anyEmpty || texts[entry].empty();
  }
  // Without the configured defaults an empty row stands for a default that
  // is not known: writing it would clear the device's entry.
  if (!m_bDefaultsSet && anyEmpty) {
    ui::AfxMessageBox(m_strSettingsProblem + "\nNothing was written.", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return;
  }
  ui::WaitCursor wait;
  std::string answer;
  for (int entry = 0; entry < 4; ++entry) {
    SendDeviceCommand(answer, std::to_string(entry) + texts[entry], CMD_SET_MIDDLEWARE_SERVER);
  }
  LoadServers();
}
