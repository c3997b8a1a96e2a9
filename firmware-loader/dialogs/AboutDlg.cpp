/*
 * Builds the About box from its dialog template and sets its icon once the base class has
 * initialised it.
 */
#include "AboutDlg.h"

#include "PondrakeResources.h"

CAboutDlg::CAboutDlg(ui::Dialog* parent)
    : ui::Dialog(resources::PondrakeDialogTemplate(resources::IDD_ABOUTBOX), parent) {}

bool CAboutDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The picture shows the program's icon.
  GetDlgItem(resources::IDC_ABOUT_ICON).SetIcon(resources::PondrakeIcon(resources::IDR_MAINFRAME));
  return true;
}
