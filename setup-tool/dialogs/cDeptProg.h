#pragma once
// The device's 24 departments as a grid: name, price, VAT group, unit and
// maximum price. Read when the dialog opens; OK writes every row that has a
// VAT group and reads all rows again.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "FiscDepartmentResources.h"
#include "ui/Control.h"
#include "ui/Dialog.h"

// What a row carries that its controls do not show: the device's four flags
// (answer fields 8 to 11), without a value until a read delivered them; and
// what the last load showed. A row is written only when that load read it
// whole: otherwise the device's maximum price, unit or flags are not known.
struct DepartmentRow {
  std::array<std::optional<int32_t>, 4> flags;
  bool complete = false;
  int loadedVat = 0, loadedUnit = -1;
  std::string loadedMaxPrice;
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
  // The load, leaving the rows in keep (writes the device refused, changed
  // rows too long to send) as the technician typed them, unread.
  void LoadDepartments(const std::array<bool, resources::kDepartmentRows>& keep);
  void LoadRow(int index);
  // The row's write record with the texts as checked.
  std::string Record(int index, const std::string& name, const std::string& price, const std::string& maxPrice) const;
  // The technician changed what the last load showed in the row.
  bool RowChanged(int index) const;

  std::array<ui::Control, resources::kDepartmentRows> m_nameEdit, m_priceEdit, m_vatCombo, m_unitCombo, m_maxPriceEdit;
  std::array<DepartmentRow, resources::kDepartmentRows> m_rows;
};
