// UTF-8 text from a settings file taken as code page 1253: only the shortest
// UTF-8 forms of characters the code page has.
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage1253.h"

namespace {

// Each row gives a UTF-8 input, whether it converts and, if so, its bytes in code page 1253, one
// per character: the euro sign takes three bytes in UTF-8, E2 82 AC, and one, 80, in the result.
TEST(SettingsText, Utf8TakesOnlyWhatCodePage1253Holds) {
  struct Case {
    const char* name;
    std::string utf8;
    bool ok;
    std::string bytes;
  } const cases[] = {
      {"ASCII", "Key 1234", true, "Key 1234"},
      {"Greek", "\xCE\x9A\xCE\xBB\xCE\xB5\xCE\xB9\xCE\xB4\xCE\xAF", true, "\xCA\xEB\xE5\xE9\xE4\xDF"},  // Κλειδί
      {"signs", "\xE2\x82\xAC\xE2\x80\x99\xC2\xA3", true, "\x80\x92\xA3"},                            // €’£
      {"a byte the code page leaves undefined", "\xC2\x81", false, ""},
      {"another undefined byte", "\xC3\x92", false, ""},  // U+00D2
      {"letter outside the code page", "caf\xC3\xA9", false, ""},
      {"beyond the basic plane", "\xF0\x9F\x94\x91", false, ""},
      {"Greek bytes written as they are", "\xCA\xEB", false, ""},
      {"overlong", "\xC0\xAF", false, ""},
      {"surrogate", "\xED\xA0\x80", false, ""},
      {"cut short", "ab\xCE", false, ""},
      {"stray continuation byte", "\x80", false, ""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, ""},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false, ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that a success must replace the old content: appending would give "left
    // overKey 1234" for the first row.
    std::string bytes = "left over";
    EXPECT_EQ(platform::Utf8ToCp1253(c.utf8, bytes), c.ok) << c.name;
    // A refused input is checked by its return value alone; the test sets no rule for what bytes
    // holds afterwards.
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.name;
    }
  }
}

}  // namespace
