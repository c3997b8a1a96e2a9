#pragma once
// Code page 1253 (Greek): the single-byte character set the devices speak.
// Every byte has a character: the bytes the code page leaves undefined stand
// for U+0080 + (byte - 0x80), so bytes survive a round trip unchanged.

#include <string>
#include <string_view>

namespace platform {

char16_t Cp1253Char(unsigned char byte);
// The byte of a character, the stand-ins of undefined bytes included; false
// when the code page has none.
bool Cp1253Byte(char32_t c, unsigned char& byte);
// False for the bytes the code page leaves undefined: text a person typed may
// hold none of them, whatever the round trip lets through.
bool Cp1253Defines(unsigned char byte);

// UTF-8 text, as a settings file holds it, in code page 1253; false (and
// bytes unspecified) when it is not UTF-8 or holds a character the code page
// does not define. bytes is reserved once, so a secret is never copied.
bool Utf8ToCp1253(std::string_view utf8, std::string& bytes);

}  // namespace platform
