#pragma once
// Reading the comma-separated answers of the device. Answers come from the
// device: every reader here stays inside the text it is given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The answer's fields at commas; runs of commas count as one separator.
std::vector<std::string> SplitAnswerFields(std::string_view answer);
// Field index (from 0) of that split; empty when the answer has fewer fields.
std::string AnswerField(std::string_view answer, size_t index);

// The decimal integer at the start of text: leading blanks and a sign allowed,
// the number ends at the first other character; 0 without a digit. Values
// beyond the 32-bit range are held at its ends.
int32_t DecimalPrefix(std::string_view text);

// The floating-point number at the start of text (C locale): leading blanks
// and a sign allowed; none when the text does not start with one or it lies
// beyond the range of a double.
std::optional<double> NumberPrefix(std::string_view text);
// The same, 0.0 when there is none.
double DecimalNumberPrefix(std::string_view text);

// Successive tokens as a tokenising call gives them: each call skips leading
// separators of its own set and ends its token at the first separator, which
// it consumes. Empty tokens never come out.
class AnswerTokenizer {
 public:
  explicit AnswerTokenizer(std::string_view text) : m_rest(text) {}
  // false when no token is left.
  bool Next(std::string_view separators, std::string_view& token);

 private:
  std::string_view m_rest;
};
