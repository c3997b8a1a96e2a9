#include "BootloaderClient.h"

#include <algorithm>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = BootLink::Clock;

constexpr uint8_t kSync = 0x7F;
constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;

constexpr uint8_t kCmdGet = 0x00;
constexpr uint8_t kCmdGetVersion = 0x01;
constexpr uint8_t kCmdGetId = 0x02;
constexpr uint8_t kCmdReadMemory = 0x11;
constexpr uint8_t kCmdWriteMemory = 0x31;
constexpr uint8_t kCmdErase = 0x43;
constexpr uint8_t kCmdExtendedErase = 0x44;
constexpr uint8_t kCmdWriteUnprotect = 0x73;
constexpr uint8_t kCmdReadoutUnprotect = 0x92;

constexpr auto kAckTimeout = 200ms;
constexpr auto kByteTimeout = 20ms;
constexpr auto kWriteEndTimeout = 1000ms;
// A mass erase of a large flash, or the erase inside a readout unprotect,
// takes tens of seconds on some parts.
constexpr auto kEraseEndTimeout = 40000ms;
// The reply of a Read Memory: a first check after 30 ms, then 300 more 50 ms apart.
constexpr auto kReadReplyTimeout = 30ms + 300 * 50ms;
// The bootloader gets a rest before every write frame.
constexpr auto kWriteFramePause = 10ms;
constexpr auto kSlowFlashPause = 400ms;
constexpr size_t kSlowFlashSplit = 128;
constexpr int kSyncAttempts = 30;

constexpr auto kFailPause = 100ms;

}  // namespace

bool BootloaderClient::FailWithPause() {
  link_.Pause(kFailPause);
  return false;
}

BootloaderClient::Reply BootloaderClient::WaitForAck(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!link_.WaitForCount(1, deadline)) return Reply::Timeout;
    uint8_t b = 0;
    if (link_.Read(&b, 1) != 1) continue;
    if (b == kAck) return Reply::Ack;
    if (b == kNack) return Reply::Nack;
    // Anything else is line noise: drop it and keep waiting.
  }
}

bool BootloaderClient::WaitForByte(uint8_t& out) {
  if (!link_.WaitForCount(1, Clock::now() + kByteTimeout)) return false;
  return link_.Read(&out, 1) == 1;
}

bool BootloaderClient::DrainByte(uint8_t& out) { return WaitForByte(out); }

void BootloaderClient::SendCommand(uint8_t command) {
  SendByte(command);
  SendByte(static_cast<uint8_t>(command ^ 0xFF));
}

void BootloaderClient::SendAddress(uint32_t offset) {
  const uint32_t address = kFlashBase + offset;
  uint8_t frame[5] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                      static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0};
  frame[4] = frame[0] ^ frame[1] ^ frame[2] ^ frame[3];
  link_.Send(frame, sizeof frame);
}

void BootloaderClient::Header() {
  link_.Pause(5ms);
  uint8_t stray;
  DrainByte(stray);
}

bool BootloaderClient::Connect() {
  info_ = {};
  bool synchronised = false;
  for (int attempt = 0; attempt < kSyncAttempts && !synchronised; ++attempt) {
    link_.Pause(100ms);
    SendByte(kSync);
    // A bootloader that is synchronised already takes 0x7F for a bad command
    // and answers NACK: it is listening, so go on as after an ACK.
    synchronised = WaitForAck(kAckTimeout) != Reply::Timeout;
  }
  if (!synchronised) return false;
  if (!CmdGet()) return false;
  return CmdGetVersionAndId();
}

bool BootloaderClient::CmdGet() {
  Header();
  SendCommand(kCmdGet);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  uint8_t count = 0, b = 0;
  if (!WaitForByte(count)) return FailWithPause();
  if (!WaitForByte(b)) return FailWithPause();  // bootloader version
  for (int i = 0; i < count; ++i) {
    if (!WaitForByte(b)) return FailWithPause();
    if (b == kCmdErase || b == kCmdExtendedErase) info_.eraseCommand = b;
  }
  return WaitForAck(kAckTimeout) == Reply::Ack || FailWithPause();
}

bool BootloaderClient::CmdGetVersionAndId() {
  Header();
  SendCommand(kCmdGetVersion);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  uint8_t b = 0;
  for (int i = 0; i < 3; ++i)  // version and the two option bytes
    if (!WaitForByte(b)) return FailWithPause();
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();

  Header();
  SendCommand(kCmdGetId);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  uint8_t count = 0;
  if (!WaitForByte(count)) return FailWithPause();
  for (uint8_t i = 0; i != static_cast<uint8_t>(count + 1); ++i) {
    if (!WaitForByte(b)) return FailWithPause();
    info_.productId = static_cast<uint16_t>((info_.productId << 8) | b);
  }
  return WaitForAck(kAckTimeout) == Reply::Ack || FailWithPause();
}

bool BootloaderClient::CmdUnprotect() {
  Header();
  SendCommand(kCmdReadoutUnprotect);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  if (WaitForAck(kEraseEndTimeout) != Reply::Ack) return false;  // the removal (an erase) is done
  link_.Pause(100ms);
  if (!Connect()) return false;  // the bootloader resets after the removal

  SendCommand(kCmdWriteUnprotect);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return true;
  if (WaitForAck(kEraseEndTimeout) != Reply::Ack) return true;
  link_.Pause(100ms);
  return Connect();
}

int8_t BootloaderClient::CmdEraseAll() {
  const uint8_t command = info_.eraseCommand;
  if (command == 0) return 0;
  Header();
  SendCommand(command);
  const Reply reply = WaitForAck(kAckTimeout);
  if (reply == Reply::Nack) return -1;
  if (reply == Reply::Timeout) return 0;
  if (command == kCmdExtendedErase) {
    SendByte(0xFF);  // special code 0xFFFF: global mass erase
    SendByte(0xFF);
    SendByte(0x00);  // its checksum
  } else {
    SendByte(0xFF);  // global erase
    SendByte(0x00);
  }
  if (WaitForAck(kEraseEndTimeout) == Reply::Ack) return 1;
  link_.Pause(kFailPause);
  return 0;
}

bool BootloaderClient::CmdWriteMemory(uint32_t offset, const uint8_t* data, size_t length) {
  if (length < 1 || length > 256) return false;
  link_.Pause(kWriteFramePause);
  SendCommand(kCmdWriteMemory);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  SendAddress(offset);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();

  // Count byte, data, checksum. Queued writes keep their order on the line.
  std::vector<uint8_t> frame;
  frame.reserve(length + 2);
  frame.push_back(static_cast<uint8_t>(length - 1));
  uint8_t checksum = frame[0];
  for (size_t i = 0; i < length; ++i) {
    checksum ^= data[i];
    frame.push_back(data[i]);
  }
  frame.push_back(checksum);
  if (slowFlash_ && length >= kSlowFlashSplit) {
    const size_t first = 1 + kSlowFlashSplit;
    link_.Send(frame.data(), first);
    link_.Pause(kSlowFlashPause);
    link_.Send(frame.data() + first, frame.size() - first);
  } else {
    link_.Send(frame.data(), frame.size());
  }
  return WaitForAck(kWriteEndTimeout) == Reply::Ack || FailWithPause();
}

bool BootloaderClient::CmdReadMemory(uint32_t offset, uint8_t* destination, uint8_t length) {
  if (length < 1) return false;
  SendCommand(kCmdReadMemory);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  SendAddress(offset);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  SendByte(static_cast<uint8_t>(length - 1));
  SendByte(static_cast<uint8_t>((length - 1) ^ 0xFF));

  const auto deadline = Clock::now() + kReadReplyTimeout;
  // The first byte decides: a NACK to the count is final.
  uint8_t first = 0;
  if (!link_.WaitForCount(1, deadline) || link_.Read(&first, 1) != 1 || first != kAck) return false;
  if (!link_.WaitForCount(length, deadline)) return false;
  uint8_t data[255];
  if (link_.Read(data, length) != length) return false;
  std::copy_n(data, length, destination);
  return true;
}
