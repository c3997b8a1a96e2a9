#pragma once
// Fiscalises the device with the serial number the technician types, after
// making sure its SD-card electronic journal is active. Leaves the result in
// g_strResultText for the main dialog.
#include <string>

#include "ui/Dialog.h"

class CFiscalization : public ui::Dialog {
 public:
  explicit CFiscalization(ui::Dialog* parent = nullptr);

  std::string m_strSerial;
  std::string m_strSecond;  // its edit is hidden, so it stays empty

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnFiscalize();
};
