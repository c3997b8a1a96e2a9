#pragma once
// One unit the direct link's reader hands to the sender: a whole frame, or a
// single NAK or SYN byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "DeviceFrame.h"

inline constexpr size_t kRcvFrameSize = 1024;

struct RCVBLOCK {
  // Index in `frame` of the last stored byte: 0 for a single NAK or SYN, the
  // closing 0x03 for a frame. Bytes after it are 0.
  uint16_t lastIndex = 0;
  std::array<uint8_t, kRcvFrameSize> frame{};

  // What the reader found when it checked the frame, so that nobody checks it
  // again: a reply carries its answer text and status; any other frame (and a
  // NAK or SYN) carries neither.
  bool isReply = false;
  uint16_t textOffset = 0;
  uint16_t textLength = 0;
  std::array<uint8_t, DeviceFrame::kStatusBytes> status{};

  size_t Length() const { return static_cast<size_t>(lastIndex) + 1; }
  std::span<const uint8_t> Text() const { return {frame.data() + textOffset, textLength}; }
};
