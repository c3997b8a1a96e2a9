#pragma once
// Dialog template of the setup tool's logo upload.
#include "ui/DialogTemplate.h"

namespace resources::fisc_logo {

constexpr int IDD_LOAD_LOGO = 132;

constexpr int IDC_LOGO_DISABLE = 1001;
constexpr int IDC_LOGO_ENABLE = 1002;
constexpr int IDC_LOGO_PATH = 1033;
constexpr int IDC_LOGO_BROWSE = 1037;
constexpr int IDC_LOGO_PRINTING_GROUP = 1047;

// The template of dialog 132; an empty template for any other id.
const ui::DialogTemplate& FiscLogoTemplate(int id);

}  // namespace resources::fisc_logo
