// The direct serial link's reader: received bytes assembled into units (whole
// frames, lone NAK and SYN), and the sender's reading of a reply unit. Any
// byte stream, and streams of good replies among line noise, where no reply
// may be lost, reordered or changed.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "CCommDlg.h"
#include "FuzzSupport.h"
#include "RcvFrameAssembler.h"
#include "SimFrame.h"

namespace {

using peers::SimFrame;

std::string UnitText(const RCVBLOCK& block) {
  return {reinterpret_cast<const char*>(block.frame.data()), block.Length()};
}

std::string StatusText(const peers::SimStatus& status) {
  std::string text;
  char hex[3];
  for (uint8_t s : status) {
    std::snprintf(hex, sizeof hex, "%02X", s & 0x7F);
    text += hex;
  }
  return text;
}

// What a queued unit must be, and what the sender reads from it.
void CheckUnit(const RCVBLOCK& block, CCommDlg& link) {
  for (size_t i = block.Length(); i < block.frame.size(); ++i) FUZZ_CHECK(block.frame[i] == 0);
  const std::string unit = UnitText(block);
  if (block.lastIndex == 0) {
    FUZZ_CHECK(unit[0] == SimFrame::kNak || unit[0] == SimFrame::kSyn);
    FUZZ_CHECK(CCommDlg::ExtractData(block).empty());
    return;
  }
  // A frame: START, LEN saying its length, the postamble, the check digits over
  // LEN..postamble, END; and no END before its last byte.
  FUZZ_CHECK(unit.size() >= 8 && unit.front() == SimFrame::kStart && unit.back() == SimFrame::kEnd);
  const std::string_view body = std::string_view(unit).substr(1, unit.size() - 6);
  FUZZ_CHECK(static_cast<uint8_t>(body[0]) == 0x20 + body.size());
  FUZZ_CHECK(body.back() == SimFrame::kPostamble);
  FUZZ_CHECK(unit.substr(unit.size() - 5, 4) == SimFrame::CheckChars(body));
  FUZZ_CHECK(unit.find(SimFrame::kEnd) == unit.size() - 1);

  const std::string before = link.GetLastStatus();
  const auto reply = SimFrame::ReadReply(unit);
  const int parsed = link.ParseStatus(block);
  FUZZ_CHECK((parsed == 0) == reply.has_value());
  if (!reply) {
    FUZZ_CHECK(link.GetLastStatus() == before);
    FUZZ_CHECK(CCommDlg::ExtractData(block).empty());
    return;
  }
  FUZZ_CHECK(link.GetLastStatus() == StatusText(reply->status));
  FUZZ_CHECK(CCommDlg::ExtractData(block) == reply->text.substr(0, reply->text.find('\0')));
}

std::vector<std::string> Assemble(std::string_view stream, CCommDlg& link) {
  RcvFrameAssembler assembler;
  std::vector<std::string> units;
  RCVBLOCK block;
  for (char c : stream) {
    if (!assembler.Push(static_cast<uint8_t>(c), block)) continue;
    CheckUnit(block, link);
    units.push_back(UnitText(block));
  }
  return units;
}

// A stream made of good replies (without 0x03 inside), noise between them,
// and frames that never close; the units expected from it.
void BuildStream(fuzz::Input& in, std::string& stream, std::vector<std::string>& units) {
  auto noEnd = [](uint8_t b) { return b == 0x03 ? uint8_t{0x83} : b; };
  while (!in.Empty()) {
    const uint8_t kind = in.Byte();
    if (kind < 0x80) {
      // Noise between frames; a 0x01 would open a frame of its own.
      const uint8_t b = in.Byte();
      if (b == 0x01) continue;
      stream += static_cast<char>(b);
      if (b == 0x15 || b == 0x16) units.emplace_back(1, static_cast<char>(b));
    } else if (kind < 0xF8) {
      const uint8_t seq = noEnd(in.Byte());
      const uint8_t cmd = noEnd(in.Byte());
      peers::SimStatus status;
      for (auto& s : status) s = noEnd(in.Byte());
      std::string text = in.Text(212);
      for (char& c : text) c = static_cast<char>(noEnd(static_cast<uint8_t>(c)));
      const std::string reply = SimFrame::Reply(seq, cmd, text, status);
      stream += reply;
      units.push_back(reply);
    } else {
      // Opened and never closed: dropped when the 1024-byte block is full,
      // and the filler after that is noise.
      stream += '\x01';
      stream += static_cast<char>(noEnd(static_cast<uint8_t>(in.Byte() | 0x20)));
      stream += std::string(1023 + kind % 8, 'z');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CCommDlg link("fuzz", 115200, 8, 0, 0);
  Assemble(std::string_view(reinterpret_cast<const char*>(data), size), link);

  fuzz::Input in(data, size);
  std::string stream;
  std::vector<std::string> expected;
  BuildStream(in, stream, expected);
  FUZZ_CHECK(Assemble(stream, link) == expected);
  return 0;
}
