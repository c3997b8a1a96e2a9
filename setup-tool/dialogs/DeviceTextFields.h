#pragma once
// The technician's text on its way into a device record, and what the
// technician is told when a value is not written.
#include <string>
#include <string_view>
#include <vector>

#include "ui/DataExchange.h"

// After a DDX_Text of a field that the device cuts out of its record at the
// given separators: fails the exchange when the text holds one of them or a
// control byte, either of which would shift every later field.
void DDV_DeviceField(ui::DataExchange& dx, const std::string& value, std::string_view separators);

// A price typed with the decimal comma: a lone comma is taken as the point.
void DecimalCommaToPoint(std::string& price);

// The leads of the two lists the dialogs show after a write.
inline constexpr char kNotReadNotWritten[] = "Not read from the device, so not written: ";
inline constexpr char kRefusedNotWritten[] = "Not written, the device refused it or did not answer: ";
// Shows lead, the fields and a full stop; nothing when fields is empty.
void ShowFieldList(std::string_view lead, const std::vector<std::string>& fields);
