#pragma once
// Asks for a serial number; the caller sends it to the device.
#include <string>

#include "ui/Dialog.h"

class CSetSN : public ui::Dialog {
 public:
  explicit CSetSN(ui::Dialog* parent = nullptr);

  // The text as typed, once the dialog ended with OK.
  std::string m_strSerial;

 protected:
  void DoDataExchange(ui::DataExchange& dx) override;
};
