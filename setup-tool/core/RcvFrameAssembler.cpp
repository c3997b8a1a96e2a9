/*
 * Collects bytes in block_ until a unit is complete. Push goes from Idle through InLen to InFrame,
 * and at FRAME_END Check decides whether the frame is handed out or dropped. State and partial
 * frame are kept between calls, so a frame may arrive spread over several reads.
 */
#include "RcvFrameAssembler.h"

bool RcvFrameAssembler::Check() {
  DeviceFrame::ParsedReply reply;
  switch (DeviceFrame::CheckReply(block_.frame.data(), block_.Length(), reply)) {
    case DeviceFrame::ReplyCheck::Ok:
      block_.isReply = true;
      // Kept as an offset because the block is copied to `out`; a pointer would still lead into
      // block_.
      block_.textOffset = static_cast<uint16_t>(reply.text.data() - block_.frame.data());
      block_.textLength = static_cast<uint16_t>(reply.text.size());
      block_.status = reply.status;
      return true;
    case DeviceFrame::ReplyCheck::NoStatus:
      // Whole, but no reply: the sender answers it as a bad answer.
      return true;
    case DeviceFrame::ReplyCheck::BadCheckDigits:
    case DeviceFrame::ReplyCheck::Malformed:
    case DeviceFrame::ReplyCheck::NoHeader:
      break;
  }
  return false;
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
      state_ = byte >= DeviceFrame::kLenBase ? State::InFrame : State::Idle;
      return false;

    case State::InFrame:
      // A frame may fill all 1024 places; once lastIndex is 1023, one more byte drops it.
      if (block_.lastIndex + 1u >= kRcvFrameSize) {  // never closed: drop it
        state_ = State::Idle;
        return false;
      }
      ++block_.lastIndex;
      block_.frame[block_.lastIndex] = byte;
      if (byte != FRAME_END) return false;
      state_ = State::Idle;
      if (!Check()) return false;
      out = block_;
      return true;
  }
  return false;
}
