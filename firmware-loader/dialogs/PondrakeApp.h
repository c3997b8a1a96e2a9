/*
 * Declares the application class and the one object main runs.
 */
#pragma once
#include "ui/Application.h"

class CPondrakeApp : public ui::Application {
 public:
  CPondrakeApp();
  bool InitInstance() override;
};

extern CPondrakeApp theLoaderApp;
