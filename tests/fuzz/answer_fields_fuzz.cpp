// Reading the device's comma-separated answers: the field splitter, the
// tokeniser with changing separator sets, and the number readers against the
// C library's own (strtoll, strtod in the C locale).

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceAnswerFields.h"
#include "FuzzSupport.h"

namespace {

// Runs of commas count as one separator; none before the first field or after the last.
std::string Collapsed(std::string_view answer) {
  std::string out;
  bool pending = false;
  for (char c : answer) {
    if (c == ',') {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ',';
    pending = false;
    out += c;
  }
  return out;
}

void CheckFields(std::string_view answer, size_t probe) {
  const std::vector<std::string> fields = SplitAnswerFields(answer);
  std::string joined;
  for (const auto& field : fields) {
    FUZZ_CHECK(!field.empty() && field.find(',') == std::string::npos);
    if (!joined.empty()) joined += ',';
    joined += field;
  }
  FUZZ_CHECK(joined == Collapsed(answer));
  for (size_t i = 0; i <= fields.size(); ++i)
    FUZZ_CHECK(AnswerField(answer, i) == (i < fields.size() ? fields[i] : std::string()));
  FUZZ_CHECK(AnswerField(answer, probe) == (probe < fields.size() ? fields[probe] : std::string()));
}

// Each token: not empty, free of its call's separators, preceded only by them
// since the previous token's one consumed separator, and ended by one or by the text.
void CheckTokens(fuzz::Input& in, std::string_view text) {
  AnswerTokenizer tokens(text);
  size_t resume = 0;  // where the next call starts reading
  for (int call = 0; call < 64; ++call) {
    const std::string chosen = in.Text(3);
    const std::string_view separators = chosen.empty() ? std::string_view(",") : std::string_view(chosen);
    std::string_view token;
    if (!tokens.Next(separators, token)) {
      FUZZ_CHECK(text.find_first_not_of(separators, resume) == std::string_view::npos);
      FUZZ_CHECK(!tokens.Next(",", token));
      return;
    }
    const size_t start = static_cast<size_t>(token.data() - text.data());
    FUZZ_CHECK(start >= resume && start + token.size() <= text.size() && !token.empty());
    FUZZ_CHECK(text.find_first_not_of(separators, resume) == start);
    const size_t end = start + token.size();
    FUZZ_CHECK(text.find_first_of(separators, start) == (end == text.size() ? std::string_view::npos : end));
    resume = end == text.size() ? end : end + 1;
  }
}

void CheckIntegers(std::string_view text) {
  const std::string copy(text.substr(0, text.find('\0')));
  errno = 0;
  const long long expected = std::strtoll(copy.c_str(), nullptr, 10);
  const long long low = std::numeric_limits<int32_t>::min();
  const long long high = std::numeric_limits<int32_t>::max();
  FUZZ_CHECK(DecimalPrefix(text) == static_cast<int32_t>(expected < low ? low : expected > high ? high : expected));
}

void CheckDecimals(std::string_view text) {
  const std::string copy(text.substr(0, text.find('\0')));
  const double value = DecimalNumberPrefix(text);
  // Hexadecimal numbers are not read (the answer's numbers are decimal), and a
  // number beyond the range of a double reads as 0.
  const size_t digits = copy.find_first_not_of(" \t\n\v\f\r+-");
  if (digits != std::string::npos && copy.compare(digits, 2, "0x") == 0) return;
  if (digits != std::string::npos && copy.compare(digits, 2, "0X") == 0) return;
  errno = 0;
  const double expected = std::strtod(copy.c_str(), nullptr);
  if (errno == ERANGE) {
    FUZZ_CHECK(value == 0.0 || value == expected);
    return;
  }
  FUZZ_CHECK(std::isnan(expected) ? std::isnan(value) : value == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t probe = in.Byte();
  const std::string answer = in.Text(255);
  CheckFields(answer, probe);
  CheckIntegers(answer);
  CheckDecimals(answer);
  CheckTokens(in, answer);
  return 0;
}
