#pragma once
// Loads a monochrome logo bitmap into the device, row by row, and switches
// the printing of the logo on or off.
#include <cstdint>
#include <string>

#include "ui/Dialog.h"

constexpr int LOGO_SEND_FAILED = 0xAAAA;

// The device's logo size as last reported, kept for the whole run.
extern uint16_t g_nLogoMaxWidthBytes;  // whole bytes
extern uint16_t g_nLogoMaxRows;

class CLoadLogo : public ui::Dialog {
 public:
  explicit CLoadLogo(ui::Dialog* parent = nullptr);

  // 0 when every row was sent, else LOGO_SEND_FAILED (any message is shown here).
  int SendBitmap(const std::string& path);

  std::string m_strPath;  // file system encoding

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnBrowse();
  void OnLogoDisable();
  void OnLogoEnable();
  void OnClickedOk();
};
