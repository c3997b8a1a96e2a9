#include "PondrakeDlg.h"

#include "AboutDlg.h"
#include "ImageEncryption.h"
#include "LoaderSettings.h"
#include "PondrakeResources.h"
#include "PondrkUplDlg.h"
#include "ui/DataExchange.h"
#include "ui/FileDialog.h"
#include "ui/MessageBox.h"

using namespace resources;

CPondrakeDlg::CPondrakeDlg(ui::Dialog* parent)
    : ui::Dialog(PondrakeDialogTemplate(IDD_PONDRAKE_DIALOG), parent), m_hIcon(PondrakeIcon(IDR_MAINFRAME)) {
  MapCommand(IDC_SELECT_FILE, [this] { OnSelectFile(); });
  MapCommand(ui::IDOK, [this] { OnStart(); });
  MapCommand(IDC_ENCRYPT_IMAGE, [this] { OnEncryptImage(); });
}

bool CPondrakeDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const std::string about = PondrakeString(IDS_ABOUTBOX);
  if ((Template().style & ui::kSysMenu) && !about.empty()) {
    AppendContextMenuSeparator();
    AppendContextMenuItem(IDM_ABOUTBOX, about);
  }
  SetIcon(m_hIcon);
  return true;
}

void CPondrakeDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_FileName(dx, IDC_IMAGE_PATH, m_strImagePath);
  // A port is a device path: local text, as the image path is.
  ui::DDX_FileName(dx, IDC_PORT, m_strPortName);
}

void CPondrakeDlg::OnSysCommand(int id) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.DoModal();
  }
}

void CPondrakeDlg::OnSelectFile() {
  ui::FileDialog dialog(true, "bin", {}, ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT,
                        "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||", this);
  // A refused port would be put back as it was before: the technician corrects it first.
  if (!UpdateData()) return;
  if (dialog.DoModal() == ui::IDOK) m_strImagePath = dialog.GetPathName();
  UpdateData(false);
}

void CPondrakeDlg::OnStart() {
  // A refused port leaves the previous one in the member: nothing starts.
  if (!UpdateData()) return;
  CPondrkUplDlg upload(this);
  upload.m_strImagePath = m_strImagePath;
  upload.m_strPortName = m_strPortName;
  upload.m_nBaudRate = 115200;
  upload.m_nByteSize = 8;
  upload.m_nParity = 2;
  upload.m_nStopBits = 2;
  upload.DoModal();
}

void CPondrakeDlg::OnEncryptImage() {
  const EncryptResult result = EncryptImageCopy(m_strImagePath, LoaderSettingsPath());
  // The messages may name the image or the settings file.
  if (!result.ok) ui::AfxMessageBoxLocal(result.message, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}
