#pragma once
// Resources of the setup tool's main dialog and its small helper dialogs
// (service password, date period, test price).
#include <QIcon>

#include "ui/DialogTemplate.h"

namespace resources::fisc_main {

constexpr int IDR_MAINFRAME = 128;
constexpr int IDD_DATE_PERIOD = 136;
constexpr int IDD_ENTER_PRICE = 137;
constexpr int IDD_ZELTEST_DIALOG = 142;
constexpr int IDD_SET_PASSW = 144;

// Service password.
constexpr int IDC_PASSWORD = 1033;

// Date period.
constexpr int IDC_DATE_FROM = 1041;
constexpr int IDC_DATE_TO = 1042;
constexpr int IDC_DATE_FROM_LABEL = 1048;
constexpr int IDC_DATE_TO_LABEL = 1049;

// Test price.
constexpr int IDC_PRICE = 1033;
constexpr int IDC_SECOND_LINE = 1034;
constexpr int IDC_PRICE_LABEL = 1050;
constexpr int IDC_SECOND_LINE_LABEL = 1051;

// Main dialog: command buttons.
constexpr int IDC_SET_DATE_TIME = 1005;
constexpr int IDC_TEST_SALE = 1006;  // routed, no control
constexpr int IDC_SET_QR_URL = 1007;
constexpr int IDC_DAILY_Z_REPORT = 1008;
constexpr int IDC_CONNECTIVITY = 1009;
constexpr int IDC_PAPER_FEED = 1010;
constexpr int IDC_FISCAL_START = 1013;
constexpr int IDC_SET_SN = 1015;
constexpr int IDC_HEADER_PROGRAMMING = 1016;
constexpr int IDC_LOAD_LOGO = 1018;
constexpr int IDC_OPERATOR_NAMES = 1020;
constexpr int IDC_OPERATOR_PASSWORDS = 1021;
constexpr int IDC_FM_REPORT_BY_DATE = 1024;  // routed, no control
constexpr int IDC_TEST_RECEIPT = 1025;       // routed, no control
constexpr int IDC_SET_TAX_RATES = 1078;
constexpr int IDC_SD_ACTIVATION = 1085;
constexpr int IDC_TCP_CONFIG = 1093;
constexpr int IDC_DEPARTMENTS = 1094;
constexpr int IDC_ADVANCED_COMMAND_MODE = 1132;
constexpr int IDC_SET_FW_UPDATE_URL = 1138;
constexpr int IDC_DELETE_PLU_DATABASE = 1139;
constexpr int IDC_DEFAULT_MIDDLEWARES = 1203;
constexpr int IDC_EXIT = 3;

// Main dialog: answer, connection label, banner, direct link selectors.
constexpr int IDC_ANSWER = 1033;
constexpr int IDC_CONNECTION = 1084;
constexpr int IDC_BANNER = 1102;
constexpr int IDC_COM1 = 1001;
constexpr int IDC_COM2 = 1002;
constexpr int IDC_COM3 = 1003;
constexpr int IDC_COM4 = 1004;
constexpr int IDC_BAUD_RATE = 1036;
constexpr int IDC_DEVICE_TYPE = 1039;

// Main dialog: status check boxes.
constexpr int IDC_ST_GLOBAL_ERROR = 1014;
constexpr int IDC_ST_DATE_TIME_NOT_SET = 1017;
constexpr int IDC_ST_INVALID_COMMAND = 1011;
constexpr int IDC_ST_SYNTAX_ERROR = 1012;
constexpr int IDC_ST_WRONG_PASSWORD = 1019;
constexpr int IDC_ST_BYTE1_BIT3 = 1035;
constexpr int IDC_ST_RAM_RESET = 1022;
constexpr int IDC_ST_UNALLOWED_COMMAND = 1023;
constexpr int IDC_ST_NONFISCAL_RECEIPT_OPEN = 1026;
constexpr int IDC_ST_FISCAL_RECEIPT_OPEN = 1028;
constexpr int IDC_ST_PAPER2_END = 1029;
constexpr int IDC_ST_PAPER_END = 1031;
constexpr int IDC_ST_FM_FULL = 1064;
constexpr int IDC_ST_FM_NEARLY_FULL = 1065;
constexpr int IDC_ST_FM_WRONG_RECORD = 1066;
constexpr int IDC_ST_FM_WRITE_ERROR = 1068;
constexpr int IDC_ST_SERIAL_RECORDED = 1034;
constexpr int IDC_ST_FISCALIZED = 1073;
constexpr int IDC_ST_FM_READ_ONLY = 1076;

// The template of dialog 136, 137, 142 or 144; an empty template for any other id.
const ui::DialogTemplate& FiscMainDialogTemplate(int id);
// Icon 128 (needs the application object).
QIcon FiscMainIcon(int id);

}  // namespace resources::fisc_main
