/*
 * Asks the device for its report flags and reads them from the first two answer fields; a failed
 * send leaves both as constructed.
 */
#include "ReportFlags.h"

#include <vector>

#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "SendDeviceCommand.h"

ReportFlags QueryReportFlags(std::string& answer) {
  ReportFlags flags;
  if (SendDeviceCommand(answer, "", CMD_GET_REPORT_FLAGS)) return flags;
  const std::vector<std::string> fields = SplitAnswerFields(answer);
  // front() is valid because the split yields no empty fields.
  flags.dailyReportDue = !fields.empty() && fields[0].front() == '1';
  flags.operatorReportDue = fields.size() > 1 && fields[1].front() == '1';
  return flags;
}
