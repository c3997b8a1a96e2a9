/*
 * Sends a device command by one of two routes, picked for each call from the connection flag: the
 * interface library or the direct serial link. Both routes end in the same convention, true for
 * failure with a displayable text in answer.
 */
#include "SendDeviceCommand.h"

#include <cstdint>
#include <cstring>

#include "CSerialLink.h"
#include "DeviceApi.h"
#include "SharedTexts.h"

std::atomic<int> m_bDllConnected{0};

namespace {

constexpr unsigned char kGlobalError = 0x20;  // status byte 0
constexpr unsigned char kErrorMasked = 0x40;  // status byte 2: the global error does not count

// Non-zero when the command failed; the answer is replaced only on success.
int DllRequest(uint16_t command, const std::string& data, std::string& answer) {
  if (g_deviceApi.zel_request == nullptr) return -1;
  // The extra byte stays zero, and strnlen stops at 256 even if the reply fills the buffer without
  // a terminator.
  char reply[257] = {};
  unsigned char status[6] = {};
  if (g_deviceApi.zel_request(command, data.c_str(), reply, status) != 0) return -1;
  answer.assign(reply, strnlen(reply, 256));
  // Status byte 0 = 0x20 with byte 2 = 0x00 is a failure; with byte 2 = 0x40 the same error bit is
  // ignored and the command succeeds.
  const bool failed = (status[0] & kGlobalError) != 0 && (status[2] & kErrorMasked) == 0;
  return failed ? 1 : 0;
}

}  // namespace

bool SendDeviceCommand(std::string& answer, std::string data, unsigned command) {
  if (m_bDllConnected.load() != 0) {
    if (DllRequest(static_cast<uint16_t>(command), data, answer) != 0) {
      answer = g_messageTexts[MSG_ERROR];
      return true;
    }
    return false;
  }
  std::string linkAnswer;
  const uint32_t code = g_serialLink.Command(static_cast<uint16_t>(command), data, linkAnswer);
  if (code == 0) {
    answer = linkAnswer;
    return false;
  }
  answer = g_serialLink.GetErrorText(code);
  return true;
}
