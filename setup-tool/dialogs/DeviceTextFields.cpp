#include "DeviceTextFields.h"

#include <algorithm>

#include "ui/MessageBox.h"

void DDV_DeviceField(ui::DataExchange& dx, const std::string& value, std::string_view separators) {
  if (!dx.saving()) return;
  for (char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) {
      dx.Fail(dx.FieldName() + " cannot hold a line feed, a tab or another control character.");
    }
    if (separators.find(ch) != std::string_view::npos) {
      const std::string name = ch == ',' ? "a comma" : "\"" + std::string(1, ch) + "\"";
      dx.Fail(dx.FieldName() + " cannot hold " + name + ": the device separates its fields with it.");
    }
  }
}

void DecimalCommaToPoint(std::string& price) {
  if (std::count(price.begin(), price.end(), ',') == 1 && price.find('.') == std::string::npos) {
    price[price.find(',')] = '.';
  }
}

void ShowFieldList(std::string_view lead, const std::vector<std::string>& fields) {
  if (fields.empty()) return;
  std::string text(lead);
  for (size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : ", ") + fields[i];
  ui::AfxMessageBox(text + ".", ui::MB_OK);
}
