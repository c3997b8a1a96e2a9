// The device frame codec against the simulated device's own reading and
// writing of the format: any bytes checked as a collected reply frame, and
// request and reply frames built from any fields.

#include <cstring>
#include <string>
#include <string_view>

#include "DeviceFrame.h"
#include "FuzzSupport.h"
#include "SimFrame.h"

namespace {

using DeviceFrame::ReplyCheck;
using peers::SimFrame;

std::string_view AsText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

std::string AsString(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The input itself as the bytes of one collected frame.
void CheckCollectedFrame(const uint8_t* data, size_t size) {
  DeviceFrame::ParsedReply reply;
  const ReplyCheck check = DeviceFrame::CheckReply(data, size, reply);
  const std::string_view frame = AsText(data, size);

  const bool header = size >= 4 && data[0] == FRAME_START;
  FUZZ_CHECK((check == ReplyCheck::NoHeader) == !header);
  if (!header) return;
  FUZZ_CHECK(reply.seq == data[2] && reply.command == data[3]);

  const auto device = SimFrame::ReadReply(frame);
  FUZZ_CHECK((check == ReplyCheck::Ok) == device.has_value());
  if (check != ReplyCheck::Ok && check != ReplyCheck::BadCheckDigits) return;

  // The text lies inside the frame, right after CMD.
  FUZZ_CHECK(reply.text.data() == data + 4 && reply.text.size() + DeviceFrame::kReplyOverhead == size);
  const std::string text = AsString(reply.text);
  peers::SimStatus status;
  std::memcpy(status.data(), reply.status.data(), status.size());
  const std::string rebuilt = SimFrame::Reply(reply.seq, reply.command, text, status);
  FUZZ_CHECK(rebuilt.size() == size);
  if (check == ReplyCheck::Ok) {
    FUZZ_CHECK(device->seq == reply.seq && device->cmd == reply.command);
    FUZZ_CHECK(device->text == text && device->status == status);
    FUZZ_CHECK(rebuilt == frame);
  } else {
    // Everything in its place but the four check digits.
    const size_t digits = size - 5;
    FUZZ_CHECK(rebuilt.substr(0, digits) == frame.substr(0, digits));
    FUZZ_CHECK(rebuilt.substr(digits, 4) != frame.substr(digits, 4));
    FUZZ_CHECK(rebuilt.back() == frame.back());
  }
}

// Fields taken from the input, framed by both sides.
void CheckBuiltFrames(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t seq = in.Byte();
  const uint16_t command = in.U16();
  peers::SimStatus status;
  for (auto& s : status) s = in.Byte();
  const uint8_t damage = in.Byte();
  const std::string text = in.Rest();

  const auto digits = FrameCheckDigits(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  FUZZ_CHECK(std::string(digits.data(), digits.size()) == SimFrame::CheckChars(text));

  DeviceFrame::RequestFrame request;
  const bool built = DeviceFrame::BuildRequest(seq, command, text, request);
  const std::string expected = SimFrame::Request(seq, static_cast<uint8_t>(command), text);
  FUZZ_CHECK(built == !expected.empty());
  FUZZ_CHECK(AsText(request.data(), request.size()) == expected);

  const std::string reply = SimFrame::Reply(seq, static_cast<uint8_t>(command), text, status);
  if (reply.empty()) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
  DeviceFrame::ParsedReply parsed;
  FUZZ_CHECK(DeviceFrame::CheckReply(bytes, reply.size(), parsed) == ReplyCheck::Ok);
  FUZZ_CHECK(parsed.seq == seq && parsed.command == static_cast<uint8_t>(command));
  FUZZ_CHECK(AsString(parsed.text) == text && std::memcmp(parsed.status.data(), status.data(), 6) == 0);

  // One check digit changed: the device wants the request again.
  std::string wrong = reply;
  wrong[reply.size() - 5 + damage % 4] ^= static_cast<char>(damage | 1);
  FUZZ_CHECK(DeviceFrame::CheckReply(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size(), parsed) ==
             ReplyCheck::BadCheckDigits);
  // Cut short anywhere: never taken for a reply.
  const size_t cut = damage % reply.size();
  FUZZ_CHECK(DeviceFrame::CheckReply(bytes, cut, parsed) != ReplyCheck::Ok);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckCollectedFrame(data, size);
  CheckBuiltFrames(data, size);
  return 0;
}
