#include "PondrakeApp.h"

#include "LoaderSettings.h"
#include "PondrakeDlg.h"

CPondrakeApp::CPondrakeApp() : ui::Application(kLoaderApplication) {}

bool CPondrakeApp::InitInstance() {
  SetRegistryKey(kLoaderOrganisation);
  CPondrakeDlg dlg;
  dlg.DoModal();
  // The program ends with its main dialog, without a message loop of its own.
  return false;
}
