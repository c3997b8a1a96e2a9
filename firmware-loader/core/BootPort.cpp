#include "BootPort.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

std::atomic<bool> g_bPortOpen{false};
std::atomic<bool> g_bReaderRunning{false};
std::atomic<bool> g_bReaderBusy{false};
std::atomic<uint8_t> g_nEraseCommand{0};
std::atomic<uint16_t> g_nProductId{0};
std::atomic<bool> g_bSlowFlash{false};

namespace {

using namespace std::chrono_literals;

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
constexpr auto kSendTimeout = 1000ms;
// The bootloader gets a rest before every write frame.
constexpr auto kWriteFramePause = 10ms;
constexpr auto kSlowFlashPause = 400ms;
constexpr size_t kSlowFlashSplit = 128;
constexpr int kSyncAttempts = 30;

constexpr auto kFailPause = 100ms;

}  // namespace

CBootPort::CBootPort() {
  g_bPortOpen = false;
  g_bReaderRunning = false;
  g_bReaderBusy = false;
}

CBootPort::~CBootPort() { Close(); }

int CBootPort::Open(const std::string& portName, uint32_t baudRate, uint16_t byteSize,
                    uint16_t parity, uint16_t stopBits) {
  if (byteSize > 8 || byteSize < 5 || stopBits > 2 || parity > 4) return SERIAL_ERR_LINE_PARAMS;
  if (reader_.joinable() || line_.IsOpen()) return EBUSY;

  platform::LineSettings settings;
  settings.baudRate = baudRate;
  settings.dataBits = byteSize;
  settings.parity = static_cast<platform::Parity>(parity);
  settings.stopBits = static_cast<platform::StopBits>(stopBits);
  const platform::OpenResult opened = line_.Open(portName, settings);
  switch (opened.status) {
    case platform::OpenStatus::Ok: break;
    case platform::OpenStatus::SystemError: return opened.error != 0 ? opened.error : EIO;
    case platform::OpenStatus::SettingsNotReadable: return SERIAL_ERR_GET_STATE;
    case platform::OpenStatus::InvalidSettings:
    case platform::OpenStatus::SettingsNotApplied: return SERIAL_ERR_SET_STATE;
  }
  line_.ResetWake();
  line_.Purge(true, true);

  g_bPortOpen = true;
  g_bReaderRunning = true;
  try {
    reader_ = std::thread([this] { ReaderThreadProc(); });
  } catch (const std::system_error&) {
    g_bReaderRunning = false;
    Close();
    return SERIAL_ERR_NO_THREAD;
  }
  return 0;
}

void CBootPort::Close() {
  if (!reader_.joinable() && !line_.IsOpen()) return;
  {
    std::lock_guard lock(ringLock_);
    g_bPortOpen = false;
  }
  ringFilled_.notify_all();
  line_.Wake();
  if (reader_.joinable()) reader_.join();
  line_.SetDtr(false);
  line_.Purge(true, true);
  line_.Close();
}

void CBootPort::ReaderThreadProc() {
  uint8_t buffer[256];
  // Waits for the port to close; for when the line can give nothing more.
  auto restUntilClosed = [this](std::chrono::milliseconds most) {
    std::unique_lock lock(ringLock_);
    ringFilled_.wait_for(lock, most, [] { return !g_bPortOpen; });
  };
  while (g_bPortOpen) {
    const platform::IoResult ready = line_.WaitReadable(std::chrono::milliseconds(-1));
    if (!g_bPortOpen) break;
    if (ready.status == platform::IoStatus::Ok) {
      const platform::IoResult got = line_.Read(buffer);
      if (got.ok()) {
        if (got.bytes == 0) continue;
        Deliver(buffer, got.bytes);
        continue;
      }
      if (got.status == platform::IoStatus::Error) {
        restUntilClosed(5ms);  // a receive error never ends the reader
        continue;
      }
      restUntilClosed(std::chrono::hours(24 * 365));
    } else if (ready.status == platform::IoStatus::Error || ready.status == platform::IoStatus::Timeout) {
      restUntilClosed(5ms);
    } else if (ready.status != platform::IoStatus::Woken) {
      // The device went away or the line closed: nothing will come any more.
      restUntilClosed(std::chrono::hours(24 * 365));
    }
  }
  g_bReaderRunning = false;
}

void CBootPort::Deliver(const uint8_t* bytes, size_t count) {
  {
    std::lock_guard lock(ringLock_);
    g_bReaderBusy = true;
    for (size_t i = 0; i < count; ++i) {
      const int next = (head_ + 1) % kRingSize;
      if (next == tail_) continue;  // full: the byte is lost
      ring_[head_] = bytes[i];
      head_ = next;
    }
    g_bReaderBusy = false;
  }
  ringFilled_.notify_all();
}

void CBootPort::Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool CBootPort::FailWithPause() {
  Pause(kFailPause);
  return false;
}

void CBootPort::Send(const uint8_t* bytes, size_t count) {
  if (!g_bPortOpen || !line_.IsOpen() || count == 0) return;
  line_.Write(std::span<const uint8_t>(bytes, count), kSendTimeout, false);
}

int CBootPort::GetInCount() const {
  std::lock_guard lock(ringLock_);
  return head_ >= tail_ ? head_ - tail_ : head_ - tail_ + kRingSize;
}

int CBootPort::Read(uint8_t* destination, int n) {
  std::lock_guard lock(ringLock_);
  const int count = head_ >= tail_ ? head_ - tail_ : head_ - tail_ + kRingSize;
  const int copy = std::min(count, std::max(n, 0));
  for (int i = 0; i < copy; ++i) {
    destination[i] = ring_[tail_];
    tail_ = (tail_ + 1) % kRingSize;
  }
  return copy;
}

bool CBootPort::WaitForCount(int count, Clock::time_point deadline) {
  std::unique_lock lock(ringLock_);
  return ringFilled_.wait_until(lock, deadline, [&] {
    const int have = head_ >= tail_ ? head_ - tail_ : head_ - tail_ + kRingSize;
    return have >= count;
  });
}

CBootPort::Reply CBootPort::WaitForAck(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!WaitForCount(1, deadline)) return Reply::Timeout;
    uint8_t b = 0;
    if (Read(&b, 1) != 1) continue;
    if (b == kAck) return Reply::Ack;
    if (b == kNack) return Reply::Nack;
    // Anything else is line noise: drop it and keep waiting.
  }
}

bool CBootPort::WaitForByte(uint8_t& out) {
  if (!WaitForCount(1, Clock::now() + kByteTimeout)) return false;
  return Read(&out, 1) == 1;
}

bool CBootPort::DrainByte(uint8_t& out) { return WaitForByte(out); }

void CBootPort::SendCommand(uint8_t command) {
  SendByte(command);
  SendByte(static_cast<uint8_t>(command ^ 0xFF));
}

void CBootPort::SendAddress(uint32_t offset) {
  const uint32_t address = kFlashBase + offset;
  uint8_t frame[5] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                      static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0};
  frame[4] = frame[0] ^ frame[1] ^ frame[2] ^ frame[3];
  Send(frame, sizeof frame);
}

void CBootPort::Header() {
  Pause(5ms);
  uint8_t stray;
  DrainByte(stray);
}

bool CBootPort::Connect() {
  g_nEraseCommand = 0;
  g_nProductId = 0;
  bool synchronised = false;
  for (int attempt = 0; attempt < kSyncAttempts && !synchronised; ++attempt) {
    Pause(100ms);
    SendByte(kSync);
    // A bootloader that is synchronised already takes 0x7F for a bad command
    // and answers NACK: it is listening, so go on as after an ACK.
    synchronised = WaitForAck(kAckTimeout) != Reply::Timeout;
  }
  if (!synchronised) return false;
  if (!CmdGet()) return false;
  return CmdGetVersionAndId();
}

bool CBootPort::CmdGet() {
  Header();
  SendCommand(kCmdGet);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  uint8_t count = 0, b = 0;
  if (!WaitForByte(count)) return FailWithPause();
  if (!WaitForByte(b)) return FailWithPause();  // bootloader version
  for (int i = 0; i < count; ++i) {
    if (!WaitForByte(b)) return FailWithPause();
    if (b == kCmdErase || b == kCmdExtendedErase) g_nEraseCommand = b;
  }
  return WaitForAck(kAckTimeout) == Reply::Ack || FailWithPause();
}

bool CBootPort::CmdGetVersionAndId() {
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
    g_nProductId = static_cast<uint16_t>((g_nProductId << 8) | b);
  }
  return WaitForAck(kAckTimeout) == Reply::Ack || FailWithPause();
}

bool CBootPort::CmdUnprotect() {
  Header();
  SendCommand(kCmdReadoutUnprotect);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return FailWithPause();
  if (WaitForAck(kEraseEndTimeout) != Reply::Ack) return false;  // the removal (an erase) is done
  Pause(100ms);
  if (!Connect()) return false;  // the bootloader resets after the removal

  SendCommand(kCmdWriteUnprotect);
  if (WaitForAck(kAckTimeout) != Reply::Ack) return true;
  if (WaitForAck(kEraseEndTimeout) != Reply::Ack) return true;
  Pause(100ms);
  return Connect();
}

int8_t CBootPort::CmdEraseAll() {
  const uint8_t command = g_nEraseCommand;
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
  Pause(kFailPause);
  return 0;
}

bool CBootPort::CmdWriteMemory(uint32_t offset, const uint8_t* data, size_t length) {
  if (length < 1 || length > 256) return false;
  Pause(kWriteFramePause);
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
  if (g_bSlowFlash && length >= kSlowFlashSplit) {
    // Slow parts need a rest between the 128th and the 129th data byte.
    const size_t first = 1 + kSlowFlashSplit;
    Send(frame.data(), first);
    Pause(kSlowFlashPause);
    Send(frame.data() + first, frame.size() - first);
  } else {
    Send(frame.data(), frame.size());
  }
  return WaitForAck(kWriteEndTimeout) == Reply::Ack || FailWithPause();
}

bool CBootPort::CmdReadMemory(uint32_t offset, uint8_t* destination, uint8_t length) {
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
  if (!WaitForCount(1, deadline) || Read(&first, 1) != 1 || first != kAck) return false;
  if (!WaitForCount(length, deadline)) return false;
  uint8_t data[255];
  if (Read(data, length) != length) return false;
  std::copy_n(data, length, destination);
  return true;
}
