#pragma once
// The technician's text on its way into a device record, and what the
// technician is told when a value is not written.
#include <string>
#include <string_view>
#include <vector>

#include "ui/DataExchange.h"

// After a DDX_Text of a field that the device cuts out of its record at the
// given separators: fails the exchange when the text holds one of them, which
// would shift every later field. (DDX_Text refuses control bytes typed.)
void DDV_DeviceField(ui::DataExchange& dx, const std::string& value, std::string_view separators);

// After a DDX_Text of a field that goes out in one request frame beside
// `used` bytes (the command's own text and the fields sent with it): fails the
// exchange, naming the field, when the frame cannot carry it. The library
// would refuse the frame, and the failure would read as the device's.
void DDV_FitsFrame(ui::DataExchange& dx, const std::string& value, size_t used);

// A text field of a record that goes out in one request frame.
struct RecordField {
  int id;            // its control
  std::string name;  // as messages name it
  const std::string* text;
  bool typed;  // the technician's, not the device's left unchanged
};
// After the DDX_Text of every field: true when the record, `fixed` bytes and
// the fields, fits one request frame. `fixedAtMost` is the most the fixed
// bytes can come to as the typed texts change (a flag that follows a price),
// and the room named for a field is counted with it; 0 when they stay.
// Otherwise returns false when the fixed bytes and the device's own text alone
// are too long, which cannot go back as they came. Else fails the exchange:
// when the device's own text leaves the typed fields no room, naming that text;
// else naming the longest typed field and the room the rest of the record
// leaves it, or, when the rest leaves it none, saying that the record is too
// long and naming every typed field.
[[nodiscard]] bool DDV_RecordFits(ui::DataExchange& dx, size_t fixed, const std::vector<RecordField>& fields,
                                  size_t fixedAtMost = 0);

// A dotted IPv4 address, four numbers from 0 to 255, blanks around it allowed;
// the address as the device is to get it: "10.0.0.1" for " 010.0.0.1 ".
bool ParseIpv4(std::string_view text, std::string& address);
// The message for an address that is not four such numbers.
std::string NotAnIpv4Address(const std::string& field);

// The leads of the two lists the dialogs show after a write.
inline constexpr char kNotReadNotWritten[] = "Not read from the device, so not written: ";
inline constexpr char kRefusedNotWritten[] = "Not written, the device refused it or did not answer: ";
inline constexpr char kTooLongNotWritten[] = "Too long to send back as the device gave it, so not written: ";
// Shows lead, the fields and a full stop; nothing when fields is empty.
void ShowFieldList(std::string_view lead, const std::vector<std::string>& fields);
