// The device frame, checked against fixed byte vectors with both codecs: the
// library's (host side) and the simulator's (device side, written apart).
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "DeviceFrame.h"
#include "SimFrame.h"

using peers::SimFrame;
using peers::SimStatus;

namespace {

// Takes ints because values such as 0x80 in braces would be a narrowing error for a signed char.
// The length is kept by the string, so a 0x00 byte does not end it.
std::string Hex(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// A view, not a copy: the pointer holds as long as the string lives unchanged.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string AsString(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The vectors that use it spell the status out as six 0x80 bytes, so a different simulator default
// would fail them.
constexpr SimStatus k80 = peers::kSimDefaultStatus;

enum class Side { Request, Reply };
// The outcomes the library tells apart. Refused concerns building a request; the others concern a
// frame that is read. The simulator's readers give no reason, so there everything but Ok means no
// value.
enum class Expect { Ok, Refused, BadCheckDigits, NoStatus, Malformed, NoHeader };

// One row serves both codecs. In an Ok row, payload and frame are the two ends of the same
// conversion; in a damaged reply row, seq and cmd still count as long as the header can be read,
// while payload and status are not compared.
struct FrameVector {
  const char* name;
  Side side;
  uint8_t seq;
  // Wider than the one byte on the line: 300 is 0x12C and travels as 0x2C, so the tests compare
  // the low byte.
  uint16_t cmd;
  std::string payload;   // request data or reply text
  SimStatus status;      // replies only
  std::string frame;     // the bytes on the line (empty when the frame is refused)
  Expect expect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameVector. Without it a failure would dump the object's raw bytes.
void PrintTo(const FrameVector& v, std::ostream* os) { *os << v.name; }

// LEN is 0x20 plus the count of bytes from LEN to 0x05: 5 here, so 0x25. Those bytes add up to
// 0xA8, and each nibble plus 0x30 gives the digits 30 30 3A 38.
const std::string kWorkedRequest = Hex({0x01, 0x25, 0x21, 0x2C, 0x31, 0x05, 0x30, 0x30, 0x3A, 0x38, 0x03});
// 12 bytes from LEN to 0x05 make LEN 0x2C. Their sum is 0x3B2, hence the digits 30 33 3B 32. The
// vectors below damage this frame by index: 5 is the separator, 12 the postamble, 13 to 16 the
// digits, 17 the END.
const std::string kWorkedReply = Hex({0x01, 0x2C, 0x21, 0x2C, 0x30, 0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                      0x05, 0x30, 0x33, 0x3B, 0x32, 0x03});

// Works on its own copy, so the worked frames stay intact. The index is not checked and must lie
// inside the frame.
std::string WithByte(std::string frame, size_t at, int value) {
  frame[at] = static_cast<char>(value);
  return frame;
}

// The same with check digits that match again.
std::string Resealed(std::string frame, size_t at, int value) {
  frame = WithByte(frame, at, value);
  // The last five bytes are four digits and END, so this is the index of the first digit: 13 in
  // the 18-byte worked reply. The sum then runs from LEN at 1 to the postamble at 12. A frame
  // shorter than that tail would make the subtraction wrap.
  const size_t digits = frame.size() - 5;
  return frame.replace(digits, 4, SimFrame::CheckChars(frame.substr(1, digits - 1)));
}

std::vector<FrameVector> Vectors() {
  // The most a request can carry: 0x20 + 4 + 219 = 255, the top of the LEN byte. One more byte has
  // to be refused.
  const std::string data219(219, 'A');
  // A reply also carries the separator and six status bytes, which leaves less room: 0x20 + 11 +
  // 212 = 255.
  const std::string text212(212, 'Z');
  // The order of the reply checks shows in pairs of rows. The worked reply with its separator
  // overwritten is Malformed while the digits are stale, but NoStatus once Resealed makes them
  // match; a wrong digit in an otherwise well-shaped reply is BadCheckDigits.
  return {
      // Requests.
      {"worked request", Side::Request, 0x21, 44, "1", {}, kWorkedRequest, Expect::Ok},
      {"empty data", Side::Request, 0x20, 97, "", {}, Hex({0x01, 0x24, 0x20, 0x61, 0x05, 0x30, 0x30, 0x3A, 0x3A, 0x03}),
       Expect::Ok},
      {"command 300 travels as 0x2C", Side::Request, 0x21, 300, "1", {}, kWorkedRequest, Expect::Ok},
      {"check nibbles 15, 14, 13", Side::Request, 0x80, 0x1FF, std::string(14, '\xFF') + "\x44", {},
       Hex({0x01, 0x33, 0x80, 0xFF}) + std::string(14, '\xFF') + Hex({0x44, 0x05, 0x30, 0x3F, 0x3E, 0x3D, 0x03}),
       Expect::Ok},
      {"control bytes in data", Side::Request, 0x25, 5, Hex({0x05, 0x04, 0x01}), {},
       Hex({0x01, 0x27, 0x25, 0x05, 0x05, 0x04, 0x01, 0x05, 0x30, 0x30, 0x36, 0x30, 0x03}), Expect::Ok},
      {"219 data bytes fill LEN", Side::Request, 0x30, 0x41, data219, {},
       Hex({0x01, 0xFF, 0x30, 0x41}) + data219 + Hex({0x05, 0x33, 0x39, 0x31, 0x30, 0x03}), Expect::Ok},
      {"220 data bytes refused", Side::Request, 0x30, 0x41, data219 + "A", {}, "", Expect::Refused},
      {"request with bad check digits", Side::Request, 0x21, 44, "1", {}, WithByte(kWorkedRequest, 9, 0x39),
       Expect::BadCheckDigits},
      {"request cut short", Side::Request, 0x21, 44, "1", {}, kWorkedRequest.substr(0, 10), Expect::Malformed},

      // Replies.
      {"worked reply", Side::Reply, 0x21, 0x2C, "0", k80, kWorkedReply, Expect::Ok},
      {"empty text", Side::Reply, 0x20, 0x61, "", k80,
       Hex({0x01, 0x2B, 0x20, 0x61, 0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05, 0x30, 0x33, 0x3B, 0x35, 0x03}),
       Expect::Ok},
      {"0x05 in text", Side::Reply, 0x21, 0x2C, "\x05", k80,
       Hex({0x01, 0x2C, 0x21, 0x2C, 0x05, 0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05, 0x30, 0x33, 0x38, 0x37,
            0x03}),
       Expect::Ok},
      {"0x05 in a status byte", Side::Reply, 0x22, 0x2C, "1,2", {0x80, 0x05, 0x80, 0x80, 0x80, 0x81},
       Hex({0x01, 0x2E, 0x22, 0x2C, 0x31, 0x2C, 0x32, 0x04, 0x80, 0x05, 0x80, 0x80, 0x80, 0x81, 0x05, 0x30, 0x33,
            0x39, 0x3A, 0x03}),
       Expect::Ok},
      {"CMD 0x05", Side::Reply, 0x23, 0x05, "OK", k80,
       Hex({0x01, 0x2D, 0x23, 0x05, 0x4F, 0x4B, 0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05, 0x30, 0x33, 0x3F,
            0x38, 0x03}),
       Expect::Ok},
      {"control bytes in text and status", Side::Reply, 0x24, 0x2C, Hex({0x01, 0x04, 0x05, 0x15, 0x16}),
       {0x04, 0x05, 0x01, 0x15, 0x16, 0x80},
       Hex({0x01, 0x30, 0x24, 0x2C, 0x01, 0x04, 0x05, 0x15, 0x16, 0x04, 0x04, 0x05, 0x01, 0x15, 0x16, 0x80, 0x05,
            0x30, 0x31, 0x37, 0x33, 0x03}),
       Expect::Ok},
      {"212 text bytes fill LEN", Side::Reply, 0x21, 0x2C, text212, k80,
       Hex({0x01, 0xFF, 0x21, 0x2C}) + text212 + Hex({0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05, 0x34, 0x3E,
                                                        0x3D, 0x3D, 0x03}),
       Expect::Ok},
      {"bad check digit", Side::Reply, 0x21, 0x2C, "0", k80, WithByte(kWorkedReply, 16, 0x33), Expect::BadCheckDigits},
      {"check digits as letters", Side::Reply, 0x21, 0x2C, "0", k80, WithByte(kWorkedReply, 15, 'B'),
       Expect::BadCheckDigits},
      {"cut before END", Side::Reply, 0x21, 0x2C, "0", k80, kWorkedReply.substr(0, 17), Expect::Malformed},
      {"cut by a 0x03 in the text", Side::Reply, 0x21, 0x2C, "", k80, Hex({0x01, 0x2C, 0x21, 0x2C, 0x03}),
       Expect::Malformed},
      {"LEN longer than the frame", Side::Reply, 0x21, 0x2C, "", k80, WithByte(kWorkedReply, 1, 0xFF),
       Expect::Malformed},
      {"LEN below an empty reply", Side::Reply, 0x21, 0x2C, "", k80, WithByte(kWorkedReply, 1, 0x20),
       Expect::Malformed},
      {"separator misplaced", Side::Reply, 0x21, 0x2C, "", k80, WithByte(kWorkedReply, 5, 0x80), Expect::Malformed},
      {"postamble misplaced", Side::Reply, 0x21, 0x2C, "", k80, WithByte(kWorkedReply, 12, 0x80),
       Expect::Malformed},
      {"END missing", Side::Reply, 0x21, 0x2C, "", k80, WithByte(kWorkedReply, 17, 0x00), Expect::Malformed},
      {"a byte too many", Side::Reply, 0x21, 0x2C, "", k80, kWorkedReply + "\x03", Expect::Malformed},
      {"a request's shape", Side::Reply, 0x21, 0x2C, "", k80, kWorkedRequest, Expect::NoStatus},
      {"no separator, check digits right", Side::Reply, 0x21, 0x2C, "", k80, Resealed(kWorkedReply, 5, 0x80),
       Expect::NoStatus},
      {"header only", Side::Reply, 0x21, 0x2C, "", k80, kWorkedReply.substr(0, 4), Expect::Malformed},
      {"shorter than a header", Side::Reply, 0, 0, "", k80, kWorkedReply.substr(0, 3), Expect::NoHeader},
      {"no START", Side::Reply, 0, 0, "", k80, WithByte(kWorkedReply, 0, 0x02), Expect::NoHeader},
  };
}

class FrameVectors : public testing::TestWithParam<FrameVector> {};

// Requests are built and compared with the vector, replies are parsed. Damaged request rows matter
// to the simulator's reader, in SimulatorCodec.
TEST_P(FrameVectors, LibraryCodec) {
  const FrameVector& v = GetParam();
  if (v.side == Side::Request) {
    DeviceFrame::RequestFrame built;
    const bool ok = DeviceFrame::BuildRequest(v.seq, v.cmd, v.payload, built);
    if (v.expect == Expect::Refused) {
      EXPECT_FALSE(ok);
      // A refused request must leave no bytes behind that a caller could send.
      EXPECT_EQ(built.size(), 0u);
    } else if (v.expect == Expect::Ok) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(AsString(built.view()), v.frame);
    }
    return;   // the host never parses requests
  }
  DeviceFrame::ParsedReply parsed;
  const auto result = DeviceFrame::CheckReply(Bytes(v.frame), v.frame.size(), parsed);
  // One expected value per outcome, so a frame rejected for the wrong reason fails too. There is
  // no default: a compiler that warns about unhandled enumerators points here when one is added.
  switch (v.expect) {
    case Expect::Ok: EXPECT_EQ(result, DeviceFrame::ReplyCheck::Ok); break;
    case Expect::BadCheckDigits: EXPECT_EQ(result, DeviceFrame::ReplyCheck::BadCheckDigits); break;
    case Expect::NoStatus: EXPECT_EQ(result, DeviceFrame::ReplyCheck::NoStatus); break;
    case Expect::Malformed: EXPECT_EQ(result, DeviceFrame::ReplyCheck::Malformed); break;
    case Expect::NoHeader: EXPECT_EQ(result, DeviceFrame::ReplyCheck::NoHeader); break;
    case Expect::Refused: FAIL() << "not a reply outcome";
  }
  // Sequence number and command must be reported even for a rejected reply, as soon as four bytes
  // with a START are there: the "header only" row expects 0x21 and 0x2C.
  if (v.expect != Expect::NoHeader) {
    EXPECT_EQ(parsed.seq, v.seq);
    EXPECT_EQ(parsed.command, v.cmd & 0xFF);
  }
  if (v.expect == Expect::Ok) {
    EXPECT_EQ(AsString(parsed.text), v.payload);
    EXPECT_EQ(parsed.status, v.status);
  }
}

TEST_P(FrameVectors, SimulatorCodec) {
  const FrameVector& v = GetParam();
  // The simulator's functions take the command as the single byte on the line, so the cut that
  // BuildRequest makes itself is done here.
  const uint8_t cmd = static_cast<uint8_t>(v.cmd & 0xFF);
  if (v.side == Side::Request) {
    if (v.expect == Expect::Refused) {
      // The simulator signals a refusal with an empty string, where the library returns false.
      EXPECT_EQ(SimFrame::Request(v.seq, cmd, v.payload), "");
      return;
    }
    const auto read = SimFrame::ReadRequest(v.frame);
    if (v.expect != Expect::Ok) {
      EXPECT_FALSE(read.has_value());
      return;
    }
    // Building and reading are both held against the fixed bytes. A round trip alone would miss an
    // error that the two directions share.
    EXPECT_EQ(SimFrame::Request(v.seq, cmd, v.payload), v.frame);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->seq, v.seq);
    EXPECT_EQ(read->cmd, cmd);
    EXPECT_EQ(read->data, v.payload);
    return;
  }
  const auto read = SimFrame::ReadReply(v.frame);
  if (v.expect != Expect::Ok) {
    EXPECT_FALSE(read.has_value());
    return;
  }
  EXPECT_EQ(SimFrame::Reply(v.seq, cmd, v.payload, v.status), v.frame);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->seq, v.seq);
  EXPECT_EQ(read->cmd, cmd);
  EXPECT_EQ(read->text, v.payload);
  EXPECT_EQ(read->status, v.status);
}

INSTANTIATE_TEST_SUITE_P(DeviceFrame, FrameVectors, testing::ValuesIn(Vectors()),
                         [](const testing::TestParamInfo<FrameVector>& p) {
                           std::string name;
                           for (const char* c = p.param.name; *c; ++c) {
                             // GoogleTest accepts letters, digits and underscores in a test name,
                             // and the names must be unique: two rows that differ in punctuation
                             // alone would collide. The cast matters because isalnum is undefined
                             // for a negative char.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(FrameCheckDigits, NibblesAsCharactersFromZeroToQuestionMark) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* digits;
  };
  // 255 * 0xFF is 0xFE01, and 0xDB more gives four different high nibbles. No frame gets that far:
  // with at most 223 summed bytes the first nibble stays below 15.
  std::vector<uint8_t> high(255, 0xFF);
  high.push_back(0xDB);   // sum 0xFEDC
  const Case cases[] = {
      {{}, "0000"},
      {{0xAB}, "00:;"},
      {high, "?>=<"},
      {std::vector<uint8_t>(0x10001, 0x01), "0001"},   // the sum wraps at 65536
  };
  for (const auto& c : cases) {
    // For the empty case the pointer may be null with a count of 0, and the digits must still be
    // "0000".
    const auto lib = FrameCheckDigits(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(std::string(lib.begin(), lib.end()), c.digits);
    EXPECT_EQ(SimFrame::CheckChars(std::string(c.bytes.begin(), c.bytes.end())), c.digits);
  }
}

// Random frames built by one codec and read by the other, then mutated: the
// library may accept a reply only where the simulator's reader accepts it too.
// Each candidate sits in an allocation of exactly its size, so that ASan sees
// any read past the collected bytes.
TEST(DeviceFrameCrossCheck, RandomAndMutatedReplies) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937 rng(20240611);
  auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
  // Gives 0 to n - 1; n must not be 0.
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  size_t accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    // 0 to 212 bytes, the longest text a reply holds, so that building cannot be refused for
    // length.
    std::string text(below(213), '\0');
    for (auto& c : text) c = static_cast<char>(byte());
    SimStatus status;
    for (auto& b : status) b = byte();
    std::string frame = SimFrame::Reply(byte(), byte(), text, status);
    // Also guards the mutations below, which take a remainder by the frame's size.
    ASSERT_FALSE(frame.empty());

    switch (round % 5) {
      case 0: break;   // as built
      // The new byte can equal the old one, so a mutated frame may still be valid; the readers'
      // agreement decides, not the kind of mutation.
      case 1: frame[below(frame.size())] = static_cast<char>(byte()); break;
      case 2: frame.resize(below(frame.size())); break;
      case 3: frame.insert(below(frame.size() + 1), 1, static_cast<char>(byte())); break;
      case 4:
        // 0 to 261 random bytes, beyond the 229 of the longest reply. The START set afterwards
        // gets the noise past the first check, into the length and digit checks.
        frame.assign(below(262), '\0');
        for (auto& c : frame) c = static_cast<char>(byte());
        if (!frame.empty()) frame[0] = 0x01;
        break;
    }
    // A string shortened by resize keeps its larger buffer, in which a read past the end would go
    // unnoticed; hence the copy.
    const std::vector<uint8_t> exact(frame.begin(), frame.end());
    DeviceFrame::ParsedReply parsed;
    const auto result = DeviceFrame::CheckReply(exact.data(), exact.size(), parsed);
    const auto sim = SimFrame::ReadReply(frame);
    // Checked in both directions: a reply that the library alone refuses fails as well.
    ASSERT_EQ(result == DeviceFrame::ReplyCheck::Ok, sim.has_value()) << "round " << round;
    // Untouched frames must be accepted; otherwise two readers that refuse everything would agree
    // too.
    if (round % 5 == 0) {
      ASSERT_EQ(result, DeviceFrame::ReplyCheck::Ok);
    }
    if (sim) {
      ++accepted;
      EXPECT_EQ(parsed.seq, sim->seq);
      EXPECT_EQ(parsed.command, sim->cmd);
      EXPECT_EQ(AsString(parsed.text), sim->text);
      EXPECT_EQ(parsed.status, sim->status);
    }
  }
  // 20000 rounds hold 4000 untouched frames; mutated ones that stayed valid come on top.
  EXPECT_GE(accepted, 4000u);
}

TEST(DeviceFrameCrossCheck, DeviceReaderCutsLibraryRequestsOutOfAStream) {
  std::mt19937 rng(7);
  std::string stream;
  std::vector<peers::SimRequestFields> sent;
  for (int i = 0; i < 200; ++i) {
    // 0 to 219 bytes of any value, 0x01 and 0x03 included, so a reader that cut at the first 0x03
    // would split frames.
    std::string data(rng() % 220, '\0');
    for (auto& c : data) c = static_cast<char>(rng() & 0xFF);
    // Runs from 0x20 to 0x80 and starts over: i = 96 gives 0x80, i = 97 gives 0x20 again.
    const auto seq = static_cast<uint8_t>(0x20 + i % 0x61);
    const auto command = static_cast<uint16_t>(rng() & 0xFFFF);
    DeviceFrame::RequestFrame frame;
    ASSERT_TRUE(DeviceFrame::BuildRequest(seq, command, data, frame));
    stream += AsString(frame.view());
    sent.push_back({seq, static_cast<uint8_t>(command & 0xFF), data});
    // Bytes between frames, never a START.
    for (size_t junk = rng() % 4; junk > 0; --junk) stream += static_cast<char>(0x02 + rng() % 0xFD);
  }
  peers::SimRequestReader reader;
  std::vector<std::string> frames;
  for (size_t at = 0; at < stream.size();) {
    // Pieces of 1 to 40 bytes, capped at what is left, so long frames arrive in several calls and
    // one piece can hold the end of a frame and the start of the next. The reader has to keep its
    // state between calls.
    const size_t piece = std::min<size_t>(1 + rng() % 40, stream.size() - at);
    reader.Feed(stream.data() + at, piece, frames);
    at += piece;
  }
  // Must be fatal, since the loop below indexes frames by the position in sent. A lost frame or
  // one made up from the filler bytes shows here.
  ASSERT_EQ(frames.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto read = SimFrame::ReadRequest(frames[i]);
    ASSERT_TRUE(read.has_value()) << i;
    EXPECT_EQ(read->seq, sent[i].seq);
    EXPECT_EQ(read->cmd, sent[i].cmd);
    EXPECT_EQ(read->data, sent[i].data);
  }
}

}  // namespace
