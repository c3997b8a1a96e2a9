#include "tcpIpConfig.h"

#include <cstdio>
#include <string>
#include <vector>

#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "DeviceTextFields.h"
#include "FiscTcpIpResources.h"
#include "SendDeviceCommand.h"
#include "ui/Application.h"
#include "ui/DataExchange.h"
#include "ui/WaitCursor.h"

using namespace resources;

namespace {

constexpr int kAddressIds[5] = {IDC_TCPIP_STATIC_IP, IDC_TCPIP_NET_MASK, IDC_TCPIP_GATEWAY, IDC_TCPIP_DNS1,
                                IDC_TCPIP_DNS2};
constexpr size_t kAnswerNumbers = 20;

// The five addresses from the read answer; false when it holds fewer than 20
// numbers: a missing octet has no value, and guessing one would be written back.
bool ParseAddresses(const std::string& answer, std::array<uint32_t, 5>& addresses) {
  const std::vector<std::string> fields = SplitAnswerFields(answer);
  if (fields.size() < kAnswerNumbers) return false;
  for (size_t a = 0; a < addresses.size(); ++a) {
    uint32_t value = 0;
    // A sum, as the device's numbers are read: a field above 255 carries into
    // the next octet, a negative one borrows from it (modulo 2^32).
    for (size_t k = 0; k < 4; ++k) value = value * 256u + static_cast<uint32_t>(DecimalPrefix(fields[a * 4 + k]));
    addresses[a] = value;
  }
  return true;
}

}  // namespace

tcpIpConfig::tcpIpConfig(ui::Dialog* parent) : ui::Dialog(FiscTcpIpDialogTemplate(), parent) {
  MapCommand(IDC_TCPIP_DHCP, [this] { OnDhcpCheck(); });
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
}

void tcpIpConfig::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Check(dx, IDC_TCPIP_DHCP, m_bDhcp);
  for (size_t i = 0; i < m_address.size(); ++i) {
    // An address the technician cannot see (DHCP hides them all) cannot be
    // corrected, so it blocks nothing: unless it is whole, it goes as last
    // taken, normally as read.
    const ui::Control control = GetDlgItem(kAddressIds[i]);
    uint32_t shown = 0;
    std::string badField;
    if (dx.saving() && (m_bDhcp != 0 || !control.IsWindowVisible()) &&
        (control.GetAddress(shown, &badField) < 4 || !badField.empty())) {
      continue;
    }
    ui::DDX_IPAddress(dx, kAddressIds[i], m_address[i]);
    // A blank octet would read as 0: "192.168.1" would go out as 192.168.1.0
    // and an emptied field as 0.0.0.0.
    uint32_t address = 0;
    if (dx.saving() && GetDlgItem(kAddressIds[i]).GetAddress(address) < 4) dx.Fail(NotAnIpv4Address(dx.FieldName()));
  }
}

void tcpIpConfig::ShowAddresses(bool show) {
  for (int id : kAddressIds) GetDlgItem(id).ShowWindow(show);
}

bool tcpIpConfig::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  {
    ui::WaitCursor wait;
    std::string answer;
    std::array<uint32_t, 5> addresses{};
    const bool failed = SendDeviceCommand(answer, "R", CMD_NET_CONFIG) || !ParseAddresses(answer, addresses);
    if (failed) {
      m_readFailed = true;
      MessageBox("Check device connection and \"SIG\" mode !!!", ui::AppTitle(), ui::MB_OK | ui::MB_ICONERROR);
      m_bDhcp = 1;
      GetDlgItem(IDC_TCPIP_DHCP).ShowWindow(false);
      GetDlgItem(ui::IDOK).ShowWindow(false);
    } else {
      m_address = addresses;
      m_bDhcp = m_address[1] == 0 ? 1 : 0;
    }
    ShowAddresses(m_bDhcp == 0);
  }
  UpdateData(false);
  return true;
}

void tcpIpConfig::OnDhcpCheck() {
  (void)UpdateData();  // the box itself decides what shows; OK takes all the fields again
  ShowAddresses(IsDlgButtonChecked(IDC_TCPIP_DHCP) == 0);
}

void tcpIpConfig::OnClickedOk() {
  // Without a read there is nothing sound to write.
  if (m_readFailed) return;
  if (!UpdateData()) return;
  ui::WaitCursor wait;
  const int mode = m_bDhcp ? kDhcpMode : kStaticAddressingMode;
  int octets[20];
  for (size_t a = 0; a < m_address.size(); ++a) {
    for (size_t k = 0; k < 4; ++k) octets[a * 4 + k] = static_cast<int>((m_address[a] >> (24 - 8 * k)) & 0xFFu);
  }
  char data[128];
  std::snprintf(data, sizeof data, "P%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", mode, octets[0],
                octets[1], octets[2], octets[3], octets[4], octets[5], octets[6], octets[7], octets[8], octets[9],
                octets[10], octets[11], octets[12], octets[13], octets[14], octets[15], octets[16], octets[17],
                octets[18], octets[19]);
  std::string answer;
  if (SendDeviceCommand(answer, data, CMD_NET_CONFIG)) {
    MessageBox("Parameters error !!!", ui::AppTitle(), ui::MB_OK);
    return;
  }
  EndDialog(ui::IDOK);
}
