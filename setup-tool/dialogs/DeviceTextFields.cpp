/*
 * Checks typed text while an exchange is saving and words the messages for text that cannot be
 * sent. The size checks measure against DeviceFrame::kMaxRequestData and do nothing when the
 * exchange is not saving. A failed check ends in dx.Fail, which the code relies on not to return:
 * the record check has no return after its last one.
 */
#include "DeviceTextFields.h"

#include <algorithm>

#include "DeviceFrame.h"
#include "ui/MessageBox.h"
#include "ui/TypedText.h"

void DDV_DeviceField(ui::DataExchange& dx, const std::string& value, std::string_view separators) {
  if (!dx.saving()) return;
  for (char ch : value) {
    if (separators.find(ch) != std::string_view::npos) {
      const std::string name = ch == ',' ? "a comma" : "\"" + std::string(1, ch) + "\"";
      dx.Fail(dx.FieldName() + " cannot hold " + name + ": the device separates its fields with it.");
    }
  }
}

namespace {

// Gives 0 once the frame is full, where the unsigned subtraction would wrap to a huge room.
size_t RoomBeside(size_t used) {
  return used < DeviceFrame::kMaxRequestData ? DeviceFrame::kMaxRequestData - used : 0;
}

std::string Characters(size_t count) { return std::to_string(count) + (count == 1 ? " character" : " characters"); }

std::string NoMoreThan(const std::string& field, size_t room) {
  return field + ": enter no more than " + Characters(room) + ".";
}

std::string FieldList(const std::vector<std::string>& fields) {
  std::string list;
  for (size_t i = 0; i < fields.size(); ++i) list += (i == 0 ? "" : ", ") + fields[i];
  return list;
}

}  // namespace

void DDV_FitsFrame(ui::DataExchange& dx, const std::string& value, size_t used) {
  if (!dx.saving()) return;
  const size_t room = RoomBeside(used);
  if (value.size() > room) dx.Fail(NoMoreThan(dx.FieldName(), room));
}

bool DDV_RecordFits(ui::DataExchange& dx, size_t fixed, const std::vector<RecordField>& fields, size_t fixedAtMost) {
  if (!dx.saving()) return true;
  constexpr size_t kLimit = DeviceFrame::kMaxRequestData;
  // Lifts the default 0 to fixed, so the sums below never count fewer fixed bytes than the record
  // has now.
  fixedAtMost = std::max(fixed, fixedAtMost);
  size_t typedSize = 0, deviceSize = 0;
  for (const RecordField& field : fields) (field.typed ? typedSize : deviceSize) += field.text->size();
  // Whether the record fits is judged by its present fixed bytes; fixedAtMost only shapes the
  // advice given after a failure.
  const size_t total = fixed + typedSize + deviceSize;
  if (total <= kLimit) return true;
  // Nothing typed could make room: the device's own text is what goes over.
  if (fixed + deviceSize > kLimit) return false;
  // The field to shorten is the one typed long, not the last one counted.
  const RecordField* longest = nullptr;
  std::vector<std::string> typed;
  std::vector<const RecordField*> device;
  for (const RecordField& field : fields) {
    if (field.text->empty()) continue;
    if (!field.typed) {
      device.push_back(&field);
      continue;
    }
    typed.push_back(field.name);
    // The strict comparison keeps the first of equally long fields.
    if (longest == nullptr || field.text->size() > longest->text->size()) longest = &field;
  }
  const std::string tooLong = "The record is too long for the device by " + Characters(total - kLimit) + ": shorten ";
  if (!device.empty() && fixedAtMost + deviceSize >= kLimit) {
    // The device's own text leaves nothing typed room, whatever flag a typed text brings: name
    // it, the longest first, as few texts as make room for what was typed (or, when that is
    // too long as well, leave it some).
    std::stable_sort(device.begin(), device.end(),
                     [](const RecordField* a, const RecordField* b) { return a->text->size() > b->text->size(); });
    // With a limit of 100, 10 fixed bytes, 20 typed and device texts of 60 and 30, the typed text
    // fits beside the fixed bytes. Naming the 60 leaves 10 + 20 + 30 = 60, so the 30 is not named.
    const bool typedFits = fixedAtMost + typedSize <= kLimit;
    std::vector<std::string> named;
    size_t rest = deviceSize;
    for (const RecordField* field : device) {
      // Neither condition can hold on the first pass, since the record is over the limit and the
      // device text fills it, so at least one field is named.
      if (typedFits ? fixedAtMost + typedSize + rest <= kLimit : fixedAtMost + rest < kLimit) break;
      named.push_back(field->name);
      rest -= field->text->size();
    }
    dx.PrepareControl(device.front()->id, device.front()->name);
    const char* gave = named.size() == 1 ? ", as the device gave it, " : ", as the device gave them, ";
    dx.Fail(tooLong + FieldList(named) + gave + (typedFits ? "to make room for " : "and ") + FieldList(typed) + ".");
  }
  // longest is set here: the total is over the limit while fixed and device bytes are not, so some
  // typed text is not empty.
  dx.PrepareControl(longest->id, longest->name);
  // Counts everything but the longest field. With a limit of 100, 10 fixed bytes and typed texts
  // of 70 and 30, the 70 may have 100 - 40 = 60.
  const size_t room = RoomBeside(fixedAtMost + typedSize + deviceSize - longest->text->size());
  if (room > 0) dx.Fail(NoMoreThan(longest->name, room));
  // The other typed fields fill the frame already: shortening one alone cannot do.
  dx.Fail(tooLong + FieldList(typed) + ".");
}

bool ParseIpv4(std::string_view text, std::string& address) {
  text = ui::Trimmed(text);
  std::string result;
  for (int octet = 0; octet < 4; ++octet) {
    // The last octet takes all the remaining text, so "1.2.3.4.5" leaves "4.5", which fails the
    // digit test.
    const size_t dot = octet < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view digits = text.substr(0, dot);
    long long value = 0;
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
        !ui::ParseWholeNumber(digits, 0, 255, value)) {
      return false;
    }
    result += (octet == 0 ? "" : ".") + std::to_string(value);
    text.remove_prefix(octet < 3 ? dot + 1 : dot);
  }
  // Assigned only after all four octets pass, so a failed parse leaves the caller's address as it
  // was.
  address = result;
  return true;
}

std::string NotAnIpv4Address(const std::string& field) {
  return field + ": enter four numbers from 0 to 255 with dots between them, such as 192.168.1.10.";
}

void ShowFieldList(std::string_view lead, const std::vector<std::string>& fields) {
  if (fields.empty()) return;
  ui::AfxMessageBox(std::string(lead) + FieldList(fields) + ".", ui::MB_OK);
}
