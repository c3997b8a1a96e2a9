#include "CLoadLogo.h"

#include <string>
#include <vector>

#include "CSerialLink.h"
#include "DeviceAnswerFields.h"
#include "DeviceCommands.h"
#include "DeviceFrame.h"
#include "FiscLogoResources.h"
#include "LogoBitmap.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "ui/DataExchange.h"
#include "ui/FileDialog.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

using namespace resources::fisc_logo;

uint16_t g_nLogoMaxWidthBytes = 0;
uint16_t g_nLogoMaxRows = 0;

namespace {

constexpr const char* kInvalidFormat =
    "Invalid file format!!!\nHave to use monochrome bitmap file WITHOUT compression";

constexpr const char* kNarrowerThanAByte = "The device's logo is narrower than 8 dots: nothing was sent!!!";

std::string TooLongText(uint32_t bytesPerRow) {
  return "A logo row of " + std::to_string(8 * bytesPerRow) + " dots does not fit in one command: nothing was sent!!!";
}

std::string RowData(uint32_t row, const std::string& hex) { return std::to_string(row) + "," + hex; }

// Local text: the path as the file system holds it.
std::string CannotOpenText(const std::string& path) { return "Can't open file " + path + "!!!"; }

}  // namespace

CLoadLogo::CLoadLogo(ui::Dialog* parent) : ui::Dialog(FiscLogoTemplate(IDD_LOAD_LOGO), parent) {
  MapCommand(IDC_LOGO_BROWSE, [this] { OnBrowse(); });
  MapCommand(IDC_LOGO_DISABLE, [this] { OnLogoDisable(); });
  MapCommand(IDC_LOGO_ENABLE, [this] { OnLogoEnable(); });
  MapCommand(ui::IDOK, [this] { OnClickedOk(); });
}

bool CLoadLogo::OnInitDialog() { return ui::Dialog::OnInitDialog(); }

// The edit has no label before it to name it in a refusal.
void CLoadLogo::DoDataExchange(ui::DataExchange& dx) { ui::DDX_FileName(dx, IDC_LOGO_PATH, m_strPath, "Logo file"); }

void CLoadLogo::OnBrowse() {
  if (!UpdateData()) return;
  ui::FileDialog dialog(true, {}, {}, ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT, {}, this);
  if (dialog.DoModal() == ui::IDOK) m_strPath = dialog.GetPathName();
  UpdateData(false);
}

// The switches take nothing from the fields, and the radio already shows the
// choice: a refusal of the path here would read as though it had not gone out.
void CLoadLogo::OnLogoDisable() {
  ui::WaitCursor wait;
  SendDeviceCommand(g_strResponse, "L0", CMD_HEADER_LINE);
}

void CLoadLogo::OnLogoEnable() {
  ui::WaitCursor wait;
  SendDeviceCommand(g_strResponse, "L1", CMD_HEADER_LINE);
}

void CLoadLogo::OnClickedOk() {
  if (!UpdateData()) return;
  if (m_strPath.empty()) {
    EndDialog(ui::IDCANCEL);
    return;
  }
  g_strStatus.clear();
  int result;
  {
    ui::WaitCursor wait;
    result = SendBitmap(m_strPath);
  }
  if (result == LOGO_SEND_FAILED) return;
  g_serialLink.GetStatus(g_strLastStatus);
  g_strStatus = g_strLastStatus;
  UpdateData(false);
  EndDialog(ui::IDOK);
}

int CLoadLogo::SendBitmap(const std::string& path) {
  CLogoBitmap bitmap;
  switch (bitmap.Open(path)) {
    case CLogoBitmap::Status::CannotOpen:
      ui::AfxMessageBoxLocal(CannotOpenText(path), ui::MB_OK | ui::MB_ICONEXCLAMATION);
      return LOGO_SEND_FAILED;
    case CLogoBitmap::Status::InvalidFormat:
      ui::AfxMessageBox(kInvalidFormat, ui::MB_OK | ui::MB_ICONEXCLAMATION);
      return LOGO_SEND_FAILED;
    case CLogoBitmap::Status::Ok: break;
  }

  std::string answer;
  if (SendDeviceCommand(answer, "", CMD_GET_LOGO_SIZE)) return LOGO_SEND_FAILED;
  // Comma-separated, empty fields skipped: width in dots, height in rows.
  const std::vector<std::string> fields = SplitAnswerFields(answer);
  if (!fields.empty()) g_nLogoMaxWidthBytes = static_cast<uint16_t>(DecimalPrefix(fields[0]) / 8);
  if (fields.size() > 1) g_nLogoMaxRows = static_cast<uint16_t>(DecimalPrefix(fields[1]));

  const uint32_t bytesPerRow = bitmap.BytesPerRow(g_nLogoMaxWidthBytes);
  const uint32_t rows = bitmap.RowsToSend(g_nLogoMaxRows);
  if (rows == 0) return LOGO_SEND_FAILED;
  // Rows that cannot go are refused before the first, so that the device
  // never holds half a logo; the last row number is the longest.
  if (bytesPerRow == 0) {
    ui::AfxMessageBox(kNarrowerThanAByte, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return LOGO_SEND_FAILED;
  }
  if (RowData(rows - 1, std::string(2 * size_t{bytesPerRow}, '0')).size() > DeviceFrame::kMaxRequestData) {
    ui::AfxMessageBox(TooLongText(bytesPerRow), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return LOGO_SEND_FAILED;
  }
  uint8_t row[CLogoBitmap::kMaxRowBytes];
  for (uint32_t i = 0; i < rows; ++i) {
    if (!bitmap.ReadRow(i, bytesPerRow, row)) {
      // The file changed since it was checked.
      ui::AfxMessageBox(kInvalidFormat, ui::MB_OK | ui::MB_ICONEXCLAMATION);
      return LOGO_SEND_FAILED;
    }
    if (SendDeviceCommand(answer, RowData(i, LogoRowHex(row, bytesPerRow, bitmap.Complement())), CMD_LOGO_ROW))
      return LOGO_SEND_FAILED;
  }
  return 0;
}
