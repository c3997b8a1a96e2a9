#pragma once
// Holds the system's words for an error code, to be put into a message.

#include <cstdint>
#include <string>

class ErrorMsg {
 public:
  ErrorMsg();
  virtual ~ErrorMsg();

  // Replaces any earlier text with the system's text for code (empty when it has none).
  void Set(uint32_t code);

  std::string text;
  uint32_t code;
};
