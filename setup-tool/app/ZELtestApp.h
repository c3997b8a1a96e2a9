#pragma once
// The setup tool's application object, one per program. Constructing it
// loads the device-interface library, destroying it disposes of it;
// InitInstance runs the main dialog.

#include "ui/Application.h"

class CZELtestApp : public ui::Application {
 public:
  CZELtestApp();
  ~CZELtestApp() override;
  CZELtestApp(const CZELtestApp&) = delete;
  CZELtestApp& operator=(const CZELtestApp&) = delete;

  // Without the library: the load-failure message, then exit code 1.
  int Run(int argc, char** argv) override;
  // Always false: the program ends when the main dialog has ended.
  bool InitInstance() override;
};
