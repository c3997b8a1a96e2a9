#include "RcvFrameAssembler.h"

#include "DeviceFrame.h"

namespace {
// LEN counts 0x20 plus the bytes from LEN through the 0x05.
constexpr uint8_t kLenBase = 0x20;
}  // namespace

bool FrameChecksumOk(const RCVBLOCK& block) {
  const auto& frame = block.frame;
  if (frame[0] != FRAME_START || frame[1] < kLenBase) return false;
  const size_t postamble = frame[1] - kLenBase;
  if (postamble < 2 || block.lastIndex != postamble + 5) return false;
  if (frame[postamble] != FRAME_POSTAMBLE || frame[block.lastIndex] != FRAME_END) return false;
  const auto digits = FrameCheckDigits(frame.data() + 1, postamble);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (frame[postamble + 1 + i] != static_cast<uint8_t>(digits[i])) return false;
  }
  return true;
}

void RcvFrameAssembler::Reset() {
  state_ = State::Idle;
  block_ = RCVBLOCK{};
}

bool RcvFrameAssembler::Push(uint8_t byte, RCVBLOCK& out) {
  switch (state_) {
    case State::Idle:
      if (byte == FRAME_START) {
        block_ = RCVBLOCK{};
        block_.frame[0] = byte;
        state_ = State::InLen;
      } else if (byte == FRAME_NAK || byte == FRAME_SYN) {
        out = RCVBLOCK{};
        out.frame[0] = byte;
        return true;
      }
      return false;

    case State::InLen:
      block_.lastIndex = 1;
      block_.frame[1] = byte;
      state_ = byte >= kLenBase ? State::InFrame : State::Idle;
      return false;

    case State::InFrame:
      if (block_.lastIndex + 1u >= kRcvFrameSize) {  // never closed: drop it
        state_ = State::Idle;
        return false;
      }
      ++block_.lastIndex;
      block_.frame[block_.lastIndex] = byte;
      if (byte != FRAME_END) return false;
      state_ = State::Idle;
      if (!FrameChecksumOk(block_)) return false;
      out = block_;
      return true;
  }
  return false;
}
