#pragma once
// The loader's serial port: one SerialLine, one reader thread that moves every
// received byte into the receive ring, and sends that queue bytes and return.
// The bootloader client is its one consumer and its one sender, on one thread
// (the upload worker's); the reader runs beside it.

#include <platform/SerialLine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "BootLink.h"
#include "ReceiveRing.h"

// Open results besides 0 and the system's error number of a failed device open.
inline constexpr int SERIAL_ERR_GET_STATE = 2;
inline constexpr int SERIAL_ERR_SET_STATE = 3;
inline constexpr int SERIAL_ERR_LINE_PARAMS = 13;
inline constexpr int SERIAL_ERR_NO_THREAD = 1054;

class CBootPort final : public BootLink {
 public:
  CBootPort() = default;
  ~CBootPort() override;  // closes the port when its owner has not

  CBootPort(const CBootPort&) = delete;
  CBootPort& operator=(const CBootPort&) = delete;

  // byteSize 5..8, parity 0..4 (none, odd, even, mark, space), stopBits 0..2
  // (one, one and a half, two). Returns 0, SERIAL_ERR_LINE_PARAMS (nothing
  // opened), SERIAL_ERR_GET_STATE, SERIAL_ERR_SET_STATE, SERIAL_ERR_NO_THREAD,
  // or the errno of the failed device open.
  int Open(const std::string& portName, uint32_t baudRate, uint16_t byteSize, uint16_t parity,
           uint16_t stopBits);
  // Stops the reader, clears DTR, purges and closes. No-op when not open.
  void Close();
  bool IsOpen() const { return portOpen_; }
  // The reader thread has been started and not yet joined by Close.
  bool ReaderRunning() const { return reader_.joinable(); }

  void Send(const uint8_t* bytes, size_t count) override;
  int GetInCount() const { return ring_.Count(); }  // bytes in the ring, 0..1023
  int Read(uint8_t* destination, int n) override { return ring_.Take(destination, n); }
  bool WaitForCount(int count, Clock::time_point deadline) override {
    return ring_.WaitForCount(count, deadline);
  }
  void Pause(std::chrono::milliseconds duration) override;

 private:
  void ReaderThreadProc();
  // The reader's rest when the line gives nothing; Close ends it.
  void RestUntilClosed(std::chrono::milliseconds most);
  void RestUntilClosed();

  platform::SerialLine line_;
  ReceiveRing ring_;
  std::atomic<bool> portOpen_{false};  // the reader runs while set
  std::mutex closeLock_;
  std::condition_variable closed_;
  std::thread reader_;
};
