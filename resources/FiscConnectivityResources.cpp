/*
 * Holds the fixed layouts of two dialogs as constant data and hands them out by dialog id.
 * FiscConnectivityTemplate is the only way in from outside; it returns references to the objects
 * here, so nothing is copied and callers must not free them.
 */
#include "FiscConnectivityResources.h"

#include "ui/Constants.h"

namespace resources::fisc_connectivity {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// Shared by the fixed captions, so a caption cannot be told from the others by id. A text that
// must change at run time needs an id of its own.
constexpr int kLabel = -1;

// The right-hand buttons start at x 255 and are 75 wide, ending at 330, which leaves the same
// margin of 7 in the width of 337 as on the left. Moving a row means moving its caption, field and
// button together.
const DialogTemplate kConnectionParameters{
    IDD_CONNECTION_PARAMETERS,
    "Connection parameters",
    337,
    254,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_MAIN_AES_KEY, ControlKind::Static, "", 7, 10, 240, 8},
        {IDC_SET_MANUFACTURE_KEY, ControlKind::PushButton, "Set manufacture key", 255, 7, 75, 14, ui::kHidden},
        {IDC_SERVER_AES_KEY, ControlKind::Static, "", 7, 28, 240, 8},
        {IDC_GET_SERVER_AES_KEY, ControlKind::PushButton, "Get server AES key", 255, 25, 75, 14},
        {kLabel, ControlKind::Static, "Tax server connection URL.", 7, 46, 240, 8},
        {IDC_TAX_SERVER_URL, ControlKind::Edit, "", 7, 56, 240, 14},
        {IDC_DEFAULT_TAX_URL, ControlKind::PushButton, "Set default", 255, 56, 75, 14},
        {kLabel, ControlKind::Static, "AES key receiving URL.", 7, 76, 240, 8},
        {IDC_AES_KEY_URL, ControlKind::Edit, "", 7, 86, 240, 14},
        {IDC_DEFAULT_AES_KEY_URL, ControlKind::PushButton, "Set default", 255, 86, 75, 14},
        {kLabel, ControlKind::Static, "EFT-POS key receiving URL.", 7, 106, 240, 8},
        {IDC_EFTPOS_KEY_URL, ControlKind::Edit, "", 7, 116, 240, 14},
        {IDC_DEFAULT_EFTPOS_KEY_URL, ControlKind::PushButton, "Set default", 255, 116, 75, 14},
        {kLabel, ControlKind::Static, "EFT-POS number", 7, 142, 60, 8},
        // A list without an edit field: the terminal digit is always 0, 1 or 2.
        {IDC_EFTPOS_NUMBER, ControlKind::ComboBox, "", 70, 140, 40, 60, ui::kSort | ui::kVScroll, {"1", "2", "3"}},
        {kLabel, ControlKind::Static, "EFT-POS port.", 7, 160, 60, 8},
        {IDC_EFTPOS_PORT, ControlKind::Edit, "", 70, 158, 60, 14},
        {kLabel, ControlKind::Static, "Timeout", 140, 160, 30, 8},
        {IDC_EFTPOS_TIMEOUT, ControlKind::Edit, "", 175, 158, 40, 14},
        {kLabel, ControlKind::Static, "EFT-POS IP", 7, 178, 60, 8},
        {IDC_EFTPOS_IP, ControlKind::Edit, "", 70, 176, 100, 14},
        {IDC_FIND_IP, ControlKind::CheckBox, "Find IP", 180, 178, 50, 10},
        {IDC_CHECK_EFTPOS_CONNECTION, ControlKind::PushButton, "Check EFT-POS connection", 7, 198, 110, 14},
        {IDC_GET_EFTPOS_MASTER_KEY, ControlKind::PushButton, "Get EFT-POS master key", 125, 198, 110, 14},
        {IDC_EFTPOS_CHECK_ANSWER, ControlKind::Static, "", 7, 218, 323, 8},
        {ui::IDOK, ControlKind::PushButton, "OK", 225, 233, 50, 14, ui::kDefault},
        {ui::IDCANCEL, ControlKind::PushButton, "Cancel", 280, 233, 50, 14},
    },
};

// One unlabelled field serves different values, so the title stays general.
const DialogTemplate kSetKey{
    IDD_SET_KEY,
    "Set data",
    214,
    49,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_KEY_VALUE, ControlKind::Edit, "", 7, 7, 200, 14},
        {ui::IDOK, ControlKind::PushButton, "OK", 102, 28, 50, 14, ui::kDefault},
        {ui::IDCANCEL, ControlKind::PushButton, "Cancel", 157, 28, 50, 14},
    },
};

// Gives the lookup something lasting to refer to when the id is unknown.
const DialogTemplate kNone{};

}  // namespace

// An unknown id is not reported as an error, so a caller has to recognise the empty template
// itself.
const DialogTemplate& FiscConnectivityTemplate(int id) {
  switch (id) {
    case IDD_CONNECTION_PARAMETERS: return kConnectionParameters;
    case IDD_SET_KEY: return kSetKey;
    default: return kNone;
  }
}

}  // namespace resources::fisc_connectivity
