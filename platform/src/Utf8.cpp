/*
 * Decodes UTF-8 text one character at a time, taking each from the front of the caller's view.
 */
#include "platform/Utf8.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace platform {

// E2 82 AC matches the three-byte form: 2, then 0x82, then 0x20AC. On false, both arguments are
// unchanged, so a view that is not empty marks malformed or cut-off input.
bool NextUtf8Char(std::string_view& utf8, char32_t& c) {
  struct Form {
    unsigned char mask, lead;  // of the first byte
    size_t length;
    char32_t min;  // the least value this length may carry
  };
  static constexpr Form kForms[] = {
      {0x80, 0x00, 1, 0}, {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  if (utf8.empty()) return false;
  const auto first = static_cast<unsigned char>(utf8[0]);
  const Form* form = std::find_if(std::begin(kForms), std::end(kForms),
                                  [first](const Form& f) { return (first & f.mask) == f.lead; });
  if (form == std::end(kForms) || utf8.size() < form->length) return false;
  char32_t value = first & static_cast<unsigned char>(~form->mask);
  for (size_t i = 1; i < form->length; ++i) {
    const auto next = static_cast<unsigned char>(utf8[i]);
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3F);
  }
  // Refuses overlong forms, such as C0 80 for 0, and surrogates.
  if (value < form->min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  c = value;
  utf8.remove_prefix(form->length);
  return true;
}

}  // namespace platform
