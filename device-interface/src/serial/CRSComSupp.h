#pragma once
// The library's serial port: a reader thread fills a 1024-byte receive ring,
// writes wait for their bytes to leave, and a lost port is reopened by the
// reader with the stored settings until it opens again or the object closes.
// While the ring is full the reader leaves what arrives in the driver's buffer
// rather than drop it. The line has no flow control (none is set): a
// pseudo-terminal then holds its writer back, but a UART's sender goes on, and
// once the driver's buffer is full the kernel drops what the UART receives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ByteRing.h"
#include "platform/CriticalSection.h"
#include "platform/EventGroup.h"
#include "platform/SerialLine.h"

class CRSComSupp {
 public:
  static constexpr size_t kRingSize = 1024;
  static constexpr int32_t kDefaultTimeoutMs = 3500;

  CRSComSupp();
  virtual ~CRSComSupp();
  CRSComSupp(const CRSComSupp&) = delete;
  CRSComSupp& operator=(const CRSComSupp&) = delete;

  // byteSize 5..8; parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits 0
  // one, 1 one and a half, 2 two. A baud rate below 10 means 115200; a
  // positive timeoutMs replaces the stored time-out. Returns 0 (also when open
  // already), SERIAL_ERR_* or the negative system error of the device open. With
  // startReader a failed device open still leaves the reader retrying.
  int32_t Open(const char* port, int32_t baud, uint16_t byteSize, uint16_t parity,
               uint16_t stopBits, int32_t timeoutMs, bool startReader);
  // Stops, wakes and joins the reader, then closes the port. The stored
  // settings and the ring stay.
  void CloseAll();
  // CloseAll for good: no later Open or Reopen opens the port again (they
  // return -ECANCELED), so that a line given up is never taken back.
  void Shutdown();
  // Closes the port; a running reader notices and reopens it.
  void ClosePort();
  // Closes and opens again with the stored settings; withReader also restarts
  // the reader. 0 at once while the object is being closed; -ECANCELED once
  // it is shut down.
  int32_t Reopen(bool withReader);
  // 0 when every byte left, -1 otherwise.
  int32_t Write(const uint8_t* data, uint32_t length);
  // Takes up to maxLength bytes out of the ring and wakes a reader waiting for
  // room; never waits. One consumer.
  int32_t ReadBuffered(uint8_t* destination, int32_t maxLength);
  std::string GetPortName();
  bool IsOpen() const { return open.load(); }

  // Called on the reader thread after new bytes were stored in the ring (for
  // waking the ring's consumer). It must not call back into this object.
  // Once SetReceiveHook returns, the previous hook is no longer running.
  void SetReceiveHook(std::function<void()> hook);

  static void ReceiveThreadProc(CRSComSupp* self);

 private:
  static constexpr uint32_t kStopEvent = 1u << 0;  // manual reset
  static constexpr uint32_t kRoomEvent = 1u << 1;  // the consumer took from the ring

  int32_t OpenLocked(const std::string& port, int32_t baud, uint16_t byteSize, uint16_t parity,
                     uint16_t stopBits, bool startReader);
  void CloseAllLocked();  // readerControl held
  bool Stopping() const { return readerEvents.IsSet(kStopEvent); }
  bool PauseUnlessStopped(std::chrono::milliseconds pause);  // false when stopped
  int32_t ReopenImpl(bool withReader, bool onlyIfClosed);
  void Recover(std::chrono::steady_clock::time_point& lastRecovery, bool lineFailed);
  bool DrainInput(const std::string& name);
  std::string StoredName();

  std::atomic<bool> open{false};
  std::atomic<bool> shutDown{false};  // set under `lock`
  std::atomic<int32_t> reopenFailures{0};
  std::atomic<int32_t> timeoutMs{kDefaultTimeoutMs};

  std::thread reader;
  // Starts and stops of the reader, one at a time. Taken before `lock`, and
  // never by the reader, so a stop can join the reader with `lock` released.
  std::mutex readerControl;
  platform::EventGroup readerEvents{kStopEvent};
  platform::SerialLine line;
  std::mutex writeLock;  // one write on the line at a time, as one request

  // The reader is its one producer and stores no more than it has room for.
  platform::ByteRing ring{kRingSize};

  std::mutex settingsLock;  // a leaf lock: name and settings for readers of them
  std::string portName;     // whole, as the caller gave it
  int32_t baudRate = 0;
  uint16_t byteSize = 0;
  uint16_t parity = 0;
  uint16_t stopBits = 0;

  platform::CriticalSection lock;  // open and close, one at a time

  std::mutex hookLock;
  std::function<void()> receiveHook;
};
