#pragma once
// The device's four middleware server entries (0 to 3): the defaults from the
// settings file, replaced by the device's own entries where it has them; OK
// writes the entries and reads them again.
#include <array>
#include <string>

#include "ui/Dialog.h"

class cMiddleWareServersDlg : public ui::Dialog {
 public:
  explicit cMiddleWareServersDlg(ui::Dialog* parent = nullptr);

  // Shows the defaults, then the device's entries.
  void LoadServers();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnWriteServers();
  // The load, leaving the entries in keep (writes the device refused) as the
  // technician typed them.
  void LoadServers(const std::array<bool, 4>& keep);

  bool m_bDefaultsSet = false;  // kDefaultMiddlewareServers read from the settings
  std::string m_strDefaultA, m_strDefaultB;
  std::string m_strSettingsProblem;  // why the defaults are missing
  // By entry: the text in its row, the text the last load put there, and
  // whether the device answered for it. An entry that was not read is written
  // only once the technician has changed it.
  std::string m_strEntry[4];
  std::string m_strLoaded[4];
  bool m_bRead[4] = {};
};
