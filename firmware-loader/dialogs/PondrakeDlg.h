#pragma once
// The main dialog: image file, port, Start.
#include <QIcon>
#include <string>

#include "ui/Dialog.h"

class CPondrakeDlg : public ui::Dialog {
 public:
  explicit CPondrakeDlg(ui::Dialog* parent = nullptr);

  // Local text, in the file system's encoding.
  std::string m_strImagePath;
  std::string m_strPortName;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnSysCommand(int id) override;

 private:
  void OnSelectFile();
  void OnStart();
  void OnEncryptImage();

  QIcon m_hIcon;
};
