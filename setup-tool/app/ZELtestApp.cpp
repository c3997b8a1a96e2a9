#include "ZELtestApp.h"

#include <unistd.h>

#include <cstdio>

#include "CSerialLink.h"
#include "CZELtestDlg.h"
#include "DeviceLibrary.h"
#include "FiscShared.h"
#include "ui/Constants.h"
#include "ui/MessageBox.h"

namespace {

// A box needs the toolkit, which may not start before the program's entry,
// so a failed load is reported once InitInstance runs, before any window.
[[noreturn]] void ReportLoadFailure() {
  char text[80];
  std::snprintf(text, sizeof text, "Cannot  load  zel_interface.so,\nin the Linux (%d bit) System.",
                static_cast<int>(8 * sizeof(void*)));
  ui::MessageBox(nullptr, text, "Dll load failed", ui::MB_ICONERROR);
  // At once: no static destructor and no exit handler.
  ::_exit(1);
}

}  // namespace

CZELtestApp::CZELtestApp() : ui::Application(kSetupApplication) {
  // During static initialisation: only the library, no toolkit object.
  LoadInterfaceLibrary(kDeviceLibraryName, kDeviceLibraryFolder, true);
}

CZELtestApp::~CZELtestApp() {
  if (g_deviceApi.zel_dispose != nullptr) g_deviceApi.zel_dispose();
}

bool CZELtestApp::InitInstance() {
  if (g_hDeviceLibrary == nullptr) ReportLoadFailure();
  SetRegistryKey(kSetupOrganisation);
  InitMessageTexts();
  CZELtestDlg dlg;
  m_pMainWnd = &dlg;
  const int result = dlg.DoModal();
  m_pMainWnd = nullptr;
  if (result == ui::IDCANCEL) g_serialLink.Close();
  return false;
}
