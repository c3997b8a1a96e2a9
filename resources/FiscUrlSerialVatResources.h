#pragma once
// Dialog templates of the setup tool's device URL, serial number and VAT rate dialogs.
#include "ui/DialogTemplate.h"

namespace resources::fisc_url_serial_vat {

constexpr int IDD_SET_SN = 135;
constexpr int IDD_SET_TAX_RATES = 145;
constexpr int IDD_SET_QR_URL = 148;

// Device URL parameter.
constexpr int IDC_URL = 1101;

// Serial number.
constexpr int IDC_SERIAL_NUMBER = 1033;
constexpr int IDC_SERIAL_NUMBER_LABEL = 1062;

// VAT rates of groups A to D, and the button that puts the default rates in.
constexpr int IDC_VAT_RATE_A = 1079;
constexpr int IDC_VAT_RATE_B = 1080;
constexpr int IDC_VAT_RATE_C = 1081;
constexpr int IDC_VAT_RATE_D = 1082;
constexpr int IDC_VAT_SET_DEFAULT = 1100;

// The template of dialog 135, 145 or 148; an empty template for any other id.
const ui::DialogTemplate& FiscUrlSerialVatTemplate(int id);

}  // namespace resources::fisc_url_serial_vat
