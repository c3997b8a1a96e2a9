#include "CFiscalization.h"

#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "FiscFiscalizationResources.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "ui/Application.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_fiscalization;

namespace {

constexpr const char* kEjActivationError = "SD Card EJ activation err !!!";
constexpr const char* kEjActivationNeeded = "SD Card EJ activation is needed !!!";

// The box for a fiscalisation result code; null for "P", which shows nothing.
const char* ResultText(const std::string& code) {
  static constexpr struct {
    const char* code;
    MessageText text;
  } kResults[] = {
      {"1", MSG_ALREADY_FISCALIZED}, {"2", MSG_NO_SERIAL_NUMBER},       {"3", MSG_DIFFERENT_SERIAL_NUMBER},
      {"4", MSG_OPEN_RECEIPT},       {"5", MSG_DAILY_REPORT_NECESSARY}, {"8", MSG_DATE_TIME_NOT_SET},
  };
  if (code == "P") return nullptr;
  if (code == "6") return kEjActivationNeeded;
  for (const auto& result : kResults) {
    if (code == result.code) return g_messageTexts[result.text].c_str();
  }
  return g_messageTexts[MSG_UNKNOWN_FISCAL_ERROR].c_str();
}

// One command under the wait cursor; true when it failed.
bool SendWaiting(std::string& answer, const std::string& data, unsigned command) {
  ui::WaitCursor wait;
  return SendDeviceCommand(answer, data, command);
}

}  // namespace

CFiscalization::CFiscalization(ui::Dialog* parent)
    : ui::Dialog(FiscFiscalizationTemplate(IDD_FISCALIZATION), parent) {
  MapCommand(ui::IDOK, [this] { OnFiscalize(); });
}

void CFiscalization::DoDataExchange(ui::DataExchange& dx) {
  // Both travel as comma-separated fields of the fiscalisation command.
  ui::DDX_Text(dx, IDC_FISCAL_SERIAL, m_strSerial);
  DDV_DeviceField(dx, m_strSerial, ",");
  DDV_FitsFrame(dx, m_strSerial, 1);
  ui::DDX_Text(dx, IDC_FISCAL_SECOND, m_strSecond);
  DDV_DeviceField(dx, m_strSecond, ",");
  DDV_FitsFrame(dx, m_strSecond, m_strSerial.size() + 1);
}

bool CFiscalization::OnInitDialog() { return ui::Dialog::OnInitDialog(); }

void CFiscalization::OnFiscalize() {
  if (!UpdateData()) return;
  std::string answer;
  if (SendWaiting(answer, "", CMD_GET_EJ_STATUS)) {
    ui::AfxMessageBox(kEjActivationError, ui::MB_OK);
    return;
  }
  // An answer without a field says nothing about the journal; the device
  // itself refuses fiscalisation (code 6) when the journal is not active.
  if (AnswerField(answer, 0).starts_with('0')) {
    if (ui::AfxMessageBox(kEjActivationNeeded, ui::MB_OKCANCEL) == ui::IDCANCEL) return;
    if (SendWaiting(answer, "", CMD_ACTIVATE_EJ)) {
      ui::AfxMessageBox(kEjActivationError, ui::MB_OK);
      return;
    }
  }

  SendWaiting(answer, m_strSerial + "," + m_strSecond, CMD_FISCALIZE);
  g_strResultText = g_messageTexts[MSG_RESULT] + ":" + answer + "  " + g_messageTexts[MSG_STATE] + ":";
  // Plain boxes: no icon.
  if (const char* text = ResultText(answer)) MessageBox(text, ui::AppTitle(), ui::MB_OK);
  UpdateData(false);
  EndDialog(0);
}
