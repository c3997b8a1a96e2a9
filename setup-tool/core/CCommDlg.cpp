/*
 * Exchanges one command at a time with the device over the serial port. SendCommand builds a
 * frame, SendAndWait writes it and waits for units that arrive through the shared receive queue
 * and event, and ParseStatus and ExtractData then split the reply into status and text. The
 * sequence number links a reply to its request: resends keep it, and it moves on once a reply
 * frame settles the exchange.
 */
#include "CCommDlg.h"

#include <algorithm>
#include <span>
#include <utility>

#include "CommPort.h"
#include "DeviceFrame.h"
#include "LinkResult.h"

std::string FormatStatusText(const uint8_t* status) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * DeviceFrame::kStatusBytes);
  for (size_t i = 0; i < DeviceFrame::kStatusBytes; ++i) {
    // Bit 7 is dropped before formatting, so 0xA5 gives "25" and 0x80 gives "00".
    const uint8_t value = status[i] & 0x7F;
    text += kHex[value >> 4];
    text += kHex[value & 0x0F];
  }
  return text;
}

CCommDlg::CCommDlg(std::string portName, int32_t baud, uint16_t dataBits, uint16_t parity,
                   uint16_t stopBits)
    : portName_(std::move(portName)),
      baud_(baud),
      dataBits_(dataBits),
      parity_(parity),
      stopBits_(stopBits) {}

int32_t CCommDlg::Open() { return OpenPort(portName_, baud_, dataBits_, parity_, stopBits_); }

void CCommDlg::DestroyWindow() { ClosePort(); }

void CCommDlg::AdvanceSequence() {
  sequence_ = sequence_ >= kLastSequence ? kFirstSequence : static_cast<uint8_t>(sequence_ + 1);
}

uint32_t CCommDlg::SendCommand(uint16_t command, std::string_view data, std::string& answer) {
  DeviceFrame::RequestFrame request;
  if (!DeviceFrame::BuildRequest(sequence_, command, data, request)) return LINK_BAD_PARAMETER;
  RCVBLOCK block;
  const uint32_t result = SendAndWait(request.data(), request.size(), kReplyWait, block);
  if (result != 0) return result;
  if (ParseStatus(block) != 0) return LINK_BAD_ANSWER;
  // Written only here, so the caller's text is untouched when any earlier step fails.
  answer = ExtractData(block);
  return 0;
}

uint32_t CCommDlg::SendAndWait(const uint8_t* frame, size_t length, std::chrono::milliseconds wait,
                               RCVBLOCK& block) {
  using Clock = std::chrono::steady_clock;
  // Bytes 2 and 3, the sequence and command, are read just below, so a shorter frame is refused.
  if (frame == nullptr || length < 4) return LINK_BAD_PARAMETER;
  const std::span<const uint8_t> bytes(frame, length);
  const uint8_t seq = frame[2];
  const uint8_t cmd = frame[3];
  answerValid_ = false;

  // Whatever came before this write answers nothing of it; clearing before
  // (not after) the write keeps a fast reply from being thrown away.
  const auto send = [&] {
    g_rcvQueue.Clear();
    g_rcvEvent.Reset(kRcvEventBit);
    WritePort(bytes);
    return Clock::now() + wait;
  };

  // Timeouts, refusals and mismatched replies share this one count. Each failure but the last
  // causes a resend, so the frame is written at most kMaxSends times.
  int failed = 0;
  auto deadline = send();
  for (;;) {
    // Rounded up, so 0.3 ms left waits 1 ms rather than spinning with a zero wait; a deadline
    // already past becomes zero.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (!g_rcvEvent.Wait(kRcvEventBit, std::max(left, std::chrono::milliseconds(0)))) {
      if (++failed >= kMaxSends) return LINK_NO_RESPONSE;
      deadline = send();
      continue;
    }
    RCVBLOCK unit;
    if (!g_rcvQueue.TakeHead(unit)) continue;  // its unit was taken with an earlier one

    switch (unit.frame[0]) {
      case FRAME_START:
        // Both must match, or a late reply to an earlier command would be taken for this one's
        // answer.
        if (unit.frame[2] == seq && unit.frame[3] == cmd) {
          AdvanceSequence();
          block = unit;
          answerValid_ = true;
          return 0;
        }
        if (++failed >= kMaxSends) {
          AdvanceSequence();
          return LINK_MAX_SEND_COUNT;
        }
        deadline = send();
        break;
      case FRAME_NAK:
        if (++failed >= kMaxSends) return LINK_MAX_SEND_COUNT;
        deadline = send();
        break;
      default:  // SYN: the device is working on it; wait anew, uncounted
        deadline = Clock::now() + wait;
        break;
    }
  }
}

int CCommDlg::ParseStatus(const RCVBLOCK& block) {
  if (!block.isReply) return 1;
  lastStatus_ = FormatStatusText(block.status.data());
  answerValid_ = true;
  return 0;
}

std::string CCommDlg::ExtractData(const RCVBLOCK& block) {
  if (!block.isReply) return {};
  const auto text = block.Text();
  // The text ends at the first zero byte, or at the end of the data if there is none.
  return {text.begin(), std::find(text.begin(), text.end(), uint8_t{0})};
}

// SendAndWait clears the flag at its start, so after a timeout this is empty although lastStatus_
// still holds an older command's status.
std::string CCommDlg::GetLastStatus() const { return answerValid_ ? lastStatus_ : std::string(); }
