/*
 * Fetches the header lines, VAT rates and serial number from the device while the dialog starts.
 * OnInitDialog stores the answers in the members, and its closing UpdateData(false) runs
 * DoDataExchange to put them into the controls. OK ends the dialog without reading the controls
 * back.
 */
#include "CFiscalCheck.h"

#include <vector>

#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "FiscFiscalizationResources.h"
#include "SendDeviceCommand.h"
#include "ui/DataExchange.h"

using namespace resources::fisc_fiscalization;

namespace {

constexpr int kLineIds[8] = {1033, 1034, 1035, 1036, 1037, 1038, 1039, IDC_CHECK_LINE_7};
constexpr int kRateIds[4] = {IDC_CHECK_RATE_1, IDC_CHECK_RATE_2, IDC_CHECK_RATE_3, IDC_CHECK_RATE_4};

}  // namespace

CFiscalCheck::CFiscalCheck(ui::Dialog* parent)
    : ui::Dialog(FiscFiscalizationTemplate(IDD_FISCAL_CHECK), parent) {
  MapCommand(ui::IDOK, [this] { OnAccept(); });
}

void CFiscalCheck::DoDataExchange(ui::DataExchange& dx) {
  for (int n = 0; n < 8; ++n) ui::DDX_Text(dx, kLineIds[n], m_strLine[n]);
  for (int i = 0; i < 4; ++i) ui::DDX_Text(dx, kRateIds[i], m_strRate[i]);
  ui::DDX_Text(dx, IDC_CHECK_SERIAL, m_strSerial);
}

bool CFiscalCheck::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  for (int n = 0; n < 8; ++n) SendDeviceCommand(m_strLine[n], "I" + std::to_string(n), CMD_HEADER_LINE);

  std::string answer;
  SendDeviceCommand(answer, "", CMD_GET_VAT_RATES);
  const std::vector<std::string> rates = SplitAnswerFields(answer);
  // Bounded by both counts: if three fields come back, the fourth rate keeps its empty text. A
  // field whose number is below zero is shown as asterisks.
  for (size_t i = 0; i < 4 && i < rates.size(); ++i)
    m_strRate[i] = DecimalNumberPrefix(rates[i]) < 0 ? "**.**" : rates[i];

  // True means failure, so the serial number is taken from a successful answer only.
  if (!SendDeviceCommand(answer, "", CMD_GET_DEVICE_INFO)) {
    const std::vector<std::string> info = SplitAnswerFields(answer);
    if (!info.empty()) m_strSerial = info[0];
  }
  UpdateData(false);
  return true;
}

void CFiscalCheck::OnAccept() { EndDialog(ui::IDOK); }
