#pragma once
// UTF-8, as settings files and names from the network carry text.

#include <string_view>

namespace platform {

// Takes one character from the front of utf8 into c; false, utf8 left as it
// was, for anything but the shortest form of a scalar value (no overlong
// form, no surrogate, nothing above U+10FFFF).
bool NextUtf8Char(std::string_view& utf8, char32_t& c);

}  // namespace platform
