#pragma once
// Shows the device's four VAT rates and writes new ones once the service
// password has been accepted.
#include "ui/Dialog.h"

class CSetTaxRates : public ui::Dialog {
 public:
  explicit CSetTaxRates(ui::Dialog* parent = nullptr);

  // Rates in percent of VAT groups A to D.
  double m_dRates[4] = {6.0, 13.0, 24.0, 36.0};

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnSetDefault();
  void OnClickedOk();

  // Whether the device answered the read, and the rates shown then: rates
  // that were not read are written only once the technician changed them.
  bool m_bRead = false;
  double m_dLoaded[4] = {};
};
