// The library's receive path under one request. A scripted device answers each
// request frame with any bytes, handed to the protocol in reads of any size as a
// transport delivers them, then falls silent (or has its reset refused). What
// the request makes of that (its reply and answer, resends on NAK and on bad
// replies, waiting on SYN, a device reset and then a close on silence) and what
// lands in the ExBuffer are checked against a small model of those rules.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SimFrame.h"
#include "core/DllApp.h"
#include "platform/DebugOutput.h"
#include "protocol/cZELProtocol.h"
#include "protocol/iCOMDriver.h"

namespace {

using peers::SimFrame;

constexpr uint8_t kStart = 0x01, kEnd = 0x03, kNak = 0x15, kSyn = 0x16;
constexpr size_t kFrameLimit = 261;  // an unended frame is taken as it stands at this length
constexpr size_t kExBufferHolds = 65535;
constexpr int kMaxNaks = 10;

class ScriptedDevice final : public iCOMDriver {
 public:
  explicit ScriptedDevice(fuzz::Input& script) : script_(script) { initialized = true; }
  ~ScriptedDevice() override {
    receiver_.reset();
    protocol_.reset();  // joins its receive thread
  }

  // The protocol object, with its receive thread running (idle: this device
  // hands its bytes over itself, right after each write).
  cZELProtocol& Start() {
    protocol_ = std::make_unique<cZELProtocol>(this, LibraryNetLink());
    FUZZ_CHECK(protocol_->StartReceiveThread("", 9600));
    receiver_ = std::make_unique<cZELProtocol::Receiver>(*protocol_);
    return *protocol_;
  }

  bool IsInitialized() override { return true; }
  bool IsDeviceOpen() override { return true; }
  bool Open(const char*, uint32_t) override { return true; }
  void CloseDevice() override { ++closes; }
  void Dispose() override {}
  int32_t Write(const uint8_t* data, int32_t length, int32_t) override {
    writes.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    const std::string answer = script_.Bytes(script_.U16() % 640);
    answers.push_back(answer);
    for (size_t at = 0; at < answer.size();) {
      const size_t read = std::min<size_t>(1 + script_.Byte() % 260, answer.size() - at);
      receiver_->OnRead(reinterpret_cast<const uint8_t*>(answer.data() + at), read);
      at += read;
    }
    // Then nothing more: stands for the reply wait running out.
    protocol_->SignalClosed();
    return length;
  }
  int32_t Read(uint8_t*, int32_t, int32_t) override { return 0; }
  void ClearHalt() override {}
  int32_t LastWriteError() override { return 0; }
  int32_t LastReadError() override { return 0; }
  bool ResetDevice(bool) override {
    resets.push_back(script_.Bool());
    return resets.back();
  }
  cZELProtocol* GetProtocol() override { return protocol_.get(); }

  std::vector<std::string> writes;
  std::vector<std::string> answers;  // the bytes after each write
  std::vector<bool> resets;          // each reset asked for, and whether it was done
  int closes = 0;

 private:
  fuzz::Input& script_;
  std::unique_ptr<cZELProtocol> protocol_;
  std::unique_ptr<cZELProtocol::Receiver> receiver_;
};

// What the request should come to, given the device's bytes after each write
// and its answers to resets.
struct Model {
  uint8_t seq = 0;
  uint8_t cmd = 0;

  int result = -1;
  size_t writes = 0;
  size_t resets = 0;
  int closes = 0;
  std::string text;  // of the reply taken
  peers::SimStatus status{};
  std::string exBuffer;

  bool reply = false, syn = false, nak = false, closed = false;
  bool inFrame = false;
  std::string frame;

  void Frame() {
    inFrame = false;
    if (frame.size() < 4 || static_cast<uint8_t>(frame[2]) != seq || static_cast<uint8_t>(frame[3]) != cmd) return;
    if (reply) return;  // a duplicate leaves the first reply as it is
    if (const auto good = SimFrame::ReadReply(frame)) {
      reply = true;
      text = good->text;
      status = good->status;
    } else {
      nak = true;  // the device is asked again
    }
  }

  void Bytes(const std::string& bytes) {
    if (!bytes.empty()) inFrame = false;  // what a new request's bytes find unended is stale
    for (char c : bytes) {
      const auto b = static_cast<uint8_t>(c);
      if (inFrame) {
        frame += c;
        if (b == kEnd || frame.size() == kFrameLimit) Frame();
      } else if (b == kStart) {
        inFrame = true;
        frame.assign(1, c);
      } else if (b == kNak) {
        nak = true;
      } else if (b == kSyn) {
        syn = true;
      } else if (b >= 0x20 && exBuffer.size() < kExBufferHolds) {
        exBuffer += c;
      }
    }
  }

  void Run(const ScriptedDevice& device) {
    int naks = 0, timeouts = 0;
    for (bool write = true; write;) {
      write = false;
      FUZZ_CHECK(writes < device.answers.size());
      reply = syn = nak = false;
      text.clear();
      Bytes(device.answers[writes++]);
      closed = true;
      for (bool waiting = true; waiting;) {
        if (reply) {
          result = 0;
          return;
        }
        if (syn) {
          syn = false;
          naks = timeouts = 0;
        } else if (nak) {
          nak = false;
          if (++naks > kMaxNaks) return;
          timeouts = 0;
          waiting = false;
          write = true;
        } else {
          FUZZ_CHECK(closed);
          closed = false;
          naks = 0;
          if (++timeouts > 1) {
            ++closes;
            return;
          }
          FUZZ_CHECK(resets < device.resets.size());
          if (!device.resets[resets++]) return;
          waiting = false;
          write = true;
        }
      }
    }
  }
};

uint8_t NextSequence(uint8_t given) { return given >= 0x20 && given <= 0x7F ? static_cast<uint8_t>(given + 1) : 0x20; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::SetDebugOutputHook([](std::string_view) {});
    g_serialEnabled = false;
    g_netEnabled = false;
    return true;
  }();
  (void)quiet;

  fuzz::Input script(data, size);
  const uint16_t command = script.U16();
  const uint8_t sequence = script.Byte();
  std::string text = script.Text(230);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());

  ScriptedDevice device(script);
  cZELProtocol& protocol = device.Start();
  DeviceAnswer block;
  std::memset(&block, 0xEE, sizeof block);
  const int result = protocol.Request(command, text.c_str(), &block, sequence);

  // Numbers run on across protocol objects: an automatic one follows the last input's.
  static uint8_t lastSeq = 0;
  const uint8_t seq = NextSequence(sequence != 0 ? sequence : lastSeq);
  lastSeq = seq;
  const std::string frame = SimFrame::Request(seq, static_cast<uint8_t>(command), text);
  if (frame.empty()) {
    // Data no frame can carry: refused before anything is written.
    FUZZ_CHECK(result == -1 && device.writes.empty());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    FUZZ_CHECK(std::all_of(bytes, bytes + sizeof block, [](uint8_t b) { return b == 0xEE; }));
    return 0;
  }
  for (const auto& written : device.writes) FUZZ_CHECK(written == frame);

  Model model;
  model.seq = seq;
  model.cmd = static_cast<uint8_t>(command);
  model.Run(device);
  FUZZ_CHECK(result == model.result);
  FUZZ_CHECK(device.writes.size() == model.writes && device.resets.size() == model.resets);
  FUZZ_CHECK(device.closes == model.closes);

  DeviceAnswer expected{};
  if (result == 0) {
    std::memcpy(expected.text, model.text.data(), model.text.size());
    std::memcpy(expected.status, model.status.data(), sizeof expected.status);
  }
  FUZZ_CHECK(std::memcmp(&block, &expected, sizeof block) == 0);

  std::string exBuffer(kExBufferHolds + 1, '\0');
  const int taken = protocol.ExBufferRead(reinterpret_cast<uint8_t*>(exBuffer.data()), static_cast<int>(exBuffer.size()));
  exBuffer.resize(static_cast<size_t>(std::max(taken, 0)));
  FUZZ_CHECK(exBuffer == model.exBuffer);
  return 0;
}
