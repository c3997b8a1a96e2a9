#include "CSetQR_URL.h"

#include <QWidget>
#include <string>

#include "DeviceAnswerFields.h"
#include "FiscShared.h"
#include "FiscUrlSerialVatResources.h"
#include "ui/CodePage1253.h"
#include "ui/DataExchange.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_url_serial_vat;

CSetQR_URL::CSetQR_URL(ui::Dialog* parent) : ui::Dialog(FiscUrlSerialVatTemplate(IDD_SET_QR_URL), parent) {
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
}

void CSetQR_URL::DoDataExchange(ui::DataExchange& dx) { ui::DDX_Text(dx, IDC_URL, m_strUrl); }

bool CSetQR_URL::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  Window()->setWindowTitle(ui::FromCp1253(m_strCaption));
  std::string answer;
  SendDeviceCommand(answer, "R" + std::to_string(m_nParam), CMD_DEVICE_PARAMETER);
  // A failed read answers with one field, so the edit stays empty.
  m_strUrl = AnswerField(answer, 1);
  UpdateData(false);
  return true;
}

void CSetQR_URL::OnClickedOk() {
  if (!UpdateData(true)) return;
  EndDialog(ui::IDOK);
  // A failed write is silent; the dialog closes either way.
  ui::WaitCursor wait;
  std::string answer;
  SendDeviceCommand(answer, "P" + std::to_string(m_nParam) + "," + m_strUrl, CMD_DEVICE_PARAMETER);
}
