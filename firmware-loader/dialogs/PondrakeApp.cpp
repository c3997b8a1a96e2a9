#include "PondrakeApp.h"

#include "LoaderSettings.h"
#include "PondrakeDlg.h"

CPondrakeApp::CPondrakeApp() : ui::Application(kLoaderApplication) {}

bool CPondrakeApp::InitInstance() {
  SetRegistryKey(kLoaderOrganisation);
  CPondrakeDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  // The program ends with its main dialog, without a message loop of its own.
  return false;
}
