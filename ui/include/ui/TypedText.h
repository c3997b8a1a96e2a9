#pragma once
// The dialogs' rules for what a technician types or pastes: blanks around a
// value, numbers in the C locale, the decimal comma.
#include <string>
#include <string_view>

namespace ui {

// The text without the spaces and TABs around it (a paste brings them).
std::string_view Trimmed(std::string_view text);

// True when the whole text, blanks around it allowed, is one number in the C
// locale with at most one sign: "+", or "-" for a signed type ("+-5" is no
// number). A double may have a fraction and an exponent; "nan" and "inf"
// parse, and are for the caller to refuse. value changes only on success.
bool ParseNumber(std::string_view text, int& value);
bool ParseNumber(std::string_view text, unsigned& value);
bool ParseNumber(std::string_view text, long long& value);
bool ParseNumber(std::string_view text, double& value);

// A whole decimal number from min to max, as ParseNumber reads it; false for
// anything else: a fraction, an exponent, a number outside the range.
bool ParseWholeNumber(std::string_view text, long long min, long long max, long long& value);

// The decimal comma of the Greek locale: a lone comma in text without a point
// becomes the point. Any other text is left as it is.
void DecimalCommaToPoint(std::string& text);

}  // namespace ui
