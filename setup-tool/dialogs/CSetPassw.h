#pragma once
// The service password step: lets the caller go on only when the device has
// accepted the typed password.
#include <string>

#include "ui/Dialog.h"

class CSetPassw : public ui::Dialog {
 public:
  explicit CSetPassw(ui::Dialog* parent = nullptr);

  // DoModal() == IDOK only when the device accepted the password.
  std::string m_strPassword;

 protected:
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override { OnClickedOk(); }

 private:
  void OnClickedOk();
};
