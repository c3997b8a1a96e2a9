/*
 * Describes three small settings dialogs, for a URL, a serial number and four tax rates, and
 * selects one by dialog id. The templates hold layout and captions but no current settings. In the
 * rates dialog each row is a group letter, an edit and a separate percent sign, so the sign is not
 * part of the edit's text.
 */
#include "FiscUrlSerialVatResources.h"

namespace resources::fisc_url_serial_vat {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// One layout can serve more than one URL, as its caption is replaced. The width of 276 leaves the
// edit 262 units, with 7 on each side.
const DialogTemplate kSetQrUrl{
    IDD_SET_QR_URL,
    "Set QR URL",  // the caller's caption replaces it
    276,
    50,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_URL, ControlKind::Edit, "", 7, 8, 262, 14},
        {1, ControlKind::PushButton, "OK", 165, 29, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 219, 29, 50, 14},
    },
};

const DialogTemplate kSetSn{
    IDD_SET_SN,
    "Borvane",
    186,
    52,
    ui::kSysMenu | ui::kModalFrame,
    {
        {IDC_SERIAL_NUMBER_LABEL, ControlKind::Static, "SN", 7, 11, 16, 8},
        {IDC_SERIAL_NUMBER, ControlKind::Edit, "", 28, 8, 151, 14},
        {1, ControlKind::PushButton, "OK", 75, 31, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 129, 31, 50, 14},
    },
};

// The group letters are the Greek capitals Alpha, Beta, Gamma and Delta.
const DialogTemplate kSetTaxRates{
    IDD_SET_TAX_RATES,
    "Set new VAT rates",
    160,
    110,
    ui::kSysMenu | ui::kModalFrame,
    {
        {-1, ControlKind::Static, "\xC1", 14, 10, 10, 8},
        {IDC_VAT_RATE_A, ControlKind::Edit, "", 28, 8, 50, 14},
        {-1, ControlKind::Static, "%", 82, 10, 10, 8},
        {-1, ControlKind::Static, "\xC2", 14, 28, 10, 8},
        {IDC_VAT_RATE_B, ControlKind::Edit, "", 28, 26, 50, 14},
        {-1, ControlKind::Static, "%", 82, 28, 10, 8},
        {-1, ControlKind::Static, "\xC3", 14, 46, 10, 8},
        {IDC_VAT_RATE_C, ControlKind::Edit, "", 28, 44, 50, 14},
        {-1, ControlKind::Static, "%", 82, 46, 10, 8},
        {-1, ControlKind::Static, "\xC4", 14, 64, 10, 8},
        {IDC_VAT_RATE_D, ControlKind::Edit, "", 28, 62, 50, 14},
        {-1, ControlKind::Static, "%", 82, 64, 10, 8},
        {IDC_VAT_SET_DEFAULT, ControlKind::CheckBox, "Set default", 100, 10, 55, 10},
        {1, ControlKind::PushButton, "OK", 49, 89, 50, 14, ui::kDefault},
        {2, ControlKind::PushButton, "Cancel", 103, 89, 50, 14},
    },
};

const DialogTemplate kNone{};

}  // namespace

// Call it once main has started: the templates are namespace-level constants, and their
// construction order relative to static objects elsewhere is not fixed.
const DialogTemplate& FiscUrlSerialVatTemplate(int id) {
  switch (id) {
    case IDD_SET_QR_URL: return kSetQrUrl;
    case IDD_SET_SN: return kSetSn;
    case IDD_SET_TAX_RATES: return kSetTaxRates;
    default: return kNone;
  }
}

}  // namespace resources::fisc_url_serial_vat
