#pragma once
// Template of the setup tool's departments dialog: 24 rows of name, price,
// VAT group, unit and maximum price.
#include <array>

#include "ui/DialogTemplate.h"

namespace resources {

constexpr int IDD_DEPT_PROG = 155;
constexpr int kDepartmentRows = 24;

// Control ids by row (index 0 is department 1).
inline constexpr std::array<int, kDepartmentRows> kDeptNameIds{
    1105, 1110, 1113, 1116, 1119, 1122, 1125, 1128, 1131, 1134, 1137, 1140,
    1143, 1146, 1149, 1152, 1155, 1158, 1161, 1164, 1167, 1173, 1176, 1179};
inline constexpr std::array<int, kDepartmentRows> kDeptPriceIds{
    1106, 1111, 1114, 1117, 1120, 1123, 1126, 1129, 1132, 1135, 1138, 1141,
    1144, 1147, 1150, 1153, 1156, 1159, 1162, 1165, 1168, 1174, 1177, 1180};
inline constexpr std::array<int, kDepartmentRows> kDeptVatIds{
    1107, 1112, 1115, 1118, 1121, 1124, 1127, 1130, 1133, 1136, 1139, 1142,
    1145, 1148, 1151, 1154, 1157, 1160, 1163, 1166, 1169, 1175, 1178, 1181};
inline constexpr std::array<int, kDepartmentRows> kDeptUnitIds{
    1108, 1204, 1205, 1206, 1207, 1208, 1209, 1210, 1211, 1212, 1213, 1214,
    1215, 1216, 1217, 1218, 1219, 1220, 1221, 1222, 1223, 1224, 1225, 1226};
inline constexpr std::array<int, kDepartmentRows> kDeptMaxPriceIds{
    1109, 1170, 1171, 1172, 1182, 1183, 1184, 1185, 1186, 1187, 1188, 1189,
    1190, 1191, 1192, 1193, 1194, 1195, 1196, 1197, 1198, 1199, 1200, 1201};

// VAT groups Alpha to Epsilon as code-page-1253 bytes; combo index k (1 to 5)
// stands for the byte 0xC0 + k.
inline constexpr char kVatGroupLetters[] = "\xC1\xC2\xC3\xC4\xC5";

// Entries of the unit combo (code page 1253); the device's unit number is the
// index plus 1.
inline constexpr std::array<const char*, 10> kUnitNames{
    " ",                     // 1
    "\xEA\xE9\xEB\xFC",      // kilo
    "\xE3\xF1\xE1\xEC.",     // gram
    "\xEC\xE5\xF4.",         // metre
    "\xEC" "2",              // square metre
    "\xEC" "3",              // cubic metre
    "\xEC\xE7\xEA.",         // length
    "\xF4\xFC\xED\xEF\xF2",  // tonne
    "kwh",                   // 9
    "\xF4\xE5\xEC.",         // piece
};

const ui::DialogTemplate& FiscDepartmentDialogTemplate();

}  // namespace resources
