#pragma once
// The direct serial link to one device: its line settings, the sequence
// number, request frames sent and matched with their replies, and the last
// status as text. Used on one thread at a time (the facade serialises).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "RcvBlock.h"

class CCommDlg {
 public:
  static constexpr uint8_t kFirstSequence = 0x20;
  static constexpr uint8_t kLastSequence = 0x7F;
  static constexpr int kMaxSends = 5;
  static constexpr std::chrono::milliseconds kReplyWait{500};

  CCommDlg(std::string portName, int32_t baud, uint16_t dataBits, uint16_t parity,
           uint16_t stopBits);
  CCommDlg(const CCommDlg&) = delete;
  CCommDlg& operator=(const CCommDlg&) = delete;

  // OpenPort with the stored settings.
  int32_t Open();
  // Closes the port.
  void DestroyWindow();

  // 0 with `answer` replaced by the reply's text; otherwise LINK_NO_RESPONSE,
  // LINK_BAD_ANSWER, LINK_MAX_SEND_COUNT or LINK_BAD_PARAMETER (data longer
  // than a frame can carry, nothing sent), `answer` untouched.
  uint32_t SendCommand(uint16_t command, std::string_view data, std::string& answer);
  // Sends the frame and waits for the reply matching its SEQ and CMD:
  // 0, LINK_NO_RESPONSE or LINK_MAX_SEND_COUNT (LINK_BAD_PARAMETER for a
  // frame too short to carry them).
  uint32_t SendAndWait(const uint8_t* frame, size_t length, std::chrono::milliseconds wait,
                       RCVBLOCK& block);
  // 0 when the reader found the block to be a reply; its status is then
  // kept as the last status. 1 otherwise.
  int ParseStatus(const RCVBLOCK& block);
  // The reply's answer text, cut at a zero byte; empty when it is no reply.
  static std::string ExtractData(const RCVBLOCK& block);
  // The last status while the last reply was valid, else empty.
  std::string GetLastStatus() const;

 private:
  void AdvanceSequence();

  uint8_t sequence_ = kFirstSequence;
  std::string portName_;
  int32_t baud_;
  uint16_t dataBits_;
  uint16_t parity_;
  uint16_t stopBits_;
  std::string lastStatus_;
  bool answerValid_ = false;
};

// Six status bytes as twelve upper-case hexadecimal digits, bit 7 of each
// byte cleared, byte 0 first, high nibble first.
std::string FormatStatusText(const uint8_t* status);
