#pragma once
// The free command mode: any command number with any data text goes straight
// to the library; the raw answer and the six status bytes are shown as they come.
#include "ui/Dialog.h"

class cDirectCmdMode : public ui::Dialog {
 public:
  explicit cDirectCmdMode(ui::Dialog* parent = nullptr);

 private:
  // Button 1 (also Enter): sends; the dialog stays open.
  void OnSendCommand();
};
