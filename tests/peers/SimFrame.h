// The fiscal device's side of the frame format, written on its own (not from
// the library's codec) so that the two check each other in tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

using SimStatus = std::array<uint8_t, 6>;
inline constexpr SimStatus kSimDefaultStatus{0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

struct SimRequestFields {
  uint8_t seq = 0;
  uint8_t cmd = 0;
  std::string data;
};

struct SimReplyFields {
  uint8_t seq = 0;
  uint8_t cmd = 0;
  std::string text;
  SimStatus status{};
};

// Frames are held in std::string, one char per byte.
class SimFrame {
 public:
  static constexpr char kStart = 0x01, kEnd = 0x03, kSeparator = 0x04, kPostamble = 0x05;
  static constexpr char kNak = 0x15, kSyn = 0x16;

  // The four check characters over the covered bytes (LEN through the postamble).
  static std::string CheckChars(std::string_view covered);

  // Empty when the payload cannot be expressed by the one-byte LEN.
  static std::string Request(uint8_t seq, uint8_t cmd, std::string_view data);
  static std::string Reply(uint8_t seq, uint8_t cmd, std::string_view text, const SimStatus& status);

  // A whole frame, START through END, or nothing when anything is out of place.
  static std::optional<SimRequestFields> ReadRequest(std::string_view frame);
  static std::optional<SimReplyFields> ReadReply(std::string_view frame);
};

// Cuts request frames out of a byte stream the way the device does: a frame
// starts at 0x01 and is as long as its LEN byte says. Other bytes between
// frames are skipped.
class SimRequestReader {
 public:
  // Appends every frame completed by these bytes to `frames`.
  void Feed(const char* bytes, size_t count, std::vector<std::string>& frames);
  void Reset() { pending_.clear(); }

 private:
  std::string pending_;   // empty: between frames
};

}  // namespace peers
