#include "CSetTaxRates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "CSetPassw.h"
#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "DeviceFrame.h"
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
// The labels of the groups are the Greek capitals Alpha to Delta.
constexpr char kGroupLetterA = '\xC1';

// Two decimals of the largest rate that leaves room for the other three in
// one request frame.
constexpr size_t kMaxRateChars = (DeviceFrame::kMaxRequestData - 3) / 4;

// "%2.2f", independent of the process locale.
std::string TwoDecimals(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// A rate edit: a number as the framework reads it, finite ("nan" or "inf"
// would go to the device as they stand), not negative, and short enough to
// be sent.
void DDX_Rate(ui::DataExchange& dx, int id, int group, double& value) {
  double rate = value;
  const std::string name = std::string("VAT group ") + static_cast<char>(kGroupLetterA + group);
  ui::DDX_Text(dx, id, rate, name);
  if (dx.saving()) {
    if (!std::isfinite(rate)) dx.Fail(name + ": enter a number.");
    if (rate < 0) dx.Fail(name + ": enter a rate of 0 or more.");
    if (TwoDecimals(rate).size() > kMaxRateChars) dx.Fail(name + ": the rate is too large to send.");
    // -0 would go out as "-0.00".
    if (rate == 0) rate = 0.0;
  }
  value = rate;
}

// "group Α, group Β" for the groups whose flag is false.
std::string GroupList(const bool (&given)[4]) {
  std::string list;
  for (int group = 0; group < 4; ++group) {
    if (given[group]) continue;
    list += std::string(list.empty() ? "" : ", ") + "group " + static_cast<char>(kGroupLetterA + group);
  }
  return list;
}

}  // namespace

CSetTaxRates::CSetTaxRates(ui::Dialog* parent) : ui::Dialog(FiscUrlSerialVatTemplate(IDD_SET_TAX_RATES), parent) {
  MapCommand(IDC_VAT_SET_DEFAULT, [this] { OnSetDefault(); });
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
}

void CSetTaxRates::DoDataExchange(ui::DataExchange& dx) {
  for (int group = 0; group < 4; ++group) DDX_Rate(dx, kRateIds[group], group, m_dRates[group]);
}

bool CSetTaxRates::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  bool answered;
  {
    ui::WaitCursor wait;
    std::string answer;
    answered = !SendDeviceCommand(answer, "", CMD_GET_VAT_RATES);
    if (answered) {
      // A group the device gives no finite rate of 0 or more for keeps its value.
      const std::vector<std::string> fields = SplitAnswerFields(answer);
      for (size_t group = 0; group < 4 && group < fields.size(); ++group) {
        const std::optional<double> rate = NumberPrefix(fields[group]);
        if (!rate || !std::isfinite(*rate) || *rate < 0) continue;
        m_dRates[group] = *rate == 0 ? 0.0 : *rate;
        m_bRead[group] = true;
      }
    }
  }
  std::copy(std::begin(m_dRates), std::end(m_dRates), std::begin(m_dLoaded));
  UpdateData(false);
  if (!answered) {
    ui::AfxMessageBox(
        "The VAT rates could not be read from the device: OK writes them only once you have typed all four.");
  } else if (const std::string missing = GroupList(m_bRead); !missing.empty()) {
    ui::AfxMessageBox("The device gave no VAT rate for " + missing +
                      ": OK writes the four rates together, so only once you have typed these.");
  }
  return true;
}

void CSetTaxRates::OnSetDefault() {
  for (int group = 0; group < 4; ++group) m_dRates[group] = kDefaultRates[group];
  m_bDefaultSet = true;
  UpdateData(false);
}

bool CSetTaxRates::RateChanged(int group) const {
  return m_bDefaultSet || m_dRates[group] != m_dLoaded[group] || GetDlgItem(kRateIds[group]).GetModify();
}

void CSetTaxRates::OnClickedOk() {
  if (!UpdateData()) return;
  // Rates neither read nor set would go out as the values the dialog started
  // with, which the device never held.
  bool given[4], anyChanged = false;
  for (int group = 0; group < 4; ++group) {
    const bool changed = RateChanged(group);
    given[group] = m_bRead[group] || changed;
    anyChanged = anyChanged || changed;
  }
  if (const std::string missing = GroupList(given); !missing.empty()) {
    // Nothing typed: nothing to write, as the notice at opening said.
    if (!anyChanged) {
      EndDialog(ui::IDOK);
      return;
    }
    ui::AfxMessageBox("Not written: the four VAT rates go out together, and these were neither read from the device "
                      "nor typed: " + missing + ".");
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
