#pragma once
// The direct link reader's frame state machine: turns received bytes into
// RCVBLOCK units. A frame runs from a 0x01 to the first 0x03 after it and is
// kept only when it is as long as its LEN byte says, its 0x05 sits where LEN
// puts it and the four check digits before the 0x03 carry the sum; whether it
// is a reply is settled here too, once. NAK and SYN count only between
// frames; any other byte there is ignored.

#include <cstdint>

#include "RcvBlock.h"

class RcvFrameAssembler {
 public:
  // Feeds one byte. True when `out` now holds a unit to queue.
  bool Push(uint8_t byte, RCVBLOCK& out);

 private:
  // Whether the collected frame is whole; notes in it what it is.
  bool Check();

  enum class State { Idle, InLen, InFrame };
  State state_ = State::Idle;
  RCVBLOCK block_{};
};
