#pragma once
// The device's own network settings: DHCP on or off and five IPv4 addresses,
// read when the dialog opens and written on OK.
#include <array>
#include <cstdint>

#include "ui/Dialog.h"

class tcpIpConfig : public ui::Dialog {
 public:
  explicit tcpIpConfig(ui::Dialog* parent = nullptr);

  // Static IP, net mask, gateway, DNS1, DNS2; first octet in the most significant byte.
  std::array<uint32_t, 5> m_address{};
  int m_bDhcp = 0;

  // Mode number of the write: DHCP on, or static addresses.
  static constexpr int kDhcpMode = 22;
  static constexpr int kStaticAddressingMode = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnDhcpCheck();
  void OnClickedOk();
  void ShowAddresses(bool show);

  bool m_readFailed = false;
};
