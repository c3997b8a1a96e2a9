/*
 * Builds the header and footer dialog line by line, in the device's order, on the first lookup.
 * One running y coordinate places ten edits and their bold boxes, with extra steps for the VAT
 * label and the advertisement group.
 */
#include "FiscHeaderResources.h"

namespace resources::fisc_header {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;

namespace {

// Screen rows from top to bottom are the device's line numbers; the edit of
// line n carries the id of its edit index.
constexpr int kEditIndexOfLine[10] = {0, 1, 2, 3, 4, 7, 8, 9, 5, 6};

DialogTemplate Build() {
  DialogTemplate t{IDD_HEADER_FOOTER, "Borvane", 290, 262, ui::kSysMenu | ui::kModalFrame, {}};
  auto& c = t.controls;
  c.push_back({-1, ControlKind::Static, "Bold", 252, 6, 20, 8});
  c.push_back({IDC_HEADER_GROUP, ControlKind::GroupBox, "Header lines", 7, 10, 240, 166});
  int y = 22;
  for (int line = 0; line < 10; ++line) {
    if (line == 5) {
      c.push_back({-1, ControlKind::Static, "VAT Number:", 15, y, 60, 8});
      y += 10;
    }
    if (line == 8) {
      c.push_back({IDC_ADVERT_GROUP, ControlKind::GroupBox, "Advertisement lines", 7, y, 240, 46});
      y += 12;
    }
    c.push_back({IDC_LINE_EDIT_FIRST + kEditIndexOfLine[line], ControlKind::Edit, "", 15, y, 224, 13});
    c.push_back({IDC_BOLD_FIRST + line, ControlKind::CheckBox, "", 256, y + 2, 12, 10,
                 line == 5 ? ui::kHidden : 0u});
    y += (line == 7) ? 24 : 17;
  }
  c.push_back({IDC_ADVERT_ONLY, ControlKind::CheckBox, "Advertisement lines\nonly", 7, 236, 90, 20});
  c.push_back({1, ControlKind::PushButton, "OK", 174, 240, 50, 14, ui::kDefault});
  c.push_back({2, ControlKind::PushButton, "Cancel", 232, 240, 50, 14});
  return t;
}

const DialogTemplate kNone{};

}  // namespace

const DialogTemplate& FiscHeaderTemplate(int id) {
  static const DialogTemplate kHeader = Build();
  return id == IDD_HEADER_FOOTER ? kHeader : kNone;
}

}  // namespace resources::fisc_header
