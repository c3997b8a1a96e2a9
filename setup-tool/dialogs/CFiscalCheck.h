#pragma once
// Shows, read-only, what the device will fiscalise with: header lines 0 to 7,
// the four VAT rates and the serial number. OK goes on, Cancel stops.
#include <string>

#include "ui/Dialog.h"

class CFiscalCheck : public ui::Dialog {
 public:
  explicit CFiscalCheck(ui::Dialog* parent = nullptr);

  std::string m_strLine[8];
  std::string m_strRate[4];
  std::string m_strSerial;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnAccept();
};
