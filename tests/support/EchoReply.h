// A device that answers every request with its own data as the answer text and the
// simulator's default status; anything that is no request frame gets a NAK.
#pragma once

#include <string>

#include "SimFrame.h"

namespace test_support {

inline std::string EchoReply(const std::string& frame) {
  const auto request = peers::SimFrame::ReadRequest(frame);
  if (!request) return std::string(1, peers::SimFrame::kNak);
  return peers::SimFrame::Reply(request->seq, request->cmd, request->data, peers::kSimDefaultStatus);
}

}  // namespace test_support
