#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace platform {

int LastSystemError() { return errno; }

std::string SystemErrorText(int code) {
  // glibc makes up "Unknown error N" for numbers it does not know; those have no name.
  if (strerrorname_np(code) == nullptr) return {};
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
