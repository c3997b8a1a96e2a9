// The firmware loader's bootloader client against a scripted bootloader: the
// input says what the line delivers each time the client waits (a chunk of
// bytes, or nothing before the deadline), and picks the operations the upload
// worker runs. Whatever comes back, each operation puts only its own protocol
// bytes on the line, in order, ends within its bounds, and hands out read data
// only when it came after an ACK.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BootLink.h"
#include "BootPort.h"
#include "BootloaderClient.h"
#include "FuzzSupport.h"
#include "platform/ByteRing.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAck = 0x79;

// The line as the input scripts it, with no time passing.
class ScriptedLink : public BootLink {
 public:
  explicit ScriptedLink(fuzz::Input& script) : script_(script) {}

  void Send(const uint8_t* bytes, size_t count) override { sent.insert(sent.end(), bytes, bytes + count); }
  int Read(uint8_t* destination, int n) override {
    return n > 0 ? static_cast<int>(ring_.Take(destination, static_cast<size_t>(n))) : 0;
  }
  bool WaitForCount(int count, Clock::time_point) override {
    ++waits;
    while (static_cast<int>(ring_.Count()) < count) {
      const uint8_t chunk = script_.Byte();
      if (chunk == 0) return false;  // nothing more before this deadline
      const std::string bytes = script_.Bytes(chunk);
      if (bytes.empty()) return false;
      const size_t before = ring_.Count();
      const size_t dropped = ring_.Put(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      const size_t kept = ring_.Count() - before;
      FUZZ_CHECK(kept + dropped == bytes.size() && ring_.Count() <= CBootPort::kRingSlots - 1);
      // A full ring drops what does not fit; those bytes never reach the client.
      delivered.insert(delivered.end(), bytes.begin(), bytes.begin() + static_cast<long>(kept));
    }
    return true;
  }
  void Pause(std::chrono::milliseconds) override {}

  // Bytes the client has taken out of the ring so far.
  size_t Consumed() const { return delivered.size() - static_cast<size_t>(ring_.Count()); }

  Bytes sent;
  Bytes delivered;  // every byte the ring took
  int waits = 0;

 private:
  fuzz::Input& script_;
  platform::ByteRing ring_{CBootPort::kRingSlots};
};

bool IsPrefix(const Bytes& sent, const Bytes& whole) {
  return sent.size() <= whole.size() && std::equal(sent.begin(), sent.end(), whole.begin());
}

Bytes Command(uint8_t command) { return {command, static_cast<uint8_t>(command ^ 0xFF)}; }

Bytes Address(uint32_t offset) {
  const uint32_t address = BootloaderClient::kFlashBase + offset;
  Bytes frame{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  frame.push_back(frame[0] ^ frame[1] ^ frame[2] ^ frame[3]);
  return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The bytes of one Connect from `from` on (1 to 30 sync bytes, then Get, Get
// Version and Get ID, or the start of them); returns where they end, and
// whether all three commands went out.
size_t ConnectEnd(const Bytes& sent, size_t from, const BootloaderClient& client, bool& allCommands) {
  size_t at = from;
  while (at < sent.size() && sent[at] == 0x7F && at - from < 30) ++at;
  FUZZ_CHECK(at > from);
  const Bytes commands = Join({Command(0x00), Command(0x01), Command(0x02)});
  size_t n = 0;
  while (n < commands.size() && at + n < sent.size() && sent[at + n] == commands[n]) ++n;
  allCommands = n == commands.size();
  const uint8_t erase = client.Info().eraseCommand;
  FUZZ_CHECK(erase == 0 || erase == 0x43 || erase == 0x44);
  return at + n;
}

void RunOperation(ScriptedLink& port, BootloaderClient& client, fuzz::Input& in) {
  port.sent.clear();
  switch (in.Byte() % 6) {
    case 0: {
      const bool connected = client.Connect();
      bool allCommands = false;
      FUZZ_CHECK(ConnectEnd(port.sent, 0, client, allCommands) == port.sent.size());
      FUZZ_CHECK(!connected || allCommands);
      break;
    }
    case 1: {
      const uint8_t command = client.Info().eraseCommand;
      const int8_t result = client.CmdEraseAll();
      FUZZ_CHECK(result >= -1 && result <= 1);
      if (command == 0) {
        FUZZ_CHECK(result == 0 && port.sent.empty());
        break;
      }
      const Bytes code = command == 0x44 ? Bytes{0xFF, 0xFF, 0x00} : Bytes{0xFF, 0x00};
      const Bytes whole = Join({Command(command), code});
      FUZZ_CHECK(IsPrefix(port.sent, whole));
      if (result == 1) FUZZ_CHECK(port.sent == whole);
      if (result == -1) FUZZ_CHECK(port.sent == Command(command));
      break;
    }
    case 2: {
      const uint32_t offset = in.U32();
      const size_t length = 1 + in.Byte() % 256;
      Bytes data(length);
      for (auto& b : data) b = in.Byte();
      client.SetSlowFlash(in.Bool());
      const bool written = client.CmdWriteMemory(offset, data.data(), data.size());
      uint8_t checksum = static_cast<uint8_t>(length - 1);
      for (uint8_t b : data) checksum ^= b;
      const Bytes whole =
          Join({Command(0x31), Address(offset), {static_cast<uint8_t>(length - 1)}, data, {checksum}});
      FUZZ_CHECK(written ? port.sent == whole : IsPrefix(port.sent, whole));
      break;
    }
    case 3: {
      const uint32_t offset = in.U32();
      const uint8_t length = static_cast<uint8_t>(1 + in.Byte() % 255);
      uint8_t destination[256];
      std::memset(destination, 0xA5, sizeof destination);
      const bool read = client.CmdReadMemory(offset, destination, length);
      const uint8_t count = static_cast<uint8_t>(length - 1);
      const Bytes whole = Join({Command(0x11), Address(offset), {count, static_cast<uint8_t>(count ^ 0xFF)}});
      FUZZ_CHECK(read ? port.sent == whole : IsPrefix(port.sent, whole));
      if (!read) {
        FUZZ_CHECK(std::all_of(destination, destination + sizeof destination, [](uint8_t b) { return b == 0xA5; }));
        break;
      }
      // The data are the `length` bytes taken last, right after an ACK.
      const size_t consumed = port.Consumed();
      FUZZ_CHECK(consumed >= size_t{length} + 1);
      FUZZ_CHECK(port.delivered[consumed - length - 1] == kAck);
      FUZZ_CHECK(std::equal(destination, destination + length, port.delivered.begin() + static_cast<long>(consumed - length)));
      FUZZ_CHECK(destination[length] == 0xA5);
      break;
    }
    case 4: {
      // Readout Unprotect, a reconnect, Write Unprotect (whose refusal still
      // counts as done) and another reconnect; nothing else.
      const bool done = client.CmdUnprotect();
      const Bytes& sent = port.sent;
      FUZZ_CHECK(sent.size() >= 2 && Bytes(sent.begin(), sent.begin() + 2) == Command(0x92));
      if (sent.size() == 2) {
        FUZZ_CHECK(!done);
        break;
      }
      bool first = false;
      const size_t end = ConnectEnd(sent, 2, client, first);
      if (end == sent.size()) {
        FUZZ_CHECK(!done);
        break;
      }
      FUZZ_CHECK(first && end + 2 <= sent.size() && Bytes(sent.begin() + static_cast<long>(end),
                                                          sent.begin() + static_cast<long>(end + 2)) == Command(0x73));
      if (end + 2 == sent.size()) {
        FUZZ_CHECK(done);
        break;
      }
      bool second = false;
      FUZZ_CHECK(ConnectEnd(sent, end + 2, client, second) == sent.size());
      FUZZ_CHECK(!done || second);
      break;
    }
    default: {
      uint8_t stray = 0;
      const size_t before = port.Consumed();
      const bool took = client.DrainByte(stray);
      FUZZ_CHECK(port.sent.empty() && port.Consumed() == before + (took ? 1 : 0));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first half picks operations and their arguments, the second is the line.
  fuzz::Input operations(data, size / 2);
  fuzz::Input line(data + size / 2, size - size / 2);
  ScriptedLink port(line);
  BootloaderClient client(port);
  for (int i = 0; i < 8 && !operations.Empty(); ++i) {
    const int waitsBefore = port.waits;
    RunOperation(port, client, operations);
    // Every wait either took bytes from the line or ended the operation's
    // patience; a line that has said all it will say cannot keep one going.
    FUZZ_CHECK(port.waits - waitsBefore <= static_cast<int>(size) * 2 + 256);
  }
  return 0;
}
