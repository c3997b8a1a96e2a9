/*
 * Takes a serial number from one edit and checks that it fits its request; nothing is sent here.
 */
#include "CSetSN.h"

#include "DeviceTextFields.h"
#include "FiscUrlSerialVatResources.h"
#include "ui/DataExchange.h"

using namespace resources::fisc_url_serial_vat;

CSetSN::CSetSN(ui::Dialog* parent) : ui::Dialog(FiscUrlSerialVatTemplate(IDD_SET_SN), parent) {}

void CSetSN::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_SERIAL_NUMBER, m_strSerial);
  // It travels as the middle field of "1,%s,0".
  DDV_DeviceField(dx, m_strSerial, ",");
  // The four bytes are "1," and ",0".
  DDV_FitsFrame(dx, m_strSerial, 4);
}
