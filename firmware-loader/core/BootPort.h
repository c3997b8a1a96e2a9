#pragma once
// The loader's serial port and, in the same class, its client of the
// microcontroller's built-in USART bootloader (ST AN3155).
//
// The port: one SerialLine, one reader thread that moves every received byte
// into a 1024-byte ring (1023 usable; a full ring drops further bytes), sends
// that queue bytes and return. The client: connect, readout unprotect, mass
// erase, Write Memory and Read Memory from 0x08000000, all on one thread (the
// upload worker's). One port is open at a time in a process: the open state
// lives in the process-wide flags below.
//
// Waits end as soon as the awaited bytes arrive; their upper bounds are the
// protocol's: 200 ms for an ACK, 20 ms per reply byte, 1000 ms for the end
// of a write, 40 s for the end of an erase or unprotect, about 15 s for a read.
// The rests given to the device stand as they are: 100 ms before each sync
// byte, 5 ms before a command that drains a stray byte, 10 ms before each
// write frame, 400 ms inside a long frame of a slow part.

#include <platform/SerialLine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Open results besides 0 and the system's error number of a failed device open.
inline constexpr int SERIAL_ERR_GET_STATE = 2;
inline constexpr int SERIAL_ERR_SET_STATE = 3;
inline constexpr int SERIAL_ERR_LINE_PARAMS = 13;
inline constexpr int SERIAL_ERR_NO_THREAD = 1054;

// Port state, one set per process.
extern std::atomic<bool> g_bPortOpen;       // a port is open; the reader runs while set
extern std::atomic<bool> g_bReaderRunning;  // the reader thread is alive
extern std::atomic<bool> g_bReaderBusy;     // the reader is storing received bytes

// What the bootloader told the last Connect, one set per process.
extern std::atomic<uint8_t> g_nEraseCommand;  // 0x43, 0x44, or 0 when Get listed neither
extern std::atomic<uint16_t> g_nProductId;    // from Get ID
extern std::atomic<bool> g_bSlowFlash;        // set by the upload worker; pauses Write Memory

class CBootPort {
 public:
  static constexpr uint32_t kFlashBase = 0x08000000;
  static constexpr int kRingSize = 1024;

  CBootPort();           // clears the process-wide port flags
  virtual ~CBootPort();  // closes the port when its owner has not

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

  // Queues the bytes (copied) in order and returns; nothing while not open.
  virtual void Send(const uint8_t* bytes, size_t count);
  int GetInCount() const;           // bytes in the ring, 0..1023
  int Read(uint8_t* destination, int n);  // copies min(n, count) bytes out of the ring

  // Sync (a NACK to 0x7F means already synchronised), then Get and Get Version/ID.
  bool Connect();
  bool CmdGet();              // learns g_nEraseCommand
  bool CmdGetVersionAndId();  // learns g_nProductId
  // Readout Unprotect, reconnect, Write Unprotect, reconnect. A refused Write
  // Unprotect still counts as success (without the second reconnect).
  bool CmdUnprotect();
  // Mass erase with the listed erase command: 1 erased, 0 failed, -1 refused
  // (the command itself got NACK: readout protection).
  int8_t CmdEraseAll();
  // length 1..256 bytes to kFlashBase + offset. The bootloader may want a
  // multiple of 4: the caller pads.
  bool CmdWriteMemory(uint32_t offset, const uint8_t* data, size_t length);
  // length 1..255; `destination` is written only on success. Fails at once on
  // a NACK and when fewer bytes than asked arrive in time.
  bool CmdReadMemory(uint32_t offset, uint8_t* destination, uint8_t length);
  // Takes one stray byte out of the ring when one comes within 20 ms.
  bool DrainByte(uint8_t& out);

 protected:
  using Clock = std::chrono::steady_clock;

  // The line and the clock, which a scripted bootloader may stand in for:
  // received bytes go into the ring (a full ring drops the rest), the client
  // waits until the ring holds `count` bytes (false when the deadline passes
  // first), and rests the device's time.
  void Deliver(const uint8_t* bytes, size_t count);
  virtual bool WaitForCount(int count, Clock::time_point deadline);
  virtual void Pause(std::chrono::milliseconds duration);

 private:
  enum class Reply { Ack, Nack, Timeout };

  Reply WaitForAck(std::chrono::milliseconds timeout);
  bool WaitForByte(uint8_t& out);
  bool FailWithPause();
  void SendByte(uint8_t b) { Send(&b, 1); }
  void SendCommand(uint8_t command);
  void SendAddress(uint32_t offset);
  void Header();
  void ReaderThreadProc();

  platform::SerialLine line_;
  mutable std::mutex ringLock_;
  std::condition_variable ringFilled_;
  int head_ = 0;  // next free slot; moved by the reader
  int tail_ = 0;  // next unread byte; moved by the consumer
  uint8_t ring_[kRingSize] = {};
  std::thread reader_;
};
