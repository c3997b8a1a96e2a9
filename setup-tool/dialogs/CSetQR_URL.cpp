/*
 * Reads one numbered text parameter from the device when the dialog opens, lets the technician
 * edit it and writes it back on OK. The caller picks the parameter and the caption beforehand,
 * since opening already uses both. The outcome of that read is kept so that OK can tell an
 * untouched, unread URL from one to be sent.
 */
#include "CSetQR_URL.h"

#include <QWidget>
#include <string>
#include <string_view>

#include "DeviceAnswerFields.h"
#include "DeviceTextFields.h"
#include "FiscUrlSerialVatResources.h"
#include "SendDeviceCommand.h"
#include "ui/CodePage1253.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_url_serial_vat;

CSetQR_URL::CSetQR_URL(ui::Dialog* parent) : ui::Dialog(FiscUrlSerialVatTemplate(IDD_SET_QR_URL), parent) {
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
}

namespace {

// The URL of a read answer: all that follows the parameter number, since a
// URL may itself hold commas.
std::string UrlOf(std::string_view answer) {
  AnswerTokenizer tokens(answer);
  std::string_view number;
  if (!tokens.Next(",", number)) return {};
  const std::string_view rest = answer.substr(static_cast<size_t>(number.data() + number.size() - answer.data()));
  const size_t start = rest.find_first_not_of(',');
  return start == std::string_view::npos ? std::string() : std::string(rest.substr(start));
}

}  // namespace

void CSetQR_URL::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_URL, m_strUrl);
  DDV_FitsFrame(dx, m_strUrl, WritePrefix().size());
}

std::string CSetQR_URL::WritePrefix() const { return "P" + std::to_string(m_nParam) + ","; }

bool CSetQR_URL::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  Window()->setWindowTitle(ui::FromCp1253(m_strCaption));
  std::string answer;
  m_bRead = !SendDeviceCommand(answer, "R" + std::to_string(m_nParam), CMD_DEVICE_PARAMETER);
  m_strUrl = m_strLoaded = m_bRead ? UrlOf(answer) : std::string();
  UpdateData(false);
  if (!m_bRead) ui::AfxMessageBox("The URL could not be read from the device: OK writes it only when you type one.");
  return true;
}

void CSetQR_URL::OnClickedOk() {
  if (!UpdateData()) return;
  // A URL that was read is sent on OK even when unchanged; only an unread, untouched one skips the
  // write.
  if (!m_bRead && m_strUrl == m_strLoaded) {
    EndDialog(ui::IDOK);
    return;
  }
  bool failed;
  {
    ui::WaitCursor wait;
    std::string answer;
    failed = SendDeviceCommand(answer, WritePrefix() + m_strUrl, CMD_DEVICE_PARAMETER);
  }
  // The dialog stays open, so the typed URL can be sent again.
  if (failed) {
    ui::AfxMessageBox("Write parameter error !!!", ui::MB_OK | ui::MB_ICONERROR);
    return;
  }
  EndDialog(ui::IDOK);
}
