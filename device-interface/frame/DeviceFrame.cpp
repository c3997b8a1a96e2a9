#include "DeviceFrame.h"

std::array<char, 4> FrameCheckDigits(const uint8_t* bytes, size_t count) {
  uint16_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  std::array<char, 4> digits{};
  for (int i = 0; i < 4; ++i) {
    const unsigned nibble = (sum >> (12 - 4 * i)) & 0x0F;
    digits[i] = static_cast<char>(0x30 + nibble);
  }
  return digits;
}

namespace DeviceFrame {

namespace {

// Appends the four check digits over frame[1 .. postamble] and FRAME_END.
void Seal(uint8_t* frame, size_t postamble) {
  const auto digits = FrameCheckDigits(frame + 1, postamble);
  for (size_t i = 0; i < 4; ++i) frame[postamble + 1 + i] = static_cast<uint8_t>(digits[i]);
  frame[postamble + 5] = FRAME_END;
}

}  // namespace

bool BuildRequest(uint8_t seq, uint16_t command, std::string_view data, RequestFrame& out) {
  out.length = 0;
  if (data.size() > kMaxRequestData) return false;
  const size_t n = data.size();
  uint8_t* frame = out.bytes.data();
  frame[0] = FRAME_START;
  frame[1] = static_cast<uint8_t>(kRequestLenBase + n);
  frame[2] = seq;
  frame[3] = static_cast<uint8_t>(command & 0xFF);
  for (size_t i = 0; i < n; ++i) frame[4 + i] = static_cast<uint8_t>(data[i]);
  frame[4 + n] = FRAME_POSTAMBLE;
  Seal(frame, 4 + n);
  out.length = n + kRequestOverhead;
  return true;
}

ReplyCheck CheckReply(const uint8_t* frame, size_t length, ParsedReply& out) {
  out = ParsedReply{};
  if (frame == nullptr || length < 4 || frame[0] != FRAME_START) return ReplyCheck::NoHeader;
  out.seq = frame[2];
  out.command = frame[3];

  // What every frame has where LEN puts it. The collected frame must be
  // exactly as long as LEN says: shorter means cut (a 0x03 in the content
  // ended it early), longer means junk inside.
  const uint8_t len = frame[1];
  if (len < kLenBase) return ReplyCheck::Malformed;
  const size_t postamble = len - kLenBase;
  if (length != postamble + 6 || frame[postamble] != FRAME_POSTAMBLE || frame[length - 1] != FRAME_END) {
    return ReplyCheck::Malformed;
  }
  const auto digits = FrameCheckDigits(frame + 1, postamble);
  bool digitsMatch = true;
  for (size_t i = 0; i < 4; ++i) {
    if (frame[postamble + 1 + i] != static_cast<uint8_t>(digits[i])) digitsMatch = false;
  }

  // What only a reply has: the 0x04 after the text, then the status.
  const bool reply = len >= kReplyLenBase && frame[4 + (len - kReplyLenBase)] == FRAME_SEPARATOR;
  if (!reply) return digitsMatch ? ReplyCheck::NoStatus : ReplyCheck::Malformed;
  const size_t n = len - kReplyLenBase;
  out.text = std::span<const uint8_t>(frame + 4, n);
  for (size_t i = 0; i < kStatusBytes; ++i) out.status[i] = frame[4 + n + 1 + i];
  return digitsMatch ? ReplyCheck::Ok : ReplyCheck::BadCheckDigits;
}

}  // namespace DeviceFrame
