#include "cDeptProg.h"

#include <string>
#include <string_view>
#include <vector>

#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "ReportFlags.h"
#include "SendDeviceCommand.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/TypedText.h"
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

void cDeptProg::LoadDepartments() { LoadDepartments({}); }

void cDeptProg::LoadDepartments(const std::array<bool, kDepartmentRows>& keep) {
  if (!IsOpen()) return;
  for (int i = 0; i < kDepartmentRows; ++i) {
    if (keep[i]) continue;
    LoadRow(i);
    // What the row shows, however far its read went.
    m_rows[i].loadedVat = m_vatCombo[i].GetCurSel();
    m_rows[i].loadedUnit = m_unitCombo[i].GetCurSel();
    m_rows[i].loadedMaxPrice = m_maxPriceEdit[i].GetWindowText();
  }
  UpdateData(false);
}

void cDeptProg::LoadRow(int i) {
  DepartmentRow& row = m_rows[i];
  row.complete = false;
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
  for (auto& flag : row.flags) {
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
  row.complete = true;
}

bool cDeptProg::RowChanged(int i) const {
  const DepartmentRow& row = m_rows[i];
  return m_vatCombo[i].GetCurSel() != row.loadedVat || m_unitCombo[i].GetCurSel() != row.loadedUnit ||
         m_maxPriceEdit[i].GetWindowText() != row.loadedMaxPrice;
}

void cDeptProg::OnWriteDepartments() {
  // The texts of every row that is written go out as typed, so each is
  // checked before anything is sent; the device's own go back as they came.
  std::array<std::string, kDepartmentRows> names, prices, maxPrices;
  std::array<bool, kDepartmentRows> tooLong{}, typed{};
  const bool taken = UpdateData(true, [&](ui::DataExchange& dx) {
    for (int i = 0; i < kDepartmentRows; ++i) {
      const int vat = m_vatCombo[i].GetCurSel();
      if (vat < 1 || vat > 5 || !m_rows[i].complete) continue;
      const std::string n = std::to_string(i + 1);
      // The name ends at a line feed, which DDX_Text refuses in typed text;
      // the prices end at commas.
      ui::DDX_Text(dx, kDeptNameIds[i], names[i], "Name of department " + n);
      std::vector<RecordField> fields = {{kDeptNameIds[i], dx.FieldName(), &names[i], dx.TextTyped()}};
      ui::DDX_Text(dx, kDeptPriceIds[i], prices[i], "Price of department " + n);
      fields.push_back({kDeptPriceIds[i], dx.FieldName(), &prices[i], dx.TextTyped()});
      ui::DecimalCommaToPoint(prices[i]);
      DDV_DeviceField(dx, prices[i], ",");
      ui::DDX_Text(dx, kDeptMaxPriceIds[i], maxPrices[i], "Max price of department " + n);
      fields.push_back({kDeptMaxPriceIds[i], dx.FieldName(), &maxPrices[i], dx.TextTyped()});
      ui::DecimalCommaToPoint(maxPrices[i]);
      DDV_DeviceField(dx, maxPrices[i], ",");
      // The three texts share one frame with the rest of the record, which is
      // counted as it goes: flag 4 goes as 1 for a price above the maximum. The
      // room named for a field holds flag 4 as the device gave it, the longer.
      const size_t texts = names[i].size() + prices[i].size() + maxPrices[i].size();
      tooLong[i] = !DDV_RecordFits(dx, Record(i, names[i], prices[i], maxPrices[i]).size() - texts, fields,
                                   Record(i, "", "", "").size());
      for (const RecordField& field : fields) typed[i] = typed[i] || field.typed;
    }
  });
  if (!taken) return;

  std::vector<std::string> notRead, unsendable, refused;
  std::array<bool, kDepartmentRows> keep{};
  {
    ui::WaitCursor wait;
    std::string answer;
    if (QueryReportFlags(answer).dailyReportDue &&
        ui::AfxMessageBox(kDailyReportNeeded, ui::MB_OKCANCEL) == ui::IDOK) {
      SendDeviceCommand(answer, "1", CMD_DAILY_REPORT);
    }
    for (int i = 0; i < kDepartmentRows; ++i) {
      const int vat = m_vatCombo[i].GetCurSel();
      if (vat < 1 || vat > 5) continue;
      const std::string department = "department " + std::to_string(i + 1);
      if (!m_rows[i].complete) {
        if (RowChanged(i)) notRead.push_back(department);
        continue;
      }
      if (tooLong[i]) {
        unsendable.push_back(department);
        // What the technician changed stays, to go out once the device's text is shortened.
        keep[i] = typed[i] || RowChanged(i);
        continue;
      }
      keep[i] = SendDeviceCommand(answer, Record(i, names[i], prices[i], maxPrices[i]), CMD_DEPARTMENT);
      if (keep[i]) refused.push_back(department);
    }
    LoadDepartments(keep);
  }
  ShowFieldList(kNotReadNotWritten, notRead);
  ShowFieldList(kTooLongNotWritten, unsendable);
  ShowFieldList(kRefusedNotWritten, refused);
}

std::string cDeptProg::Record(int i, const std::string& name, const std::string& price,
                              const std::string& maxPrice) const {
  const DepartmentRow& row = m_rows[i];
  const char letter = kVatGroupLetters[m_vatCombo[i].GetCurSel() - 1];
  const double maxValue = DecimalNumberPrefix(maxPrice);
  const bool overMax = maxValue > 0.00001 && DecimalNumberPrefix(price) > maxValue;
  const unsigned flag4 = overMax ? 1u : static_cast<unsigned>(*row.flags[3]);
  const unsigned unit = static_cast<unsigned>(m_unitCombo[i].GetCurSel() + 1);

  // "P%u,%s\n%c%s,%u,%u%u%u%u,1,%s,0.00": flag 2, flag 3, flag 4 and the unit
  // stand one after another without separators.
  const auto number = [](int32_t value) { return std::to_string(static_cast<uint32_t>(value)); };
  return "P" + std::to_string(i + 1) + "," + name + "\n" + letter + price + "," + number(*row.flags[0]) + "," +
         number(*row.flags[1]) + number(*row.flags[2]) + std::to_string(flag4) + std::to_string(unit) + ",1," +
         maxPrice + ",0.00";
}
