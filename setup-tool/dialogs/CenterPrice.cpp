#include "CenterPrice.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "DeviceTextFields.h"
#include "FiscMainResources.h"
#include "SharedTexts.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"

using namespace resources::fisc_main;

namespace {

// The number at the start of the text, read in the C locale; 0 when there is none.
double LeadingNumber(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale != static_cast<locale_t>(nullptr) ? strtod_l(text.c_str(), nullptr, cLocale)
                                                    : std::strtod(text.c_str(), nullptr);
}

}  // namespace

CenterPrice::CenterPrice(ui::Dialog* parent) : ui::Dialog(FiscMainDialogTemplate(IDD_ENTER_PRICE), parent) {
  MapCommand(ui::IDOK, [this] { OnConfirm(); });
}

void CenterPrice::DoDataExchange(ui::DataExchange& dx) {
  // Both go into one sale record: "TEST", a line feed, the line, a TAB, "A"
  // and the price. The device cuts the record at the line feed and the TAB,
  // which DDX_Text refuses in typed text.
  constexpr size_t kSaleRecordBytes = 7;
  ui::DDX_Text(dx, IDC_PRICE, m_strPrice);
  const RecordField price{IDC_PRICE, dx.FieldName(), &m_strPrice, true};
  ui::DDX_Text(dx, IDC_SECOND_LINE, m_strSecondLine);
  // Both texts are the technician's: a record too long fails the exchange naming what to shorten.
  (void)DDV_RecordFits(dx, kSaleRecordBytes, {price, {IDC_SECOND_LINE, dx.FieldName(), &m_strSecondLine, true}});
}

void CenterPrice::OnConfirm() {
  if (!UpdateData()) return;
  if (LeadingNumber(m_strPrice) >= 1.0) {
    if (ui::AfxMessageBox(g_messageTexts[MSG_PRICE_QUESTION], ui::MB_YESNO) != ui::IDYES) return;
  }
  EndDialog(ui::IDOK);
}
