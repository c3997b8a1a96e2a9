#pragma once
// Dialog template of the setup tool's header and footer lines dialog.
#include "ui/DialogTemplate.h"

namespace resources::fisc_header {

constexpr int IDD_HEADER_FOOTER = 242;

constexpr int IDC_LINE_EDIT_FIRST = 1033;   // edit index 0 .. 9 -> 1033 .. 1042
constexpr int IDC_ADVERT_ONLY = 1043;
constexpr int IDC_HEADER_GROUP = 1045;
constexpr int IDC_ADVERT_GROUP = 1046;
constexpr int IDC_BOLD_FIRST = 1103;        // line 0 .. 9 -> 1103 .. 1112

// The template of dialog 242; an empty template for any other id.
const ui::DialogTemplate& FiscHeaderTemplate(int id);

}  // namespace resources::fisc_header
