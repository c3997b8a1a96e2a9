#pragma once
// The direct link reader's frame state machine: turns received bytes into
// RCVBLOCK units. A frame runs from a 0x01 to the first 0x03 after it and is
// kept only when it is as long as its LEN byte says, its 0x05 sits where LEN
// puts it and the four check digits before the 0x03 carry the sum. NAK and
// SYN count only between frames; any other byte there is ignored.

#include <cstdint>

#include "RcvBlock.h"

// Whether a collected frame (0x01 at 0, the 0x03 at lastIndex) is whole.
bool FrameChecksumOk(const RCVBLOCK& block);

class RcvFrameAssembler {
 public:
  // Feeds one byte. True when `out` now holds a unit to queue.
  bool Push(uint8_t byte, RCVBLOCK& out);
  void Reset();

 private:
  enum class State { Idle, InLen, InFrame };
  State state_ = State::Idle;
  RCVBLOCK block_{};
};
