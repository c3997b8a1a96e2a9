/*
 * Holds at most one CCommDlg behind a mutex, so a call from another thread waits until a running
 * send has finished. Open creates the object, Command and GetStatus work through it, and Close
 * destroys it. Answers, status texts and error texts share m_strResult, so each one stored
 * replaces the one before.
 */
#include "CSerialLink.h"

#include <cstdio>

CSerialLink g_serialLink;

std::string LinkResultText(uint32_t code) {
  if (code == LINK_SUCCESS) return "SUCCESS";
  // The distance from 10001 is the index: 10003 gives entry 2, "Device not Respond".
  if (code >= LINK_ALREADY_CONNECTED && code <= LINK_BAD_PARAMETER)
    return g_linkErrorTexts[code - LINK_ALREADY_CONNECTED];
  char text[48];
  std::snprintf(text, sizeof text, "Return Error No : %d ", static_cast<int>(code));
  return text;
}

uint32_t CSerialLink::Open(std::string_view portName, int32_t baud, uint16_t dataBits,
                           uint16_t parity, uint16_t stopBits) {
  std::lock_guard lock(mutex_);
  if (link_) return LINK_ALREADY_CONNECTED;
  link_ = std::make_unique<CCommDlg>(std::string(portName), baud, dataBits, parity, stopBits);
  return link_->Open() == 0 ? 0 : LINK_ALREADY_CONNECTED;
}

uint32_t CSerialLink::Close() {
  std::lock_guard lock(mutex_);
  if (link_) {
    // CCommDlg declares no destructor, so reset alone would not close the port.
    link_->DestroyWindow();
    link_.reset();
  }
  return 0;
}

uint32_t CSerialLink::Command(uint16_t command, std::string_view data, std::string& answer) {
  std::lock_guard lock(mutex_);
  if (!link_) return LINK_NOT_CONNECTED;
  const uint32_t result = link_->SendCommand(command, data, m_strResult);
  answer = m_strResult;
  return result;
}

std::string CSerialLink::GetErrorText(uint32_t code) {
  std::lock_guard lock(mutex_);
  m_strResult = LinkResultText(code);
  return m_strResult;
}

void CSerialLink::GetStatus(std::string& status) {
  std::lock_guard lock(mutex_);
  if (!link_) return;
  m_strResult = link_->GetLastStatus();
  status = m_strResult;
}

uint32_t CSerialLink::SetNotifyWindow(NotifyWindow) { return 0; }
