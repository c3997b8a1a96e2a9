#include "CSetPassw.h"

#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "FiscMainResources.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "ui/DataExchange.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_main;

CSetPassw::CSetPassw(ui::Dialog* parent) : ui::Dialog(FiscMainDialogTemplate(IDD_SET_PASSW), parent) {
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
}

void CSetPassw::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_PASSWORD, m_strPassword);
  DDV_FitsFrame(dx, m_strPassword, 0);
}

void CSetPassw::OnClickedOk() {
  // A refused text sends nothing, not the password held before.
  if (!UpdateData()) return;
  bool failed;
  {
    ui::WaitCursor wait;
    // The device alone judges the password.
    failed = SendDeviceCommand(g_strResponse, m_strPassword, CMD_SERVICE_PASSWORD);
  }
  if (!failed) EndDialog(ui::IDOK);
}
