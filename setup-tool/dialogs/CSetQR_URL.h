#pragma once
// Edits one text parameter of the device: the QR URL or the firmware-update URL.
#include <string>

#include "DeviceCommands.h"
#include "ui/Dialog.h"

class CSetQR_URL : public ui::Dialog {
 public:
  explicit CSetQR_URL(ui::Dialog* parent = nullptr);

  std::string m_strUrl;
  // Set by the caller before DoModal.
  std::string m_strCaption = "Set QR URL";
  int m_nParam = PARAM_QR_URL;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnClickedOk();
  // "P", the parameter number and a comma: what goes before the URL.
  std::string WritePrefix() const;

  // Whether the device answered the read, and the URL it gave: a URL that was
  // not read is written only once the technician has typed one.
  bool m_bRead = false;
  std::string m_strLoaded;
};
