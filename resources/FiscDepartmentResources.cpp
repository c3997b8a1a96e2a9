/*
 * Builds the department table dialog in code, since its rows differ only in number, ids and
 * height. The row count sets the dialog's height and the place of the buttons, and the finished
 * template is built once and shared.
 */
#include "FiscDepartmentResources.h"

#include <string>

namespace resources {

using ui::ControlKind;

namespace {

ui::DialogTemplate BuildDepartmentTemplate() {
  constexpr int kTop = 20;
  constexpr int kRowHeight = 14;
  // Everything below the table hangs on this value, so a changed row count moves the buttons and
  // the lower edge along.
  constexpr int kBottom = kTop + kDepartmentRows * kRowHeight;
  ui::DialogTemplate t{IDD_DEPT_PROG, "Departments programming", 318, kBottom + 26, ui::kSysMenu | ui::kModalFrame, {}};

  t.controls.push_back({-1, ControlKind::Static, "Name", 22, 8, 110, 8});
  t.controls.push_back({-1, ControlKind::Static, "Price", 136, 8, 44, 8});
  t.controls.push_back({-1, ControlKind::Static, "VAT", 184, 8, 30, 8});
  t.controls.push_back({-1, ControlKind::Static, "Unit", 218, 8, 44, 8});
  t.controls.push_back({-1, ControlKind::Static, "Max price", 266, 8, 46, 8});

  // The first entry is a blank, so the list also offers a choice without a letter.
  std::vector<std::string> vatItems{" "};
  for (int k = 0; k < 5; ++k) vatItems.emplace_back(1, kVatGroupLetters[k]);
  const std::vector<std::string> unitItems(kUnitNames.begin(), kUnitNames.end());

  for (int row = 0; row < kDepartmentRows; ++row) {
    // The third row has index 2, so y is 20 + 2 * 14 = 48 and its label reads "3". The id arrays
    // need an entry for each row.
    const int y = kTop + row * kRowHeight;
    t.controls.push_back({-1, ControlKind::Static, std::to_string(row + 1), 6, y + 2, 14, 8, ui::kRight});
    t.controls.push_back({kDeptNameIds[row], ControlKind::Edit, "", 22, y, 110, 12});
    t.controls.push_back({kDeptPriceIds[row], ControlKind::Edit, "", 136, y, 44, 12});
    t.controls.push_back({kDeptVatIds[row], ControlKind::ComboBox, "", 184, y, 30, 90, ui::kEditable | ui::kVScroll, vatItems});
    t.controls.push_back({kDeptUnitIds[row], ControlKind::ComboBox, "", 218, y, 44, 120, ui::kEditable | ui::kVScroll, unitItems});
    t.controls.push_back({kDeptMaxPriceIds[row], ControlKind::Edit, "", 266, y, 46, 12});
  }
  t.controls.push_back({1, ControlKind::PushButton, "OK", 198, kBottom + 6, 50, 14, ui::kDefault});
  t.controls.push_back({2, ControlKind::PushButton, "Exit", 260, kBottom + 6, 50, 14});
  return t;
}

}  // namespace

// The template is built on the first call, and later calls return the same object.
const ui::DialogTemplate& FiscDepartmentDialogTemplate() {
  static const ui::DialogTemplate kTemplate = BuildDepartmentTemplate();
  return kTemplate;
}

}  // namespace resources
