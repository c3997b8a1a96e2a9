/*
 * Describes the free command dialog, with a command number, data to send, a read-only response and
 * a status line, and returns it by dialog id.
 */
#include "FiscFreeCmdResources.h"

namespace resources::fisc_free_cmd {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

const DialogTemplate kDirectCmdMode{
    IDD_DIRECT_CMD_MODE,
    "Advanced command mode",
    300,
    100,
    ui::kSysMenu | ui::kModalFrame,
    {
        {-1, ControlKind::Static, "Command", 7, 10, 48, 8},
        {IDC_DIRECT_CMD_NUMBER, ControlKind::Edit, "", 60, 8, 60, 14},
        {-1, ControlKind::Static, "Send Data", 7, 30, 48, 8},
        {IDC_DIRECT_CMD_DATA, ControlKind::Edit, "", 60, 28, 233, 14},
        {-1, ControlKind::Static, "Response", 7, 50, 48, 8},
        {IDC_DIRECT_CMD_RESPONSE, ControlKind::Edit, "", 60, 48, 233, 14, ui::kReadOnly},
        {IDC_DIRECT_CMD_STATUS, ControlKind::Static, "", 60, 66, 233, 8},
        {1, ControlKind::PushButton, "OK", 186, 79, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 243, 79, 50, 14},
    },
};

const DialogTemplate kNone{};

}  // namespace

// Both possible results live until program exit, so a caller may keep the reference. An unknown id
// shows as an empty control list, not as a null.
const DialogTemplate& FiscFreeCmdTemplate(int id) {
  return id == IDD_DIRECT_CMD_MODE ? kDirectCmdMode : kNone;
}

}  // namespace resources::fisc_free_cmd
