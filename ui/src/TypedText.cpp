/*
 * Parses numbers typed by a user, allowing blanks around them and a leading plus sign. The
 * ParseNumber overloads share ParseWhole, and ParseWholeNumber adds a range check. On failure they
 * return false and leave the caller's value untouched.
 */
#include "ui/TypedText.h"

#include <algorithm>
#include <charconv>

namespace ui {
namespace {

// from_chars is locale-free and takes a "-" of its own, for a signed type
// only; the "+" it does not take is taken here, and a second sign refused.
template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  text = Trimmed(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return false;
  }
  if (text.empty()) return false;
  T parsed{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The number must use up the text: "12abc" stops early and is refused, as is a value too large
  // for T.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

}  // namespace

std::string_view Trimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

bool ParseNumber(std::string_view text, int& value) { return ParseWhole(text, value); }
bool ParseNumber(std::string_view text, unsigned& value) { return ParseWhole(text, value); }
bool ParseNumber(std::string_view text, long long& value) { return ParseWhole(text, value); }
bool ParseNumber(std::string_view text, double& value) { return ParseWhole(text, value); }

bool ParseWholeNumber(std::string_view text, long long min, long long max, long long& value) {
  long long parsed = 0;
  // Both limits are inclusive.
  if (!ParseNumber(text, parsed) || parsed < min || parsed > max) return false;
  value = parsed;
  return true;
}

// "1,5" becomes "1.5", while "1,234.5" and "1,2,3" stay unchanged, since there the comma may
// separate groups.
void DecimalCommaToPoint(std::string& text) {
  if (std::count(text.begin(), text.end(), ',') == 1 && text.find('.') == std::string::npos) {
    text[text.find(',')] = '.';
  }
}

}  // namespace ui
