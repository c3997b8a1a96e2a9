/*
 * Takes a command number and a data text from two edits, passes them to the library and shows what
 * comes back. Typed escapes become control characters before the call and are turned back
 * afterwards, so tabs and line feeds stay visible in the one response field. Nothing is kept
 * between two sends.
 */
#include "cDirectCmdMode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "DeviceAnswerFields.h"
#include "DeviceApi.h"
#include "DeviceTextFields.h"
#include "FiscFreeCmdResources.h"
#include "ui/DataExchange.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_free_cmd;

namespace {

constexpr unsigned char kGlobalError = 0x20;  // status byte 0

// The search resumes behind the inserted text, so a replacement is never searched again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

cDirectCmdMode::cDirectCmdMode(ui::Dialog* parent) : ui::Dialog(FiscFreeCmdTemplate(IDD_DIRECT_CMD_MODE), parent) {
  MapCommand(ui::IDOK, [this] { OnSendCommand(); });
}

void cDirectCmdMode::OnSendCommand() {
  const uint16_t command = static_cast<uint16_t>(static_cast<unsigned>(DecimalPrefix(GetDlgItemText(IDC_DIRECT_CMD_NUMBER))));
  std::string data;
  if (!UpdateData(true, [&](ui::DataExchange& dx) {
        ui::DDX_Text(dx, IDC_DIRECT_CMD_DATA, data);
        ReplaceAll(data, "\\t", "\t");
        ReplaceAll(data, "\\n", "\n");
        // Measured after the escapes are converted: a typed \t counts as one byte, not two.
        DDV_FitsFrame(dx, data, 0);
      })) {
    return;
  }

  SetDlgItemText(IDC_DIRECT_CMD_STATUS, "");
  ui::WaitCursor wait;

  // One byte more than the library fills, so the text always ends.
  char answer[257] = {};
  unsigned char status[6] = {};
  // A missing library entry ends like a failed call: the response shows "---" and the status stays
  // empty.
  const int result = g_deviceApi.zel_request != nullptr
                         ? g_deviceApi.zel_request(command, data.c_str(), answer, status)
                         : -1;
  if (result != 0) {
    SetDlgItemText(IDC_DIRECT_CMD_RESPONSE, "---");
    return;
  }

  char statusText[32];
  std::snprintf(statusText, sizeof statusText, "%02X-%02X-%02X-%02X-%02X-%02X", status[0], status[1], status[2],
                status[3], status[4], status[5]);
  std::string response;
  // With this bit set the answer text is dropped, but the status bytes are still shown.
  if ((status[0] & kGlobalError) != 0) {
    response = "Error";
  } else {
    response.assign(answer, strnlen(answer, 256));
    ReplaceAll(response, "\t", "\\t");
    ReplaceAll(response, "\n", "\\n");
  }
  SetDlgItemText(IDC_DIRECT_CMD_RESPONSE, response);
  SetDlgItemText(IDC_DIRECT_CMD_STATUS, statusText);
}
