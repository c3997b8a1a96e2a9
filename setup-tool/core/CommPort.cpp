#include "CommPort.h"

#include <array>
#include <system_error>
#include <thread>

#include "RcvFrameAssembler.h"
#include "platform/ThreadName.h"

void RcvQueue::PushFront(const RCVBLOCK& block) {
  std::lock_guard lock(mutex_);
  blocks_.push_front(block);
  if (blocks_.size() > kMaxBlocks) blocks_.pop_back();
}

bool RcvQueue::TakeHead(RCVBLOCK& out) {
  std::lock_guard lock(mutex_);
  if (blocks_.empty()) return false;
  out = blocks_.front();
  blocks_.clear();
  return true;
}

void RcvQueue::Clear() {
  std::lock_guard lock(mutex_);
  blocks_.clear();
}

// Defined in the order they may be destroyed in reverse: the reader, stopped
// by the last of them, uses all the others.
RcvQueue g_rcvQueue;
platform::EventGroup g_rcvEvent(0);
platform::SerialLine g_hComPort;
std::atomic<bool> g_bComOpen{false};
std::atomic<bool> g_bComReaderRunning{false};

namespace {

std::mutex g_portLock;  // OpenPort and ClosePort

// The reader thread; a port still open at program end is closed here.
struct ReaderThread {
  std::thread thread;
  ~ReaderThread() { ClosePort(); }
} g_reader;

// Write time-outs of the line: 1000 ms plus 2 ms per byte.
constexpr std::chrono::milliseconds kWriteConstant{1000};
constexpr std::chrono::milliseconds kWritePerByte{2};

uint32_t ClosePortLocked() {
  if (!g_bComOpen && !g_reader.thread.joinable()) return 0;
  g_bComOpen = false;
  g_hComPort.Wake();
  if (g_reader.thread.joinable()) g_reader.thread.join();
  g_hComPort.ResetWake();
  g_hComPort.SetDtr(false);
  g_hComPort.Purge(true, true);
  g_hComPort.Close();
  return 0;
}

}  // namespace

int32_t OpenPort(std::string_view portName, int32_t baud, uint16_t dataBits, uint16_t parity,
                 uint16_t stopBits) {
  std::lock_guard lock(g_portLock);
  if (g_bComOpen) return 0;
  const auto settings = platform::LineSettings::From(baud, dataBits, parity, stopBits);
  if (!settings) return SERIAL_ERR_LINE_PARAMS;

  // Built from scratch, never taken over from the port: settings the driver refuses
  // (1.5 stop bits with 8 data bits, a rate it lacks) are a system error.
  const platform::OpenResult result = g_hComPort.Open(portName, *settings);
  if (!result.ok()) return result.Code(/*settingsAsSystemError=*/true);

  g_hComPort.Purge(true, true);
  g_hComPort.ResetWake();
  g_rcvQueue.Clear();
  g_bComOpen = true;
  try {
    g_reader.thread = std::thread(CommReceiveThreadProc);
    platform::NameThread(g_reader.thread, "fisc link");
  } catch (const std::system_error&) {
    ClosePortLocked();
    return SERIAL_ERR_NO_THREAD;
  }
  g_hComPort.SetDtr(true);
  return 0;
}

uint32_t ClosePort() {
  std::lock_guard lock(g_portLock);
  return ClosePortLocked();
}

void WritePort(std::span<const uint8_t> frame) {
  if (!g_bComOpen) return;
  // Queued, not waited for: the reply wait follows at once. A line that went
  // away shows as no reply.
  g_hComPort.Write(frame, kWriteConstant + kWritePerByte * static_cast<int64_t>(frame.size()),
                   /*waitUntilSent=*/false);
}

void CommReceiveThreadProc() {
  RcvFrameAssembler assembler;
  RCVBLOCK unit;
  std::array<uint8_t, 256> bytes;
  g_bComReaderRunning = true;
  while (g_bComOpen) {
    const platform::IoResult ready = g_hComPort.WaitReadable(platform::EventGroup::kInfinite);
    // Woken: ClosePort is stopping us. Not open, lost or failing: nothing
    // more can come from this line, and waiting again would only spin.
    if (ready.status != platform::IoStatus::Ok) break;
    platform::IoResult got;
    do {
      got = g_hComPort.Read(bytes);
      for (size_t i = 0; i < got.bytes; ++i) {
        if (!assembler.Push(bytes[i], unit)) continue;
        g_rcvQueue.PushFront(unit);
        g_rcvEvent.Set(kRcvEventBit);
      }
    } while (got.ok() && got.bytes > 0 && g_bComOpen);
    if (!got.ok()) break;  // a hung-up line stays "readable"
  }
  g_bComReaderRunning = false;
}
