#pragma once
// Dialog templates of the setup tool's fiscalisation dialogs: the read-only
// check of what the device will fiscalise with, and the serial number entry.
#include "ui/DialogTemplate.h"

namespace resources::fisc_fiscalization {

constexpr int IDD_FISCAL_CHECK = 138;
constexpr int IDD_FISCALIZATION = 244;

// Check dialog.
constexpr int IDC_CHECK_LINE_FIRST = 1033;  // header lines 0 .. 6 -> 1033 .. 1039
constexpr int IDC_CHECK_LINE_7 = 1040;
constexpr int IDC_CHECK_HEADER_GROUP = 1045;
constexpr int IDC_CHECK_RATE_1 = 1063;
constexpr int IDC_CHECK_RATE_2 = 1064;
constexpr int IDC_CHECK_RATE_3 = 1065;
constexpr int IDC_CHECK_RATE_4 = 1068;
constexpr int IDC_CHECK_RATE_LABEL_1 = 1069;  // .. 1072
constexpr int IDC_CHECK_RATES_GROUP = 1076;
constexpr int IDC_CHECK_SERIAL = 1083;

// Fiscalisation dialog.
constexpr int IDC_FISCAL_SECOND = 1023;  // created hidden
constexpr int IDC_FISCAL_SERIAL = 1038;
constexpr int IDC_FISCAL_SN_LABEL = 1052;

// The template of dialog 138 or 244; an empty template for any other id.
const ui::DialogTemplate& FiscFiscalizationTemplate(int id);

}  // namespace resources::fisc_fiscalization
