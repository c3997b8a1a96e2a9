// The byte format of every exchange with a fiscal device: the host's request
// frame and the device's reply frame. Shared by the library and the setup
// tool's direct serial link; depends on nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr uint8_t FRAME_START = 0x01;
inline constexpr uint8_t FRAME_SEPARATOR = 0x04;   // reply only: ends the answer text
inline constexpr uint8_t FRAME_POSTAMBLE = 0x05;   // last byte under the check sum
inline constexpr uint8_t FRAME_END = 0x03;
inline constexpr uint8_t FRAME_NAK = 0x15;         // alone, between frames: send again
inline constexpr uint8_t FRAME_SYN = 0x16;         // alone, between frames: still working

namespace DeviceFrame {

inline constexpr size_t kStatusBytes = 6;
// LEN is one byte: 0x20 + the bytes from LEN through the 0x05, which makes
// 0x24 + data bytes for a request and 0x2B + text bytes for a reply.
inline constexpr uint8_t kLenBase = 0x20;
inline constexpr uint8_t kRequestLenBase = 0x24;
inline constexpr uint8_t kReplyLenBase = 0x2B;
inline constexpr size_t kMaxRequestData = 0xFF - kRequestLenBase;   // 219
inline constexpr size_t kRequestOverhead = 10;
inline constexpr size_t kReplyOverhead = 17;
inline constexpr size_t kMaxRequestFrame = kMaxRequestData + kRequestOverhead;   // 229

struct RequestFrame {
  std::array<uint8_t, kMaxRequestFrame> bytes{};
  size_t length = 0;
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return length; }
  std::span<const uint8_t> view() const { return {bytes.data(), length}; }
};

// Builds the request frame for (SEQ, command number, data). Only the command's
// low 8 bits travel. Data longer than kMaxRequestData cannot be expressed by
// LEN: the frame is refused (false, out.length 0) rather than sent wrong.
bool BuildRequest(uint8_t seq, uint16_t command, std::string_view data, RequestFrame& out);

enum class ReplyCheck {
  Ok,              // well formed, check digits match
  BadCheckDigits,  // well formed, check digits differ (the device wants a resend)
  NoStatus,        // a whole frame with matching check digits, but no 0x04 and status
                   // where LEN puts them (a request's shape, say)
  Malformed,       // SEQ and CMD were read, but the fields do not sit where LEN puts them
  NoHeader,        // shorter than START LEN SEQ CMD, or not starting with FRAME_START
};

struct ParsedReply {
  uint8_t seq = 0;        // valid unless NoHeader
  uint8_t command = 0;    // valid unless NoHeader
  std::span<const uint8_t> text;                 // points into the checked frame; Ok/BadCheckDigits
  std::array<uint8_t, kStatusBytes> status{};    // Ok/BadCheckDigits
};

// Checks one collected reply frame (FRAME_START through FRAME_END, nothing
// more). Every field is found where LEN puts it; a 0x05, 0x04 or 0x01 inside
// LEN, SEQ, CMD, text or status is ordinary content. Never reads beyond length.
ReplyCheck CheckReply(const uint8_t* frame, size_t length, ParsedReply& out);

}  // namespace DeviceFrame

// Sum modulo 65536 of the bytes, as four characters, most significant nibble
// first, each 0x30 + nibble (so 10..15 are ':' to '?', never letters).
std::array<char, 4> FrameCheckDigits(const uint8_t* bytes, size_t count);
