/*
 * Describes the logo upload dialog, a path with a browse button and a choice to disable or enable
 * printing, and returns it by dialog id.
 */
#include "FiscLogoResources.h"

namespace resources::fisc_logo {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// The group style on Disable starts a radio group that Enable joins by coming next, so keep the
// two adjacent and leave Enable without that style.
const DialogTemplate kLoadLogo{
    IDD_LOAD_LOGO,
    "Borvane",
    262,
    96,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_LOGO_PATH, ControlKind::Edit, "", 7, 10, 190, 13},
        {IDC_LOGO_BROWSE, ControlKind::PushButton, "Browse", 205, 9, 50, 14},
        {IDC_LOGO_PRINTING_GROUP, ControlKind::GroupBox, "Printing option", 7, 32, 130, 30},
        {IDC_LOGO_DISABLE, ControlKind::RadioButton, "Disable", 15, 45, 50, 10, ui::kGroup},
        {IDC_LOGO_ENABLE, ControlKind::RadioButton, "Enable", 75, 45, 50, 10},
        {1, ControlKind::PushButton, "OK", 146, 75, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 205, 75, 50, 14},
    },
};

const DialogTemplate kNone{};

}  // namespace

const DialogTemplate& FiscLogoTemplate(int id) { return id == IDD_LOAD_LOGO ? kLoadLogo : kNone; }

}  // namespace resources::fisc_logo
