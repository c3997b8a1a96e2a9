#include "CSetTaxRates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "CSetPassw.h"
#include "DeviceCommands.h"
#include "FiscShared.h"
#include "FiscUrlSerialVatResources.h"
#include "ui/DataExchange.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_url_serial_vat;

namespace {

constexpr double kDefaultRates[4] = {6.0, 13.0, 23.0, 36.0};
constexpr int kRateIds[4] = {IDC_VAT_RATE_A, IDC_VAT_RATE_B, IDC_VAT_RATE_C, IDC_VAT_RATE_D};

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number at the start of text, as atof reads it in the C locale; 0.0
// when the text does not start with a finite number.
double NumberPrefix(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end == text.data() || ec != std::errc() || !std::isfinite(value)) return 0.0;
  return negative ? -value : value;
}

// A rate edit: on saving the whole text must be a finite number.
void DDX_Rate(ui::DataExchange& dx, int id, double& value) {
  if (!dx.saving()) {
    ui::DDX_Text(dx, id, value);
    return;
  }
  dx.PrepareControl(id);
  const std::string typed = dx.dialog().GetDlgItemText(id);
  std::string_view text = typed;
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) {
    dx.Fail("Enter a number.");
  }
  value = parsed;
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
    if (!SendDeviceCommand(answer, "", CMD_GET_VAT_RATES)) {
      // Fields at commas, runs of commas as one; a group the device gives
      // no positive rate for keeps its value.
      size_t at = 0;
      for (int group = 0; group < 4; ++group) {
        at = answer.find_first_not_of(',', at);
        if (at == std::string::npos) break;
        const size_t end = std::min(answer.find(',', at), answer.size());
        const double rate = NumberPrefix(std::string_view(answer).substr(at, end - at));
        if (rate > 0) m_dRates[group] = rate;
        at = end;
      }
    }
  }
  UpdateData(false);
  return true;
}

void CSetTaxRates::OnSetDefault() {
  for (int group = 0; group < 4; ++group) m_dRates[group] = kDefaultRates[group];
  UpdateData(false);
}

void CSetTaxRates::OnClickedOk() {
  // Rates the technician did not confirm are never written.
  if (!UpdateData(true)) return;
  CSetPassw password(this);
  if (password.DoModal() != ui::IDOK) return;
  {
    ui::WaitCursor wait;
    const std::string data = TwoDecimals(m_dRates[0]) + "," + TwoDecimals(m_dRates[1]) + "," +
                             TwoDecimals(m_dRates[2]) + "," + TwoDecimals(m_dRates[3]);
    SendDeviceCommand(g_strResponse, data, CMD_SET_VAT_RATES);
  }
  EndDialog(ui::IDOK);
}
