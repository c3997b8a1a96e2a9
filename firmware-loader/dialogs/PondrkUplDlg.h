#pragma once
// The progress dialog: runs the upload worker and shows its status text.
#include <cstdint>
#include <string>

#include "UploadWorker.h"
#include "ui/Dialog.h"

class CPondrkUplDlg : public ui::Dialog {
 public:
  explicit CPondrkUplDlg(ui::Dialog* parent = nullptr);

  // Set by the main dialog before DoModal; unchanged while the worker runs.
  std::string m_strImagePath;
  std::string m_strPortName;
  uint32_t m_nBaudRate = 115200;
  uint16_t m_nByteSize = 8;
  uint16_t m_nParity = 2;
  uint16_t m_nStopBits = 2;

  // The status text, replaced by the worker under its lock.
  UploadStatusText m_strStatus;

  // The upload this dialog runs, with its stop handshake.
  const UploadWorker& Worker() const { return m_worker; }

 protected:
  bool OnInitDialog() override;
  void OnTimer(int id) override;
  void OnPaint() override;
  void OnOK() override { RequestClose(ui::IDOK); }
  void OnCancel() override { RequestClose(ui::IDCANCEL); }
  void OnDestroy() override;

 private:
  void ShowStatus();
  void RequestClose(int result);
  void OnWorkerEnded();

  int m_nTimerId = 0;
  UploadWorker m_worker;
  bool m_closing = false;
  int m_closeResult = ui::IDCANCEL;
};
