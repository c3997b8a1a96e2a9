#include "cSetKeyDlg.h"

#include <QLineEdit>
#include <QWidget>

#include "DeviceTextFields.h"
#include "FiscConnectivityResources.h"
#include "FiscSettings.h"
#include "ui/CodePage1253.h"
#include "ui/DataExchange.h"

using namespace resources::fisc_connectivity;

cSetKeyDlg::cSetKeyDlg(ui::Dialog* parent) : ui::Dialog(FiscConnectivityTemplate(IDD_SET_KEY), parent) {
  MapCommand(ui::IDOK, [this] { OnAccept(); });
}

cSetKeyDlg::~cSetKeyDlg() { WipeSecret(m_strValue); }

bool cSetKeyDlg::OnInitDialog() {
  // Hide before the value reaches the edit, so that it is never drawn readable.
  if (m_bHideText) {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_KEY_VALUE).widget())) edit->setEchoMode(QLineEdit::Password);
  }
  ui::Dialog::OnInitDialog();
  Window()->setWindowTitle(ui::FromCp1253(m_strTitle));
  return true;
}

void cSetKeyDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_KEY_VALUE, m_strValue);
  if (m_nSentWith) DDV_FitsFrame(dx, m_strValue, *m_nSentWith);
}

void cSetKeyDlg::OnAccept() {
  // A refused text keeps the prompt open: its starting text is no answer.
  if (!UpdateData()) return;
  EndDialog(ui::IDOK);
}
