/*
 * Changes an operator's name or password on the device. The base class holds the common path: OK
 * reads and checks the fields, runs the reports that are due, then calls SendOperatorCommand,
 * where each derived class sends the same data layout under its own command. The base reaches the
 * two texts through SecondText and ThirdText. The dialog closes after a successful command and
 * stays open after a refused one.
 */
#include "CSetClerk.h"

#include <cstdio>

#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "FiscOperatorResources.h"
#include "ReportFlags.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "ui/Application.h"
#include "ui/DataExchange.h"
#include "ui/WaitCursor.h"

using namespace resources;

CClerkDialogBase::CClerkDialogBase(const ui::DialogTemplate& dialogTemplate, ui::Dialog* parent)
    : ui::Dialog(dialogTemplate, parent) {
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
}

void CClerkDialogBase::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_CLERK_NUMBER, m_nNumber);
  // Both texts are comma-separated fields of the operator command, which
  // carries them in one frame after the number.
  ui::DDX_Text(dx, IDC_CLERK_PASSWORD, SecondText());
  DDV_DeviceField(dx, SecondText(), ",");
  // Built before the next DDX_Text because dx.FieldName() takes no control ID and is asked again
  // after that exchange for the name field.
  const RecordField second{IDC_CLERK_PASSWORD, dx.FieldName(), &SecondText(), true};
  ui::DDX_Text(dx, IDC_CLERK_NAME, ThirdText());
  DDV_DeviceField(dx, ThirdText(), ",");
  // Both texts are the technician's: a record too long fails the exchange naming what to shorten.
  (void)DDV_RecordFits(dx, NumberText().size() + 2, {second, {IDC_CLERK_NAME, dx.FieldName(), &ThirdText(), true}});
}

std::string CClerkDialogBase::NumberText() const {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", m_nNumber);
  return number;
}

// Number 3 gives "03," then the second text, a comma and the third. These two commas are the 2
// that DoDataExchange adds to the number's length.
std::string CClerkDialogBase::OperatorData() { return NumberText() + "," + SecondText() + "," + ThirdText(); }

bool CClerkDialogBase::RunDueReports() {
  const ReportFlags due = QueryReportFlags(g_strResponse);
  if (due.dailyReportDue) {
    if (MessageBox(kDailyReportNeeded, ui::AppTitle(), ui::MB_OKCANCEL) != ui::IDOK) return false;
    SendDeviceCommand(g_strResponse, "1", CMD_DAILY_REPORT);
  }
  if (due.operatorReportDue) {
    // Declining here stops the operator change, although a daily report may already have been sent
    // above.
    if (MessageBox("Clerk report is needed !!!", ui::AppTitle(), ui::MB_OKCANCEL) != ui::IDOK) return false;
    SendDeviceCommand(g_strResponse, "", CMD_OPERATOR_REPORT);
  }
  return true;
}

void CClerkDialogBase::OnClickedOk() {
  // An operator number that is not a number would change another operator.
  if (!UpdateData()) return;
  if (!RunDueReports()) return;
  bool failed;
  {
    // The inner block restores the cursor before a failure is shown or the dialog closes.
    ui::WaitCursor wait;
    failed = SendOperatorCommand();
  }
  if (failed) {
    ShowFieldList(kRefusedNotWritten, {WrittenValue()});
    return;
  }
  EndDialog(ui::IDOK);
}

CSetClerkName::CSetClerkName(ui::Dialog* parent) : CClerkDialogBase(FiscClerkNameDialogTemplate(), parent) {}

bool CSetClerkName::SendOperatorCommand() {
  return SendDeviceCommand(g_strResponse, OperatorData(), CMD_SET_OPERATOR_NAME);
}

CSetClerkPass::CSetClerkPass(ui::Dialog* parent) : CClerkDialogBase(FiscClerkPassDialogTemplate(), parent) {}

bool CSetClerkPass::SendOperatorCommand() {
  return SendDeviceCommand(g_strResponse, OperatorData(), CMD_SET_OPERATOR_PASSWORD);
}
