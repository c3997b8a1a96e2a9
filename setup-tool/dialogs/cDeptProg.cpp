#include "cDeptProg.h"

#include <string>
#include <string_view>

#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "FiscShared.h"
#include "ReportFlags.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources;

namespace {

constexpr char kNotRead[] = "---";

}  // namespace

cDeptProg::cDeptProg(ui::Dialog* parent) : ui::Dialog(FiscDepartmentDialogTemplate(), parent) {
  MapCommand(ui::IDOK, [this] { OnWriteDepartments(); });
}

bool cDeptProg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  for (int i = 0; i < kDepartmentRows; ++i) {
    m_nameEdit[i] = GetDlgItem(kDeptNameIds[i]);
    m_priceEdit[i] = GetDlgItem(kDeptPriceIds[i]);
    m_vatCombo[i] = GetDlgItem(kDeptVatIds[i]);
    m_unitCombo[i] = GetDlgItem(kDeptUnitIds[i]);
    m_maxPriceEdit[i] = GetDlgItem(kDeptMaxPriceIds[i]);
  }
  ui::WaitCursor wait;
  LoadDepartments();
  return true;
}

void cDeptProg::LoadDepartments() {
  if (!IsOpen()) return;
  for (int i = 0; i < kDepartmentRows; ++i) LoadRow(i);
  UpdateData(false);
}

void cDeptProg::LoadRow(int i) {
  m_nameEdit[i].SetWindowText(kNotRead);
  m_priceEdit[i].SetWindowText(kNotRead);
  m_nameEdit[i].SetReadOnly(true);
  m_priceEdit[i].SetReadOnly(true);
  m_vatCombo[i].SetCurSel(0);

  std::string answer;
  if (SendDeviceCommand(answer, "R" + std::to_string(i + 1), CMD_DEPARTMENT)) return;

  // Each field ends at its own separator; the name ends only at a line feed,
  // so it may hold commas. The row is filled up to the last field present.
  AnswerTokenizer tokens(answer);
  std::string_view field;
  for (int skip = 0; skip < 2; ++skip) {
    if (!tokens.Next(",", field)) return;
  }
  if (!tokens.Next("\n", field)) return;
  m_nameEdit[i].SetWindowText(field);
  if (!tokens.Next(",", field)) return;
  for (int k = 1; k <= 5; ++k) {
    if (static_cast<unsigned char>(field.front()) == 0xC0u + static_cast<unsigned>(k)) m_vatCombo[i].SetCurSel(k);
  }
  if (!tokens.Next(",", field)) return;
  m_priceEdit[i].SetWindowText(field);
  for (int skip = 0; skip < 2; ++skip) {
    if (!tokens.Next(",", field)) return;
  }
  for (auto& flag : m_rows[i].flags) {
    if (!tokens.Next(",", field)) return;
    flag = DecimalPrefix(field);
  }
  if (!tokens.Next(",", field)) return;
  const int32_t unit = DecimalPrefix(field);
  if (unit == 0) return;
  if (!tokens.Next(",", field)) return;
  if (!tokens.Next(",", field)) return;
  m_maxPriceEdit[i].SetWindowText(field);

  m_unitCombo[i].SetCurSel(unit - 1);
  m_nameEdit[i].SetReadOnly(false);
  m_priceEdit[i].SetReadOnly(false);
}

void cDeptProg::OnWriteDepartments() {
  UpdateData(true);
  ui::WaitCursor wait;
  std::string answer;
  if (QueryReportFlags(answer).dailyReportDue && ui::AfxMessageBox(kDailyReportNeeded, ui::MB_OKCANCEL) == ui::IDOK) {
    SendDeviceCommand(answer, "1", CMD_DAILY_REPORT);
  }
  for (int i = 0; i < kDepartmentRows; ++i) WriteRow(i);
  LoadDepartments();
}

void cDeptProg::WriteRow(int i) {
  const int vat = m_vatCombo[i].GetCurSel();
  if (vat < 1 || vat > 5) return;
  // Flags the device never gave would be written over its own: such a row
  // (not read, or its answer ended early) is left alone.
  const DepartmentRow& row = m_rows[i];
  if (!row.FlagsKnown()) return;

  const char letter = kVatGroupLetters[vat - 1];
  const std::string name = m_nameEdit[i].GetWindowText();
  const std::string price = m_priceEdit[i].GetWindowText();
  const std::string maxPrice = m_maxPriceEdit[i].GetWindowText();
  const double maxValue = DecimalNumberPrefix(maxPrice);
  const bool overMax = maxValue > 0.00001 && DecimalNumberPrefix(price) > maxValue;
  const unsigned flag4 = overMax ? 1u : static_cast<unsigned>(*row.flags[3]);
  const unsigned unit = static_cast<unsigned>(m_unitCombo[i].GetCurSel() + 1);

  // "P%u,%s\n%c%s,%u,%u%u%u%u,1,%s,0.00": flag 2, flag 3, flag 4 and the unit
  // stand one after another without separators.
  const auto number = [](int32_t value) { return std::to_string(static_cast<uint32_t>(value)); };
  std::string data = "P" + std::to_string(i + 1) + "," + name + "\n" + letter + price + "," + number(*row.flags[0]) +
                     "," + number(*row.flags[1]) + number(*row.flags[2]) + std::to_string(flag4) +
                     std::to_string(unit) + ",1," + maxPrice + ",0.00";

  std::string answer;
  SendDeviceCommand(answer, data, CMD_DEPARTMENT);
}
