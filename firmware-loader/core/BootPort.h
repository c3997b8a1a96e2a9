#pragma once
// The loader's serial port: one SerialLine, one reader thread that moves every
// received byte into the receive ring, and sends that queue bytes and return.
// The bootloader client is its one consumer and its one sender, on one thread
// (the upload worker's); the reader runs beside it.

#include <platform/ByteRing.h>
#include <platform/SerialLine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "BootLink.h"

class CBootPort final : public BootLink {
 public:
  static constexpr size_t kRingSlots = 1024;  // holds one byte less

  // Told once for each overflow, with its count, when the client next reads or the
  // port closes.
  using OverflowReport = std::function<void(size_t dropped)>;

  CBootPort();
  explicit CBootPort(OverflowReport report) : report_(std::move(report)) {}
  ~CBootPort() override;  // closes the port when its owner has not

  CBootPort(const CBootPort&) = delete;
  CBootPort& operator=(const CBootPort&) = delete;

  // byteSize 5..8, parity 0..4 (none, odd, even, mark, space), stopBits 0..2
  // (one, one and a half, two). Returns 0, SERIAL_ERR_LINE_PARAMS (nothing
  // opened), SERIAL_ERR_GET_STATE, SERIAL_ERR_SET_STATE, SERIAL_ERR_NO_THREAD,
  // or the negative errno of the failed device open.
  int32_t Open(const std::string& portName, uint32_t baudRate, uint16_t byteSize,
               uint16_t parity, uint16_t stopBits);
  // Stops the reader, clears DTR, purges and closes. No-op when not open.
  void Close();
  bool IsOpen() const { return portOpen_; }
  // The reader thread has been started and not yet joined by Close.
  bool ReaderRunning() const { return reader_.joinable(); }

  void Send(const uint8_t* bytes, size_t count) override;
  int GetInCount() const { return static_cast<int>(ring_.Count()); }  // 0..1023
  int Read(uint8_t* destination, int n) override;
  bool WaitForCount(int count, Clock::time_point deadline) override;
  void Pause(std::chrono::milliseconds duration) override;
  // Bytes that came while the ring was full, and were dropped.
  uint64_t DroppedBytes() const { return ring_.Dropped(); }

 private:
  void ReaderThreadProc();
  // The reader's rest when the line gives nothing; Close ends it.
  void RestUntilClosed(std::chrono::milliseconds most);
  void RestUntilClosed();

  platform::SerialLine line_;
  void ReportOverflow();

  // The reader fills it, the bootloader client empties it.
  platform::ByteRing ring_{kRingSlots};
  const OverflowReport report_;
  std::mutex ringLock_;  // the reader's stores, for WaitForCount
  std::condition_variable filled_;
  std::atomic<bool> portOpen_{false};  // the reader runs while set
  std::mutex closeLock_;
  std::condition_variable closed_;
  std::thread reader_;
};
