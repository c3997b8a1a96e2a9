/*
 * Runs the tool's main window: its buttons open dialogs or send device commands, while a
 * background thread keeps the connection label current. Handlers and several dialogs share
 * g_strResponse, which the data exchange ties to the answer field, so a command's answer shows
 * only after UpdateData(false). UpdateData() copies the field back into g_strResponse, so it has
 * to come before a send, not after it. SendDeviceCommand returns true on failure. The monitor
 * thread is started by OnInitDialog, stopped by OnDestroy or the destructor, and reaches the
 * window only through calls it posts.
 */
#include "CZELtestDlg.h"

#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "CDatePeriod.h"
#include "CFiscalCheck.h"
#include "CFiscalization.h"
#include "CLoadLogo.h"
#include "CSerialLink.h"
#include "CSetClerk.h"
#include "CSetPassw.h"
#include "CSetQR_URL.h"
#include "CSetSN.h"
#include "CSetTaxRates.h"
#include "CSetheaderFooter.h"
#include "CenterPrice.h"
#include "DeviceAnswerFields.h"
#include "DeviceApi.h"
#include "DeviceCommands.h"
#include "FiscMainResources.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "cDeptProg.h"
#include "cDirectCmdMode.h"
#include "cMiddleWareServersDlg.h"
#include "cVer23Connection.h"
#include "platform/ThreadName.h"
#include "tcpIpConfig.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_main;

namespace {

// Indexed by the selection in the baud rate list, so the order here must match the order of that
// list.
const int32_t g_baudRates[11] = {1200, 2400, 4800, 9600, 14400, 19200, 28800, 33600, 38400, 57600, 115200};

// The pause between two connection tests; the time a test takes comes on top of it.
constexpr auto kMonitorPeriod = std::chrono::milliseconds(1000);
constexpr char kBannerFile[] = "inLogo.bmp";

// Ties one bit of the device status to the check box that shows it: byte counts from 0 in the
// status, and mask picks the bit in that byte.
struct StatusBox {
  int byte;
  unsigned mask;
  int id;
};

// Byte 3 and the bits not listed have no box.
constexpr StatusBox kStatusBoxes[] = {
    {0, 0x20, IDC_ST_GLOBAL_ERROR},
    {0, 0x04, IDC_ST_DATE_TIME_NOT_SET},
    {0, 0x02, IDC_ST_INVALID_COMMAND},
    {0, 0x01, IDC_ST_SYNTAX_ERROR},
    {1, 0x20, IDC_ST_WRONG_PASSWORD},
    {1, 0x08, IDC_ST_BYTE1_BIT3},
    {1, 0x04, IDC_ST_RAM_RESET},
    {1, 0x02, IDC_ST_UNALLOWED_COMMAND},
    {2, 0x20, IDC_ST_NONFISCAL_RECEIPT_OPEN},
    {2, 0x08, IDC_ST_FISCAL_RECEIPT_OPEN},
    {2, 0x04, IDC_ST_PAPER2_END},
    {2, 0x01, IDC_ST_PAPER_END},
    {4, 0x10, IDC_ST_FM_FULL},
    {4, 0x08, IDC_ST_FM_NEARLY_FULL},
    {4, 0x04, IDC_ST_FM_WRONG_RECORD},
    {4, 0x01, IDC_ST_FM_WRITE_ERROR},
    {5, 0x20, IDC_ST_SERIAL_RECORDED},
    {5, 0x08, IDC_ST_FISCALIZED},
    {5, 0x01, IDC_ST_FM_READ_ONLY},
};

// Value of one upper-case hexadecimal digit; a missing or other character counts as 0.
unsigned HexDigit(const std::string& text, size_t index) {
  if (index >= text.size()) return 0;
  const char c = text[index];
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

}  // namespace

CZELtestDlg::CZELtestDlg(ui::Dialog* parent)
    : ui::Dialog(FiscMainDialogTemplate(IDD_ZELTEST_DIALOG), parent), m_hIcon(FiscMainIcon(IDR_MAINFRAME)) {
  MapCommand(IDC_SET_DATE_TIME, [this] { OnSetDateTime(); });
  MapCommand(IDC_SET_QR_URL, [this] { OnSetQrUrl(); });
  MapCommand(IDC_DAILY_Z_REPORT, [this] { OnDailyZReport(); });
  MapCommand(IDC_CONNECTIVITY, [this] { OnConnectivity(); });
  MapCommand(IDC_PAPER_FEED, [this] { OnPaperFeed(); });
  MapCommand(IDC_FISCAL_START, [this] { OnFiscalStart(); });
  MapCommand(IDC_SET_SN, [this] { OnSetSerialNumber(); });
  MapCommand(IDC_HEADER_PROGRAMMING, [this] { OnHeaderProgramming(); });
  MapCommand(IDC_LOAD_LOGO, [this] { OnLoadLogo(); });
  MapCommand(IDC_OPERATOR_NAMES, [this] { OnOperatorNames(); });
  MapCommand(IDC_OPERATOR_PASSWORDS, [this] { OnOperatorPasswords(); });
  MapCommand(IDC_SET_TAX_RATES, [this] { OnSetTaxRates(); });
  MapCommand(IDC_SD_ACTIVATION, [this] { OnSdActivation(); });
  MapCommand(IDC_TCP_CONFIG, [this] { OnTcpConfig(); });
  MapCommand(IDC_DEPARTMENTS, [this] { OnDepartments(); });
  MapCommand(IDC_ADVANCED_COMMAND_MODE, [this] { OnAdvancedCommandMode(); });
  MapCommand(IDC_SET_FW_UPDATE_URL, [this] { OnSetFwUpdateUrl(); });
  MapCommand(IDC_DELETE_PLU_DATABASE, [this] { OnDeletePluDatabase(); });
  MapCommand(IDC_DEFAULT_MIDDLEWARES, [this] { OnDefaultMiddlewares(); });
  MapCommand(IDC_EXIT, [this] { OnCancel(); });
  // The loop needs the four port ids to be consecutive. One handler serves them all, because the
  // data exchange tells it which button is selected.
  for (int id = IDC_COM1; id <= IDC_COM4; ++id) MapCommand(id, [this] { OnPortSelect(); });
  MapNotify(IDC_BAUD_RATE, ui::Notify::SelChange, [this] { OnPortSelect(); });
  MapNotify(IDC_DEVICE_TYPE, ui::Notify::SelChange, [this] { OnDeviceTypeChange(); });
  // Routed although the template offers no control for them.
  MapCommand(IDC_TEST_SALE, [this] { OnTestSale(); });
  MapCommand(IDC_FM_REPORT_BY_DATE, [this] { OnFmReportByDate(); });
  MapCommand(IDC_TEST_RECEIPT, [this] { OnTestReceipt(); });
}

// A std::thread destroyed while still joinable ends the program, so the monitor is stopped here
// even if OnDestroy never ran. After OnDestroy this second stop finds nothing to join.
CZELtestDlg::~CZELtestDlg() { StopConnectionMonitor(); }

bool CZELtestDlg::OnInitDialog() {
  // The connection label has to be looked up before the monitor starts, since the calls the
  // monitor posts write to it.
  m_btnQrUrl = GetDlgItem(IDC_SET_QR_URL);
  m_btnFiscalStart = GetDlgItem(IDC_FISCAL_START);
  m_btnConnectivity = GetDlgItem(IDC_CONNECTIVITY);
  m_lblConnection = GetDlgItem(IDC_CONNECTION);
  ui::Dialog::OnInitDialog();
  if (auto* answer = qobject_cast<QLineEdit*>(GetDlgItem(IDC_ANSWER).widget())) answer->setAlignment(Qt::AlignCenter);
  SetIcon(m_hIcon);
  m_pBanner = GetDlgItem(IDC_BANNER);
  LoadBanner();
  StartConnectionMonitor();
  return true;
}

void CZELtestDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Radio(dx, IDC_COM1, m_nPortIndex);
  ui::DDX_Text(dx, IDC_ANSWER, g_strResponse);
  ui::DDX_CBIndex(dx, IDC_BAUD_RATE, m_nBaudIndex);
  ui::DDX_CBIndex(dx, IDC_DEVICE_TYPE, m_nDeviceType);
}

void CZELtestDlg::OnDestroy() { StopConnectionMonitor(); }

void CZELtestDlg::LoadBanner() {
  // The name has no directory, so the bitmap is looked for in the current working directory. The
  // error_code overload makes a failed lookup count as no file instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(kBannerFile, error)) return;  // the template's picture stays
  if (auto* picture = qobject_cast<QLabel*>(m_pBanner.widget())) picture->setAlignment(Qt::AlignCenter);
  // Only a bitmap file is taken; an unreadable one leaves the picture empty.
  QImageReader reader(QString::fromLatin1(kBannerFile), "bmp");
  m_pBanner.SetBitmap(QPixmap::fromImage(reader.read()));
}

// ---------------------------------------------------------------- monitor

void CZELtestDlg::StartConnectionMonitor() {
  // Assigning to a thread that is still joinable would end the program, so an earlier monitor is
  // joined first.
  StopConnectionMonitor();
  {
    std::lock_guard lock(m_monitorLock);
    // Set before the thread exists: a monitor that found it false would leave after its first
    // test.
    m_bMonitorRun = true;
  }
  m_monitor = std::thread([this] { ConnectionMonitorThread(); });
  platform::NameThread(m_monitor, "fisc monitor");
}

void CZELtestDlg::StopConnectionMonitor() {
  {
    // Changing the flag under the lock keeps it from falling between the monitor's check of the
    // flag and its going to sleep. The wake-up would then be lost and the join would last until
    // the pause ran out.
    std::lock_guard lock(m_monitorLock);
    m_bMonitorRun = false;
  }
  m_monitorWake.notify_all();
  // Bounded by one cycle: the connection test under way, if any.
  if (m_monitor.joinable()) m_monitor.join();
}

// Tests first and looks at the stop flag afterwards, so even a monitor stopped at once makes one
// test. The function pointer is fetched anew in each round; while it is null, the device counts as
// disconnected, as it does for any result but 1.
void CZELtestDlg::ConnectionMonitorThread() {
  for (;;) {
    const auto test = g_deviceApi.zel_test_connection;
    const bool connected = test != nullptr && test() == 1;
    m_bDllConnected = connected ? 1 : 0;
    // Handed over, never waited for: the user-interface thread may be busy
    // with a command or be joining this thread.
    PostCall([this, connected] { m_lblConnection.SetWindowText(connected ? "Connected" : "Disconnected"); });
    std::unique_lock lock(m_monitorLock);
    // The lock is released during the pause. wait_for returns the predicate's value: true when a
    // stop was asked for, which ends the loop, and false when the second ran out, which leads to
    // the next test.
    if (m_monitorWake.wait_for(lock, kMonitorPeriod, [this] { return !m_bMonitorRun; })) break;
  }
}

// ---------------------------------------------------------------- status

void CZELtestDlg::UpdateStatusChecks() {
  // The status is text with two hexadecimal digits per byte, so byte n starts at character 2 * n.
  // With "A0" as byte 0 the value is 10 << 4 | 0 = 0xA0: mask 0x20 ticks its box, mask 0x04 clears
  // its own. A status that is too short reads as zeros and clears the boxes of the absent bytes.
  for (const auto& box : kStatusBoxes) {
    const unsigned value = HexDigit(g_strStatus, 2 * box.byte) << 4 | HexDigit(g_strStatus, 2 * box.byte + 1);
    CheckDlgButton(box.id, (value & box.mask) != 0 ? 1 : 0);
  }
  UpdateData(false);
}

// ---------------------------------------------------------------- handlers

template <typename Dlg>
int CZELtestDlg::RunDialog() {
  // The dialog is gone once this returns, leaving only its result code. Handlers that must fill in
  // or read its fields create the dialog themselves.
  Dlg dialog(this);
  return dialog.DoModal();
}

bool CZELtestDlg::ServicePasswordAccepted() { return RunDialog<CSetPassw>() == ui::IDOK; }

void CZELtestDlg::OnSetDateTime() {
  if (!UpdateData()) return;
  if (!ServicePasswordAccepted()) return;
  ui::WaitCursor wait;
  // Taken once the password is through, so that the time the technician took
  // to type it does not put the device clock behind.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char data[32];
  // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024, 14:07:09 has month 2 and year 124
  // and goes out as "05-03-24 14:07:09".
  std::snprintf(data, sizeof data, "%02d-%02d-%02d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
  SendDeviceCommand(g_strResponse, data, CMD_SET_DATE_TIME);
  UpdateData(false);
}

void CZELtestDlg::OnSetQrUrl() {
  if (!ServicePasswordAccepted()) return;
  CSetQR_URL url(this);
  url.m_strCaption = "Set QR URL";
  // Set before DoModal, because the dialog reads this parameter as it opens. Its result is not
  // needed here: the dialog does the write and reports a failure itself.
  url.m_nParam = PARAM_QR_URL;
  url.DoModal();
}

void CZELtestDlg::OnSetFwUpdateUrl() {
  if (!ServicePasswordAccepted()) return;
  CSetQR_URL url(this);
  url.m_strCaption = "Set FW update URL";
  url.m_nParam = PARAM_FW_UPDATE_URL;
  url.DoModal();
}

void CZELtestDlg::SendShown(std::initializer_list<ShownCommand> commands) {
  if (!UpdateData()) return;
  {
    ui::WaitCursor wait;
    // Each is sent whatever became of the one before; the last answer shows.
    for (const ShownCommand& c : commands) SendDeviceCommand(g_strResponse, c.data, c.command);
  }
  UpdateData(false);
}

void CZELtestDlg::OnDailyZReport() { SendShown({{"1", CMD_DAILY_REPORT}}); }

void CZELtestDlg::OnPaperFeed() { SendShown({{"1", CMD_PAPER_FEED}}); }

void CZELtestDlg::OnConnectivity() { RunDialog<cVer23Connection>(); }

void CZELtestDlg::OnFiscalStart() {
  // Fiscalization is offered only after the check ended with OK. How the second dialog ended is
  // not looked at; what it left in the shared texts is shown either way.
  if (RunDialog<CFiscalCheck>() != ui::IDOK) return;
  RunDialog<CFiscalization>();
  if (!g_strLastStatus.empty()) {
    g_strStatus = g_strLastStatus;
    UpdateStatusChecks();
  }
  // UpdateStatusChecks has already refreshed the window, but with the previous answer, so the
  // result text needs a refresh of its own.
  g_strResponse = g_strResultText;
  UpdateData(false);
}

void CZELtestDlg::OnSetSerialNumber() {
  CSetSN serial(this);
  if (serial.DoModal() == ui::IDOK) {
    ui::WaitCursor wait;
    // A serial of "123" goes out as "1,123,0". The dialog has already refused a comma in it, which
    // would shift the fields.
    SendDeviceCommand(g_strResponse, "1," + serial.m_strSerial + ",0", CMD_SET_SERIAL_NUMBER);
  }
  UpdateData(false);
}

void CZELtestDlg::OnHeaderProgramming() {
  RunDialog<CSetheaderFooter>();
  // The dialog leaves the device's answers in g_strResponse, so the answer field is refreshed even
  // after a cancel.
  UpdateData(false);
}

void CZELtestDlg::OnLoadLogo() {
  RunDialog<CLoadLogo>();
  UpdateData(false);
}

void CZELtestDlg::OnOperatorNames() {
  RunDialog<CSetClerkName>();
  UpdateData(false);
}

void CZELtestDlg::OnOperatorPasswords() {
  RunDialog<CSetClerkPass>();
  UpdateData(false);
}

void CZELtestDlg::OnSetTaxRates() { RunDialog<CSetTaxRates>(); }

void CZELtestDlg::OnSdActivation() {
  constexpr char kActivationError[] = "SD Card EJ activation err !!!";
  if (!ServicePasswordAccepted()) return;
  // A local answer, so the main window's answer field stays as it was; the outcome is told by
  // message boxes only.
  std::string answer;
  if (SendDeviceCommand(answer, {}, CMD_GET_EJ_STATUS)) {
    ui::AfxMessageBox(kActivationError);
    return;
  }
  // Only a first field of "0" leads on to the activation; any other text, an empty one included,
  // is reported as already active.
  if (AnswerField(answer, 0) != "0") {
    ui::AfxMessageBox("SD Card EJ allready active !!!");
    return;
  }
  if (ui::AfxMessageBox("SD Card EJ activation is needed !!!", ui::MB_OKCANCEL) != ui::IDOK) return;
  if (SendDeviceCommand(answer, {}, CMD_ACTIVATE_EJ)) ui::AfxMessageBox(kActivationError);
}

void CZELtestDlg::OnTcpConfig() { RunDialog<tcpIpConfig>(); }

void CZELtestDlg::OnDepartments() { RunDialog<cDeptProg>(); }

void CZELtestDlg::OnAdvancedCommandMode() { RunDialog<cDirectCmdMode>(); }

void CZELtestDlg::OnDeletePluDatabase() {
  if (ui::AfxMessageBox("Confirm operation please !!!", ui::MB_OKCANCEL) != ui::IDOK) return;
  SendShown({{"D76,75", CMD_PLU_DATA}});
}

void CZELtestDlg::OnDefaultMiddlewares() { RunDialog<cMiddleWareServersDlg>(); }

// Serves a change of port and a change of rate alike: both reopen the line with the current pair.
void CZELtestDlg::OnPortSelect() {
  if (!UpdateData()) return;
  static const char* const kPorts[4] = {"COM1", "COM2", "COM3", "COM4"};
  // With no port selected the name used last is kept.
  if (m_nPortIndex >= 0 && m_nPortIndex < 4) m_strPortName = kPorts[m_nPortIndex];
  {
    ui::WaitCursor wait;
    // No rate selected: nothing to open the line with.
    const bool rateKnown = m_nBaudIndex >= 0 && m_nBaudIndex < 11;
    // Starts as a failure, so a missing rate takes the same error path as a failed open, but
    // without closing the line in use.
    uint32_t result = 1;
    if (rateKnown) {
      // The old line is closed first, so after a failed open this handler leaves no line open.
      g_serialLink.Close();
      result = g_serialLink.Open(m_strPortName, g_baudRates[m_nBaudIndex], 8, 0, 0);
    }
    if (result != 0) {
      MessageBox("Connection Error", {}, ui::MB_OK | ui::MB_ICONEXCLAMATION);
      g_strResponse = g_messageTexts[MSG_ERROR];
    } else if (g_serialLink.SetNotifyWindow(reinterpret_cast<NotifyWindow>(Window())) != 0) {
      MessageBox("Failed to send handle for messages", {}, ui::MB_OK | ui::MB_ICONEXCLAMATION);
      g_strResponse = g_messageTexts[MSG_ERROR];
    }
  }
  UpdateData(false);
}

void CZELtestDlg::OnDeviceTypeChange() {
  if (!UpdateData()) return;
  // Only the first entry of the list enables the three buttons; any other entry, or no selection,
  // disables them.
  const bool m5 = m_nDeviceType == 0;
  m_btnQrUrl.EnableWindow(m5);
  m_btnFiscalStart.EnableWindow(m5);
  m_btnConnectivity.EnableWindow(m5);
}

void CZELtestDlg::OnTestSale() {
  // The order makes up one receipt: open, item, total, close. The field ends up showing the answer
  // to the close.
  SendShown({{"1,0,1", CMD_OPEN_FISCAL_RECEIPT},
             {"1*3,0@5", CMD_TEST_ITEM},
             {"\t", CMD_TOTAL},
             {"", CMD_CLOSE_FISCAL_RECEIPT}});
}

void CZELtestDlg::OnFmReportByDate() {
  if (!UpdateData()) return;
  {
    ui::WaitCursor wait;
    CDatePeriod period(this);
    if (period.DoModal() == ui::IDOK) {
      const ui::DateTime& from = period.m_dateFrom;
      const ui::DateTime& to = period.m_dateTo;
      char data[64];
      // Day, month and two-digit year without separators: 5 to 31 March 2024 gives
      // "050324,310324". Subtracting 2000 yields two digits only for the years 2000 to 2099.
      std::snprintf(data, sizeof data, "%.2d%.2d%.2d,%.2d%.2d%.2d", from.day, from.month, from.year - 2000, to.day,
                    to.month, to.year - 2000);
      SendDeviceCommand(g_strResponse, data, CMD_FM_REPORT_BY_DATE);
    }
  }
  UpdateData(false);
}

void CZELtestDlg::OnTestReceipt() {
  CenterPrice price(this);
  if (price.DoModal() != ui::IDOK) return;
  // Unlike the test sale, this stops when the receipt cannot be opened.
  if (SendDeviceCommand(g_strResponse, "1,0,1", CMD_OPEN_FISCAL_RECEIPT)) {
    UpdateData(false);  // the technician sees why nothing was sold
    return;
  }
  // A second line "AB" and a price "1.50" give "TEST", a line feed, "AB", a tab and "A1.50".
  SendDeviceCommand(g_strResponse, "TEST\n" + price.m_strSecondLine + "\tA" + price.m_strPrice, CMD_REGISTER_SALE);
  SendDeviceCommand(g_strResponse, "\t", CMD_TOTAL);
  // Puts the answer to the total in the field before the close overwrites g_strResponse.
  UpdateData(false);
  SendDeviceCommand(g_strResponse, {}, CMD_CLOSE_FISCAL_RECEIPT);
  UpdateData(false);
}
