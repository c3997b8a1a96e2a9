#include "PondrkUplDlg.h"

#include "PondrakeResources.h"

CPondrkUplDlg::CPondrkUplDlg(ui::Dialog* parent)
    : ui::Dialog(resources::PondrakeDialogTemplate(resources::IDD_UPLOAD_DIALOG), parent) {}

bool CPondrkUplDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  m_strStatus.SetStatus({});
  const UploadParams params{m_strImagePath, m_strPortName, m_nBaudRate, m_nByteSize, m_nParity, m_nStopBits};
  // The worker only posts its end; it never waits for this thread.
  m_worker.Start(params, m_strStatus, [this] { PostCall([this] { OnWorkerEnded(); }); });
  m_nTimerId = 1;
  SetTimer(m_nTimerId, 500);
  return true;
}

void CPondrkUplDlg::ShowStatus() {
  ui::Control status = GetDlgItem(resources::IDC_STATUS);
  // Local text: it may carry the image path or the port.
  status.SetLocalText(m_strStatus.Get());
}

void CPondrkUplDlg::OnTimer(int) {
  ShowStatus();
  if (m_closing && m_worker.Done()) EndDialog(m_closeResult);
}

void CPondrkUplDlg::OnPaint() { ShowStatus(); }

// Closing while the worker runs asks it to stop and lets the dialog live on,
// responsive, until the worker has finished its frame; then it closes.
void CPondrkUplDlg::RequestClose(int result) {
  if (m_worker.Done()) {
    EndDialog(result);
    return;
  }
  if (m_closing) return;
  m_closing = true;
  m_closeResult = result;
  m_worker.Break();
  GetDlgItem(ui::IDCANCEL).EnableWindow(false);
}

void CPondrkUplDlg::OnWorkerEnded() {
  ShowStatus();
  if (m_closing) EndDialog(m_closeResult);
}

void CPondrkUplDlg::OnDestroy() {
  // Normally the worker has ended here; a dialog ended any other way still
  // stops it and waits for its current frame.
  m_worker.Break();
  m_worker.Join();
  KillTimer(m_nTimerId);
}
