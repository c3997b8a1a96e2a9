#pragma once
// Template of the setup tool's TCP/IP settings dialog.
#include "ui/DialogTemplate.h"

namespace resources {

constexpr int IDD_TCPIP_CONFIG = 147;
constexpr int IDC_TCPIP_DHCP = 1043;
constexpr int IDC_TCPIP_STATIC_IP = 1095;
constexpr int IDC_TCPIP_NET_MASK = 1096;
constexpr int IDC_TCPIP_GATEWAY = 1097;
constexpr int IDC_TCPIP_DNS1 = 1098;
constexpr int IDC_TCPIP_DNS2 = 1099;

const ui::DialogTemplate& FiscTcpIpDialogTemplate();

}  // namespace resources
