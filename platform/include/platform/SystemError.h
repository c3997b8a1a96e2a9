#pragma once
// The number and the words of the last system error (errno, strerror_r).

#include <string>

namespace platform {

int LastSystemError();
// The system's text for an errno value; empty when the system has none for it.
std::string SystemErrorText(int code);

}  // namespace platform
