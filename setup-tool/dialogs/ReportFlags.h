#pragma once
// What the device says is due before departments, header lines or operator
// data change.
#include <string>

struct ReportFlags {
  bool dailyReportDue = false;
  bool operatorReportDue = false;
};
// Asks with CMD_GET_REPORT_FLAGS; answer receives the device's answer. A failed
// query makes nothing due.
ReportFlags QueryReportFlags(std::string& answer);

// The question shown when the device wants its daily Z report first.
inline constexpr char kDailyReportNeeded[] = "Daily Z report is needed !!!";
