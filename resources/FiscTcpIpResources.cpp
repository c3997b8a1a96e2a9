/*
 * Describes the TCP/IP settings dialog, a DHCP check box above five address fields, as one
 * template built on first use.
 */
#include "FiscTcpIpResources.h"

namespace resources {

using ui::ControlKind;

const ui::DialogTemplate& FiscTcpIpDialogTemplate() {
  // A function-local static is initialised once, even with concurrent first calls, and lives until
  // program exit. No address field has a disabled style, so the fields start enabled whatever the
  // DHCP box shows; linking the two is up to the dialog's code.
  static const ui::DialogTemplate kTemplate{
      IDD_TCPIP_CONFIG,
      "TCP/IP Config",
      200,
      142,
      ui::kSysMenu | ui::kModalFrame,
      {
          {IDC_TCPIP_DHCP, ControlKind::CheckBox, "Auto configuration /DHCP/", 14, 10, 150, 10},
          {-1, ControlKind::Static, "Static IP", 14, 32, 52, 8},
          {IDC_TCPIP_STATIC_IP, ControlKind::IpAddress, "", 72, 30, 100, 13},
          {-1, ControlKind::Static, "Net Mask", 14, 50, 52, 8},
          {IDC_TCPIP_NET_MASK, ControlKind::IpAddress, "", 72, 48, 100, 13},
          {-1, ControlKind::Static, "Gateway", 14, 68, 52, 8},
          {IDC_TCPIP_GATEWAY, ControlKind::IpAddress, "", 72, 66, 100, 13},
          {-1, ControlKind::Static, "DNS1", 14, 86, 52, 8},
          {IDC_TCPIP_DNS1, ControlKind::IpAddress, "", 72, 84, 100, 13},
          {-1, ControlKind::Static, "DNS2", 14, 104, 52, 8},
          {IDC_TCPIP_DNS2, ControlKind::IpAddress, "", 72, 102, 100, 13},
          {1, ControlKind::PushButton, "OK", 40, 122, 50, 14, ui::kDefault},
          {2, ControlKind::PushButton, "Cancel", 110, 122, 50, 14},
      },
  };
  return kTemplate;
}

}  // namespace resources
