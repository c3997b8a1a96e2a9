#pragma once
// The device's four middleware server entries (0 to 3): the defaults from the
// settings file, replaced by the device's own entries where it has them; OK
// writes all four and reads them again.
#include <string>

#include "ui/Dialog.h"

class cMiddleWareServersDlg : public ui::Dialog {
 public:
  explicit cMiddleWareServersDlg(ui::Dialog* parent = nullptr);

  // Shows the defaults, then the device's entries.
  void LoadServers();

 protected:
  bool OnInitDialog() override;

 private:
  void OnWriteServers();

  bool m_bDefaultsSet = false;  // kDefaultMiddlewareServers read from the settings
  std::string m_strDefaultA, m_strDefaultB;
  std::string m_strSettingsProblem;  // why the defaults are missing
};
