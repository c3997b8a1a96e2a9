#pragma once
// The client of the microcontroller's built-in USART bootloader (ST AN3155),
// over any BootLink: connect, readout unprotect, mass erase, Write Memory and
// Read Memory from 0x08000000. Every operation runs on the caller's thread,
// and one at a time.
//
// Waits end as soon as the awaited bytes arrive; their upper bounds are the
// protocol's: 200 ms for an ACK, 20 ms per reply byte, 1000 ms for the end
// of a write, 40 s for the end of an erase or unprotect, about 15 s for a read.
// The device gets its rests: 100 ms before each sync byte, 5 ms before a
// command that drains a stray byte, 10 ms before each write frame, 400 ms
// inside a long frame of a slow part.

#include <cstddef>
#include <cstdint>

#include "BootLink.h"

// What the bootloader told the last Connect.
struct BootloaderInfo {
  uint8_t eraseCommand = 0;  // 0x43, 0x44, or 0 when Get listed neither
  uint16_t productId = 0;    // from Get ID
};

class BootloaderClient {
 public:
  static constexpr uint32_t kFlashBase = 0x08000000;

  explicit BootloaderClient(BootLink& link) : link_(link) {}

  // Sync (a NACK to 0x7F means already synchronised), then Get and Get Version/ID.
  bool Connect();
  bool CmdGet();              // learns the erase command
  bool CmdGetVersionAndId();  // learns the product id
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
  // Takes one stray byte when one comes within 20 ms.
  bool DrainByte(uint8_t& out);

  const BootloaderInfo& Info() const { return info_; }
  // Slow parts need a rest between the 128th and the 129th data byte of a write.
  void SetSlowFlash(bool on) { slowFlash_ = on; }

 private:
  enum class Reply { Ack, Nack, Timeout };

  Reply WaitForAck(std::chrono::milliseconds timeout);
  bool WaitForByte(uint8_t& out);
  bool FailWithPause();
  void SendByte(uint8_t b) { link_.Send(&b, 1); }
  void SendCommand(uint8_t command);
  void SendAddress(uint32_t offset);
  void Header();

  BootLink& link_;
  BootloaderInfo info_;
  bool slowFlash_ = false;
};
