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

  // The technician set the group's rate: typed it or pressed "Set default".
  bool RateChanged(int group) const;

  // The four rates go out in one command, so they are written only once each
  // was read from the device or set by the technician: per group, whether the
  // device gave its rate; whether "Set default" set all four; and the rates
  // shown after the read, to tell a rate typed since.
  bool m_bRead[4] = {};
  bool m_bDefaultSet = false;
  double m_dLoaded[4] = {};
};
