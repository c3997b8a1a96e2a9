/*
 * Runs a serial line with two threads: the reader waits on the line and puts what arrives into the
 * ring, while the client thread waits for a count, takes bytes and sends. The flag portOpen_ keeps
 * the reader going; Close clears it, wakes the reader from either its line wait or its rest, and
 * joins it before touching the line. Open must succeed before Send does anything, and Close makes
 * a new Open possible.
 */
#include "BootPort.h"

#include <cerrno>
#include <cstdio>
#include <span>
#include <system_error>

namespace {

using namespace std::chrono_literals;

constexpr auto kSendTimeout = 1000ms;
constexpr auto kErrorRest = 5ms;

}  // namespace

// The loader keeps no log file: its standard error is where a technician looks.
CBootPort::CBootPort()
    : report_([](size_t dropped) {
        std::fprintf(stderr, "Pondrake: receive buffer overflow, %zu bytes dropped\n", dropped);
      }) {}

CBootPort::~CBootPort() { Close(); }

void CBootPort::ReportOverflow() {
  if (const size_t dropped = ring_.EndOverflow(); dropped > 0 && report_) report_(dropped);
}

int32_t CBootPort::Open(const std::string& portName, uint32_t baudRate, uint16_t byteSize,
                        uint16_t parity, uint16_t stopBits) {
  const auto settings = platform::LineSettings::From(baudRate, byteSize, parity, stopBits);
  if (!settings) return SERIAL_ERR_LINE_PARAMS;
  // A port that is still open is refused as busy, since assigning to a joinable std::thread would
  // end the program.
  if (reader_.joinable() || line_.IsOpen()) return platform::SystemErrorCode(EBUSY);

  const platform::OpenResult opened = line_.Open(portName, *settings);
  if (!opened.ok()) return opened.Code();
  line_.ResetWake();
  line_.Purge(true, true);

  // Set before the thread starts, because the reader tests it first and would otherwise return at
  // once.
  portOpen_ = true;
  try {
    reader_ = std::thread([this] { ReaderThreadProc(); });
  } catch (const std::system_error&) {
    Close();
    return SERIAL_ERR_NO_THREAD;
  }
  return 0;
}

void CBootPort::Close() {
  if (!reader_.joinable() && !line_.IsOpen()) return;
  {
    // Under the lock, the flag cannot change between a resting reader's test and its sleep;
    // without it the notify could be missed, and the join below would hang on an untimed rest.
    std::lock_guard lock(closeLock_);
    portOpen_ = false;
  }
  closed_.notify_all();
  line_.Wake();
  if (reader_.joinable()) reader_.join();
  line_.SetDtr(false);
  line_.Purge(true, true);
  line_.Close();
  // After the join no more bytes can enter the ring, so this count is final.
  ReportOverflow();
}

void CBootPort::RestUntilClosed(std::chrono::milliseconds most) {
  std::unique_lock lock(closeLock_);
  closed_.wait_for(lock, most, [this] { return !portOpen_; });
}

void CBootPort::RestUntilClosed() {
  std::unique_lock lock(closeLock_);
  closed_.wait(lock, [this] { return !portOpen_; });
}

void CBootPort::ReaderThreadProc() {
  uint8_t buffer[256];
  while (portOpen_) {
    const platform::IoResult ready = line_.WaitReadable(std::chrono::milliseconds(-1));
    if (!portOpen_) break;
    switch (ready.status) {
      case platform::IoStatus::Ok: {
        const platform::IoResult got = line_.Read(buffer);
        if (got.ok()) {
          if (got.bytes > 0) {
            {
              // The lock pairs with WaitForCount: a store between its test and its sleep would
              // otherwise go unnoticed until the deadline.
              std::lock_guard lock(ringLock_);
              ring_.Put(buffer, got.bytes);
            }
            filled_.notify_all();
          }
        } else if (got.status == platform::IoStatus::Error) {
          RestUntilClosed(kErrorRest);  // a receive error never ends the reader
        } else {
          RestUntilClosed();
        }
        break;
      }
      case platform::IoStatus::Woken: break;
      case platform::IoStatus::Timeout:
      case platform::IoStatus::Error: RestUntilClosed(kErrorRest); break;
      case platform::IoStatus::NotOpen:
      case platform::IoStatus::Lost: RestUntilClosed(); break;  // nothing will come any more
    }
  }
}

int CBootPort::Read(uint8_t* destination, int n) {
  if (n <= 0) return 0;
  const size_t taken = ring_.Take(destination, static_cast<size_t>(n));
  ReportOverflow();
  return static_cast<int>(taken);
}

bool CBootPort::WaitForCount(int count, Clock::time_point deadline) {
  std::unique_lock lock(ringLock_);
  // The ring holds at most 1023 bytes, so a larger count always runs into the deadline.
  return filled_.wait_until(lock, deadline, [&] { return static_cast<int>(ring_.Count()) >= count; });
}

void CBootPort::Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void CBootPort::Send(const uint8_t* bytes, size_t count) {
  if (!portOpen_ || !line_.IsOpen() || count == 0) return;
  line_.Write(std::span<const uint8_t>(bytes, count), kSendTimeout, false);
}
