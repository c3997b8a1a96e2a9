#pragma once
// Asks for the price and the text line of a test sale; the caller reads them
// after OK.
#include <string>

#include "ui/Dialog.h"

class CenterPrice : public ui::Dialog {
 public:
  explicit CenterPrice(ui::Dialog* parent = nullptr);

  std::string m_strPrice;
  std::string m_strSecondLine;

 protected:
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override { OnConfirm(); }

 private:
  void OnConfirm();
};
