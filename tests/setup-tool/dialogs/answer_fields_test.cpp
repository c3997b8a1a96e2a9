// Reading the device's comma-separated answers: fields, numbers and their bounds.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceAnswerFields.h"

namespace {

using Fields = std::vector<std::string>;

// A field's index counts non-empty fields only: ",,97,,,u," gives "97" at 0 and "u" at 1. Spaces,
// a newline and bytes above 0x7F are ordinary field content and are not trimmed.
TEST(AnswerFields, CommasSplitAndEmptyFieldsAreSkipped) {
  const struct {
    std::string_view answer;
    Fields fields;
  } cases[] = {
      {"", {}},
      {",,,", {}},
      {"1", {"1"}},
      {"6.00,13.00", {"6.00", "13.00"}},
      {",,97,,,u,", {"97", "u"}},
      {" a , b ", {" a ", " b "}},
      {"\xC1,\n", {"\xC1", "\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitAnswerFields(c.answer), c.fields) << c.answer;
    // Runs one step past the last field on purpose: an index beyond the end has to give an empty
    // string.
    for (size_t i = 0; i <= c.fields.size(); ++i) {
      EXPECT_EQ(AnswerField(c.answer, i), i < c.fields.size() ? c.fields[i] : "") << c.answer << " #" << i;
    }
  }
  // A view without a terminator is read up to its end only.
  const char bytes[] = {'1', ',', '2', ',', '3'};
  EXPECT_EQ(SplitAnswerFields(std::string_view(bytes, 3)), (Fields{"1", "2"}));
}

// Leading white space and one sign are accepted, and text without digits gives 0. A value outside
// 32 bits stops at the nearer limit, so 2147483648 reads as 2147483647.
TEST(AnswerFields, IntegersStopAtTheFirstOtherCharacterAndAtTheLimits) {
  const struct {
    std::string_view text;
    int32_t value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {" \t43x", 43},
      {"+61", 61},
      {"-1", -1},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
      {"99999999999999999999", INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalPrefix(c.text), c.value) << c.text;
}

// The longest numeric start counts, so "12.5%" gives 12.5. Overflow gives 0 rather than infinity
// or the largest double.
TEST(AnswerFields, NumbersAreReadInTheCLocale) {
  const struct {
    std::string_view text;
    double value;
  } cases[] = {
      {"", 0.0},
      {"x", 0.0},
      {"6.50", 6.5},
      {" 9.5", 9.5},
      {"12.5%", 12.5},
      {"+4", 4.0},
      {"-0.25", -0.25},
      {"+-5", 0.0},
      {"1,5", 1.0},  // a comma is no decimal point
      {"1e2", 100.0},
      {"1e400", 0.0},  // out of range
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(DecimalNumberPrefix(c.text), c.value) << c.text;
}

}  // namespace
