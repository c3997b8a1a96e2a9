#pragma once
// The setup tool's main window: connection state, the last answer, one button
// per service operation, and the connection monitor that tells the command
// sender whether the library has a device.
#include <QIcon>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include "ui/Control.h"
#include "ui/Dialog.h"

class CZELtestDlg : public ui::Dialog {
 public:
  explicit CZELtestDlg(ui::Dialog* parent = nullptr);
  ~CZELtestDlg() override;

  // Ticks the status check boxes from g_strStatus.
  void UpdateStatusChecks();

  std::string m_strPortName;
  int m_nPortIndex = 0;
  int m_nBaudIndex = 10;  // 115200
  int m_nDeviceType = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnDestroy() override;

 private:
  void LoadBanner();

  void ConnectionMonitorThread();
  void StartConnectionMonitor();
  void StopConnectionMonitor();

  // Runs dialog Dlg modally on the stack; returns its result.
  template <typename Dlg>
  int RunDialog();

  void OnSetDateTime();
  void OnSetQrUrl();
  void OnDailyZReport();
  void OnConnectivity();
  void OnPaperFeed();
  void OnFiscalStart();
  void OnSetSerialNumber();
  void OnHeaderProgramming();
  void OnLoadLogo();
  void OnOperatorNames();
  void OnOperatorPasswords();
  void OnSetTaxRates();
  void OnSdActivation();
  void OnTcpConfig();
  void OnDepartments();
  void OnAdvancedCommandMode();
  void OnSetFwUpdateUrl();
  void OnDeletePluDatabase();
  void OnDefaultMiddlewares();
  void OnPortSelect();
  void OnDeviceTypeChange();
  void OnTestSale();
  void OnFmReportByDate();
  void OnTestReceipt();

  // Runs the service password step; true when the device accepted it.
  bool ServicePasswordAccepted();

  // Reads the controls, sends the commands under the wait cursor with their
  // answers into the answer box, and shows it.
  struct ShownCommand {
    const char* data;
    unsigned command;
  };
  void SendShown(std::initializer_list<ShownCommand> commands);

  QIcon m_hIcon;
  ui::Control m_btnQrUrl;
  ui::Control m_btnFiscalStart;
  ui::Control m_btnConnectivity;
  ui::Control m_lblConnection;
  ui::Control m_pBanner;

  // The monitor runs while m_bMonitorRun is set; the stop clears it, wakes the
  // monitor from its pause and joins it.
  std::thread m_monitor;
  std::mutex m_monitorLock;
  std::condition_variable m_monitorWake;
  bool m_bMonitorRun = false;
};
