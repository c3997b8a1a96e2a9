#pragma once
// The facade through which the setup tool opens, uses and closes its direct
// serial link. At most one link exists; results are the LINK_* codes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "CCommDlg.h"
#include "LinkResult.h"

using NotifyWindow = intptr_t;

class CSerialLink {
 public:
  CSerialLink() = default;
  CSerialLink(const CSerialLink&) = delete;
  CSerialLink& operator=(const CSerialLink&) = delete;

  // LINK_ALREADY_CONNECTED while a link exists (also one whose open failed:
  // it stays until Close), or when this open fails; else 0.
  uint32_t Open(std::string_view portName, int32_t baud, uint16_t dataBits, uint16_t parity,
                uint16_t stopBits);
  // Closes the port and ends the link. Always 0.
  uint32_t Close();
  // LINK_NOT_CONNECTED without a link, `answer` untouched. Otherwise the
  // send's result; `answer` is set to the last answer handed out, which a
  // failed send leaves as it was.
  uint32_t Command(uint16_t command, std::string_view data, std::string& answer);
  std::string GetErrorText(uint32_t code);
  // The link's last status text; without a link `status` is untouched.
  void GetStatus(std::string& status);
  // 0. The link sends nothing to a window, so none is kept.
  uint32_t SetNotifyWindow(NotifyWindow window);

 private:
  std::mutex mutex_;
  std::unique_ptr<CCommDlg> link_;  // the one link object, none while closed
  std::string m_strResult;
};

extern CSerialLink g_serialLink;
