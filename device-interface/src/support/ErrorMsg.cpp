/*
 * Keeps an error code together with the system text looked up for it.
 */
#include "ErrorMsg.h"

#include "platform/SystemError.h"

ErrorMsg::ErrorMsg() : code(0) {}

ErrorMsg::~ErrorMsg() = default;

void ErrorMsg::Set(uint32_t code_) {
  code = code_;
  text = platform::SystemErrorText(static_cast<int>(code));
}
