/*
 * Builds and parses the simulated device's frames: START, a body from LEN through the postamble,
 * four check characters, END. The builders assemble a body and pass it to Wrap; the frame readers
 * go through Body, which checks the outline before any field is read. SimRequestReader cuts
 * candidate frames from a stream by LEN alone and leaves the check characters to ReadRequest. Only
 * its pending bytes are kept between calls.
 */
#include "SimFrame.h"

#include <numeric>

namespace peers {

namespace {

constexpr char kDigitChars[] = "0123456789:;<=>?";
constexpr size_t kOutside = 6;   // START, four check characters, END

// Plain char may be signed: without the cast a byte such as 0x80 would count as negative in sums
// and length checks.
uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// Body = LEN .. postamble. LEN counts the body, plus 0x20.
std::string Wrap(std::string body) {
  const std::string check = SimFrame::CheckChars(body);
  return std::string(1, SimFrame::kStart) + body + check + std::string(1, SimFrame::kEnd);
}

// The covered body of a frame when its outline is right: START, LEN saying
// the frame's true length, postamble, good check characters, END.
std::optional<std::string_view> Body(std::string_view frame) {
  // The size test comes first, because front() and back() need a non-empty view and body[0] needs
  // a body.
  if (frame.size() < 2 + kOutside || frame.front() != SimFrame::kStart || frame.back() != SimFrame::kEnd) {
    return std::nullopt;
  }
  const std::string_view body = frame.substr(1, frame.size() - kOutside);
  if (size_t(Byte(body[0])) != 0x20 + body.size()) return std::nullopt;
  if (body.back() != SimFrame::kPostamble) return std::nullopt;
  if (frame.substr(1 + body.size(), 4) != SimFrame::CheckChars(body)) return std::nullopt;
  return body;
}

}  // namespace

std::string SimFrame::CheckChars(std::string_view covered) {
  const unsigned sum = std::accumulate(covered.begin(), covered.end(), 0u,
                                       [](unsigned acc, char c) { return acc + Byte(c); }) % 65536u;
  std::string out;
  // Highest nibble first, with 10 to 15 written as ':' to '?': a sum of 0x01AF gives "01:?".
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigitChars[(sum >> shift) % 16];
  return out;
}

std::string SimFrame::Request(uint8_t seq, uint8_t cmd, std::string_view data) {
  // LEN, SEQ, CMD, data, postamble
  if (0x20 + 4 + data.size() > 0xFF) return {};
  std::string body;
  // Three data bytes give LEN 0x27; the guard above allows at most 219, where LEN reaches 0xFF.
  body += static_cast<char>(0x20 + 4 + data.size());
  body += static_cast<char>(seq);
  body += static_cast<char>(cmd);
  body += data;
  body += kPostamble;
  return Wrap(std::move(body));
}

std::string SimFrame::Reply(uint8_t seq, uint8_t cmd, std::string_view text, const SimStatus& status) {
  // LEN, SEQ, CMD, text, separator, six status bytes, postamble
  if (0x20 + 11 + text.size() > 0xFF) return {};
  std::string body;
  body += static_cast<char>(0x20 + 11 + text.size());
  body += static_cast<char>(seq);
  body += static_cast<char>(cmd);
  body += text;
  body += kSeparator;
  for (uint8_t s : status) body += static_cast<char>(s);
  body += kPostamble;
  return Wrap(std::move(body));
}

std::optional<SimRequestFields> SimFrame::ReadRequest(std::string_view frame) {
  const auto body = Body(frame);
  if (!body || body->size() < 4) return std::nullopt;
  return SimRequestFields{Byte((*body)[1]), Byte((*body)[2]), std::string(body->substr(3, body->size() - 4))};
}

std::optional<SimReplyFields> SimFrame::ReadReply(std::string_view frame) {
  const auto body = Body(frame);
  if (!body || body->size() < 11) return std::nullopt;
  // Counted from the back: postamble, six status bytes, separator.
  const size_t separator = body->size() - 8;
  // Counting from the back lets the text itself contain the separator byte. The shortest body, 11
  // bytes, has it at index 3 and an empty text.
  if ((*body)[separator] != kSeparator) return std::nullopt;
  SimReplyFields fields{Byte((*body)[1]), Byte((*body)[2]), std::string(body->substr(3, separator - 3)), {}};
  for (size_t i = 0; i < fields.status.size(); ++i) fields.status[i] = Byte((*body)[separator + 1 + i]);
  return fields;
}

void SimRequestReader::Feed(const char* bytes, size_t count, std::vector<std::string>& frames) {
  for (size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (pending_.empty()) {
      if (c == SimFrame::kStart) pending_ += c;
      continue;
    }
    pending_ += c;
    // Refusing a LEN below 0x24 also keeps the subtraction of 0x20 further down from wrapping.
    if (pending_.size() == 2 && Byte(c) < 0x20 + 4) {
      pending_.clear();   // no request is this short: resynchronise
      // The refused byte may itself be the START of the next frame.
      if (c == SimFrame::kStart) pending_ += c;
      continue;
    }
    // LEN 0x24 completes a frame at 10 bytes, LEN 0xFF at 229.
    if (pending_.size() >= 2 && pending_.size() == size_t(Byte(pending_[1])) - 0x20 + kOutside) {
      frames.push_back(std::move(pending_));
      // A moved-from string has unspecified content, and only an empty one means "between frames".
      pending_.clear();
    }
  }
}

}  // namespace peers
