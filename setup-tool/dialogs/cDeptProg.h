#pragma once
// The device's 24 departments as a grid: name, price, VAT group, unit and
// maximum price. Read when the dialog opens; OK writes every row that has a
// VAT group and reads all rows again.
#include <array>
#include <cstdint>
#include <optional>

#include "FiscDepartmentResources.h"
#include "ui/Control.h"
#include "ui/Dialog.h"

// What a row carries that its controls do not show: the device's four flags
// (answer fields 8 to 11), without a value until a read delivered them.
struct DepartmentRow {
  std::array<std::optional<int32_t>, 4> flags;
  bool FlagsKnown() const { return flags[0] && flags[1] && flags[2] && flags[3]; }
};

class cDeptProg : public ui::Dialog {
 public:
  explicit cDeptProg(ui::Dialog* parent = nullptr);

  // Reads departments 1 to 24 into the rows.
  void LoadDepartments();

 protected:
  bool OnInitDialog() override;

 private:
  void OnWriteDepartments();
  void LoadRow(int index);
  void WriteRow(int index);

  std::array<ui::Control, resources::kDepartmentRows> m_nameEdit, m_priceEdit, m_vatCombo, m_unitCombo, m_maxPriceEdit;
  std::array<DepartmentRow, resources::kDepartmentRows> m_rows;
};
