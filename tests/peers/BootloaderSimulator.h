#pragma once
// A microcontroller's built-in USART bootloader (ST AN3155) behind a
// pseudo-terminal: clients open SlavePath() as their serial port.
//
// Two threads, both joined by the destructor: one takes the bytes off the
// pty master and stamps their arrival time, the other runs the protocol.
// In paced mode each byte occupies the line for 12 bit times at 115200 baud
// (8 data bits, parity, two stop bits) in either direction, so a client sees
// the timing of a real line even though a pty moves bytes at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

struct BootloaderOptions {
  uint16_t productId = 0x414;
  uint8_t eraseCommand = 0x44;  // listed by Get: 0x43, 0x44, or 0 for neither
  uint32_t flashSize = 512 * 1024;
  uint32_t pageSize = 2048;
  bool readoutProtected = false;  // refuses Read, Write, Go and erase until unprotected
  bool strictWrites = false;      // NACKs a write whose address or length is not a multiple of 4
  bool paced = false;             // bytes take their line time (12 bits at 115200 baud)
  bool silent = false;            // takes every byte, answers none
  std::chrono::milliseconds eraseTime{0};      // mass erase, page erase, readout unprotect
  std::chrono::milliseconds writeTime{0};      // programming one write frame
};

class BootloaderSimulator {
 public:
  static constexpr uint32_t kFlashBase = 0x08000000;
  static constexpr uint8_t kAck = 0x79;
  static constexpr uint8_t kNack = 0x1F;

  explicit BootloaderSimulator(BootloaderOptions options = {});
  ~BootloaderSimulator();
  BootloaderSimulator(const BootloaderSimulator&) = delete;
  BootloaderSimulator& operator=(const BootloaderSimulator&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  // One byte as the line delivered it, with the time its last bit arrived.
  struct LineByte {
    uint8_t value;
    std::chrono::steady_clock::time_point time;
  };
  std::vector<LineByte> Received() const;     // every byte taken, in order
  std::vector<uint8_t> ReceivedBytes() const;
  void ClearReceived();
  uint64_t BytesReceived() const { return bytesReceived_; }
  uint64_t BytesSent() const { return bytesSent_; }

  // Flash content (erased = 0xFF) by offset from kFlashBase.
  std::vector<uint8_t> Flash(uint32_t offset, uint32_t length) const;
  void Program(uint32_t offset, const std::vector<uint8_t>& bytes);  // as if written earlier
  bool ReadoutProtected() const;
  bool Synchronised() const;
  int MassErases() const;
  std::vector<size_t> WriteLengths() const;  // data length of each accepted write frame

  // Faults to script.
  void NackWrites(int count);       // the next `count` write frames get NACK after their checksum
  void NackReadCounts(bool on);     // Read Memory answers its count with NACK
  void ShortenReads(int bytes);     // Read Memory leaves out its last `bytes` bytes
  void Inject(const std::vector<uint8_t>& bytes);  // unsolicited bytes to the client
  void Reset();                     // a device reset: synchronisation needed again

 private:
  struct Incoming {
    uint8_t value;
    std::chrono::steady_clock::time_point stamp;
  };

  void ReaderLoop();
  void ProtocolLoop();
  bool NextByte(uint8_t& value);  // false when stopping
  bool PauseUntil(std::chrono::steady_clock::time_point t);  // false when stopping
  void Send(const std::vector<uint8_t>& bytes);
  void SendByte(uint8_t b) { Send({b}); }
  void HandleCommand(uint8_t command);
  bool ReadAddress(uint32_t& offset);  // answers ACK or NACK; false after NACK or stop
  void CmdGet();
  void CmdRead();
  void CmdGo();
  void CmdWrite();
  void CmdErase();
  void CmdExtendedErase();
  // Takes the checksum, then erases the pages, or all of the flash when none are given.
  void EndErase(uint8_t checksum, bool valid, const std::vector<uint16_t>& pages);
  void CmdReadoutProtect();
  void CmdWriteUnprotect();
  void CmdReadoutUnprotect();
  void EraseAll();
  bool ErasePage(uint32_t page);

  BootloaderOptions options_;
  std::chrono::nanoseconds byteTime_;
  int master_ = -1;
  int slaveKeeper_ = -1;  // keeps the pty alive while no client holds it
  int wakeFd_ = -1;
  std::string slavePath_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::deque<Incoming> queue_;
  std::vector<LineByte> received_;
  std::vector<uint8_t> flash_;
  std::vector<size_t> writeLengths_;
  bool protected_ = false;
  bool synchronised_ = false;
  bool running_app_ = false;  // after Go: the bootloader no longer listens
  int massErases_ = 0;
  int nackWrites_ = 0;
  bool nackReadCounts_ = false;
  int shortenReads_ = 0;

  std::chrono::steady_clock::time_point rxLineFree_{};
  std::chrono::steady_clock::time_point txLineFree_{};
  std::mutex writeMutex_;
  std::atomic<uint64_t> bytesReceived_{0};
  std::atomic<uint64_t> bytesSent_{0};

  std::thread reader_;
  std::thread protocol_;
};

}  // namespace peers
