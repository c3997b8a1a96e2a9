#pragma once
#include "ui/Dialog.h"

// The About box, opened from the main dialog's context menu.
class CAboutDlg : public ui::Dialog {
 public:
  explicit CAboutDlg(ui::Dialog* parent = nullptr);

 protected:
  bool OnInitDialog() override;
};
