/*
 * Cuts device answers into tokens and reads numbers from the start of a text. Both field readers
 * walk the answer through AnswerTokenizer, whose view of the remaining text shrinks with each call
 * and points into the caller's storage. The number readers skip blanks and take the sign
 * themselves, then ignore whatever follows the number.
 */
#include "DeviceAnswerFields.h"

#include <charconv>
#include <limits>

std::vector<std::string> SplitAnswerFields(std::string_view answer) {
  std::vector<std::string> fields;
  AnswerTokenizer tokens(answer);
  std::string_view field;
  while (tokens.Next(",", field)) fields.emplace_back(field);
  return fields;
}

// Empty fields take no index: in "a,,b" index 1 is "b".
std::string AnswerField(std::string_view answer, size_t index) {
  AnswerTokenizer tokens(answer);
  std::string_view field;
  for (size_t n = 0; tokens.Next(",", field); ++n) {
    if (n == index) return std::string(field);
  }
  return {};
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

int32_t DecimalPrefix(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  // One above the largest int32_t is the magnitude of the smallest, so -2147483648 comes out
  // exactly; a positive value held here is lowered by one at the end.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Digits past the limit are dropped, so value stays far inside 64 bits however long the run.
    if (value < kLimit) value = value * 10 + (c - '0');
  }
  if (value > kLimit) value = kLimit;
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value == kLimit ? kLimit - 1 : value);
}

std::optional<double> NumberPrefix(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would read "-" itself but no "+"; the sign is taken above.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end == text.data() || ec == std::errc::result_out_of_range) return std::nullopt;
  return negative ? -value : value;
}

double DecimalNumberPrefix(std::string_view text) { return NumberPrefix(text).value_or(0.0); }

bool AnswerTokenizer::Next(std::string_view separators, std::string_view& token) {
  const size_t start = m_rest.find_first_not_of(separators);
  if (start == std::string_view::npos) {
    m_rest = {};
    return false;
  }
  m_rest.remove_prefix(start);
  const size_t end = m_rest.find_first_of(separators);
  if (end == std::string_view::npos) {
    token = m_rest;
    m_rest = {};
  } else {
    token = m_rest.substr(0, end);
    // Drops just the separator that ended the token; the next call skips the rest of a run, by its
    // own set.
    m_rest.remove_prefix(end + 1);
  }
  return true;
}
