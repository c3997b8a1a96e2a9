#include "CSetTaxRates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "CSetPassw.h"
#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "FiscUrlSerialVatResources.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_url_serial_vat;

namespace {

constexpr double kDefaultRates[4] = {6.0, 13.0, 23.0, 36.0};
constexpr int kRateIds[4] = {IDC_VAT_RATE_A, IDC_VAT_RATE_B, IDC_VAT_RATE_C, IDC_VAT_RATE_D};

// A rate edit: a number as the framework reads it, and a finite one, since
// "nan" or "inf" would go to the device as they stand.
void DDX_Rate(ui::DataExchange& dx, int id, double& value) {
  double rate = value;
  ui::DDX_Text(dx, id, rate);
  if (dx.saving() && !std::isfinite(rate)) dx.Fail("Enter a number.");
  value = rate;
}

// "%2.2f", independent of the process locale.
std::string TwoDecimals(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

}  // namespace

CSetTaxRates::CSetTaxRates(ui::Dialog* parent) : ui::Dialog(FiscUrlSerialVatTemplate(IDD_SET_TAX_RATES), parent) {
  MapCommand(IDC_VAT_SET_DEFAULT, [this] { OnSetDefault(); });
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
}

void CSetTaxRates::DoDataExchange(ui::DataExchange& dx) {
  for (int group = 0; group < 4; ++group) DDX_Rate(dx, kRateIds[group], m_dRates[group]);
}

bool CSetTaxRates::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  {
    ui::WaitCursor wait;
    std::string answer;
    m_bRead = !SendDeviceCommand(answer, "", CMD_GET_VAT_RATES);
    if (m_bRead) {
      // A group the device gives no positive finite rate for keeps its value.
      const std::vector<std::string> fields = SplitAnswerFields(answer);
      for (size_t group = 0; group < 4 && group < fields.size(); ++group) {
        const double rate = DecimalNumberPrefix(fields[group]);
        if (rate > 0 && std::isfinite(rate)) m_dRates[group] = rate;
      }
    }
  }
  std::copy(std::begin(m_dRates), std::end(m_dRates), std::begin(m_dLoaded));
  UpdateData(false);
  if (!m_bRead) ui::AfxMessageBox("The VAT rates could not be read from the device: OK writes them only when you change them.");
  return true;
}

void CSetTaxRates::OnSetDefault() {
  for (int group = 0; group < 4; ++group) m_dRates[group] = kDefaultRates[group];
  UpdateData(false);
}

void CSetTaxRates::OnClickedOk() {
  // Rates the technician did not confirm are never written.
  if (!UpdateData(true)) return;
  if (!m_bRead && std::equal(std::begin(m_dRates), std::end(m_dRates), std::begin(m_dLoaded))) {
    EndDialog(ui::IDOK);
    return;
  }
  CSetPassw password(this);
  if (password.DoModal() != ui::IDOK) return;
  bool failed;
  {
    ui::WaitCursor wait;
    const std::string data = TwoDecimals(m_dRates[0]) + "," + TwoDecimals(m_dRates[1]) + "," +
                             TwoDecimals(m_dRates[2]) + "," + TwoDecimals(m_dRates[3]);
    failed = SendDeviceCommand(g_strResponse, data, CMD_SET_VAT_RATES);
  }
  if (failed) {
    ShowFieldList(kRefusedNotWritten, {"VAT rates"});
    return;
  }
  EndDialog(ui::IDOK);
}
