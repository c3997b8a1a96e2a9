#pragma once
// Dialog template of the setup tool's free command mode.
#include "ui/DialogTemplate.h"

namespace resources::fisc_free_cmd {

constexpr int IDD_DIRECT_CMD_MODE = 163;

constexpr int IDC_DIRECT_CMD_NUMBER = 1128;    // command number, decimal
constexpr int IDC_DIRECT_CMD_DATA = 1129;      // data text, with \t and \n escapes
constexpr int IDC_DIRECT_CMD_RESPONSE = 1130;  // answer text, "Error" or "---"
constexpr int IDC_DIRECT_CMD_STATUS = 1131;    // the six status bytes

// The template of dialog 163; an empty template for any other id.
const ui::DialogTemplate& FiscFreeCmdTemplate(int id);

}  // namespace resources::fisc_free_cmd
