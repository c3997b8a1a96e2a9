#pragma once
// Dialog templates of the setup tool's connection parameters dialog and its
// small entry dialog (TID, main AES key).
#include "ui/DialogTemplate.h"

namespace resources::fisc_connectivity {

constexpr int IDD_CONNECTION_PARAMETERS = 159;
constexpr int IDD_SET_KEY = 161;

// Connection parameters.
constexpr int IDC_SET_MANUFACTURE_KEY = 1114;   // created hidden
constexpr int IDC_MAIN_AES_KEY = 1115;          // id 00 as read
constexpr int IDC_GET_SERVER_AES_KEY = 1116;
constexpr int IDC_SERVER_AES_KEY = 1117;        // id 01 as read
constexpr int IDC_TAX_SERVER_URL = 1118;        // id 02
constexpr int IDC_AES_KEY_URL = 1119;           // id 03
constexpr int IDC_EFTPOS_KEY_URL = 1120;        // id 04
constexpr int IDC_EFTPOS_PORT = 1121;           // id t6
constexpr int IDC_GET_EFTPOS_MASTER_KEY = 1122;
constexpr int IDC_CHECK_EFTPOS_CONNECTION = 1123;
constexpr int IDC_EFTPOS_CHECK_ANSWER = 1125;
constexpr int IDC_FIND_IP = 1126;
constexpr int IDC_EFTPOS_IP = 1127;             // id t8
constexpr int IDC_EFTPOS_TIMEOUT = 1141;        // id t6 read, t9 write
constexpr int IDC_EFTPOS_NUMBER = 1142;         // terminal 1 to 3
constexpr int IDC_DEFAULT_TAX_URL = 1143;
constexpr int IDC_DEFAULT_AES_KEY_URL = 1144;
constexpr int IDC_DEFAULT_EFTPOS_KEY_URL = 1145;

// Entry dialog.
constexpr int IDC_KEY_VALUE = 1124;

// The template of dialog 159 or 161; an empty template for any other id.
const ui::DialogTemplate& FiscConnectivityTemplate(int id);

}  // namespace resources::fisc_connectivity
