/*
 * Ties the interface library's lifetime to the application object: the constructor loads it, Run
 * refuses to start without it, InitInstance runs the main dialog, and the destructor calls the
 * library's dispose function.
 */
#include "ZELtestApp.h"

#include <cstdio>
#include <string>

#include "CSerialLink.h"
#include "CZELtestDlg.h"
#include "DeviceApi.h"
#include "DeviceLibrary.h"
#include "FiscSettings.h"
#include "SharedTexts.h"
#include "ui/Constants.h"

namespace {

// The box needs the toolkit, which Run starts: a failed load is reported
// there, before any window.
[[noreturn]] void ReportLoadFailure(int argc, char** argv) {
  char first[80];
  std::snprintf(first, sizeof first, "Cannot  load  libzel_interface.so,\nin the Linux (%d bit) System.",
                static_cast<int>(8 * sizeof(void*)));
  std::string text = first;
  if (const std::string& why = DeviceLibraryRefusal(); !why.empty()) {
    const std::string folder = kDeviceLibraryFolder;
    // For "zel/x64" this names both "zel" and "zel/x64", since each folder on the way is checked
    // when loading.
    text += "\n\n" + why + ".\nThe library and its folders " + folder.substr(0, folder.find('/')) + " and " + folder +
            " must belong to you (or root) and be writable by their owner only.";
  }
  ui::ExitWithStartupMessage(argc, argv, text, "Dll load failed", ui::MB_ICONERROR, 1);
}

}  // namespace

CZELtestApp::CZELtestApp() : ui::Application(kSetupApplication) {
  LoadInterfaceLibrary(kDeviceLibraryName, kDeviceLibraryFolder);
}

CZELtestApp::~CZELtestApp() {
  // The slot is null when the library was not loaded or does not export this name.
  if (g_deviceApi.zel_dispose != nullptr) g_deviceApi.zel_dispose();
}

int CZELtestApp::Run(int argc, char** argv) {
  if (g_hDeviceLibrary == nullptr) ReportLoadFailure(argc, argv);
  return ui::Application::Run(argc, argv);
}

bool CZELtestApp::InitInstance() {
  SetRegistryKey(kSetupOrganisation);
  // Must come before the dialog is built and shown, as it fills the texts the dialogs share.
  InitMessageTexts();
  CZELtestDlg dlg;
  if (dlg.DoModal() == ui::IDCANCEL) g_serialLink.Close();
  return false;
}
