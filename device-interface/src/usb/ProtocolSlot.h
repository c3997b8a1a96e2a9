// The protocol object of a USB driver's device record: made on first need and kept
// until taken, so that a pointer handed out stays good until then.
#pragma once

#include <memory>
#include <mutex>

#include "protocol/cZELProtocol.h"

class ProtocolSlot {
 public:
  cZELProtocol* Ensure(iCOMDriver* owner, const NetAddressSource& netAddress) {
    std::lock_guard guard(lock_);
    if (!protocol_) protocol_ = std::make_unique<cZELProtocol>(owner, netAddress);
    return protocol_.get();
  }
  cZELProtocol* Get() {
    std::lock_guard guard(lock_);
    return protocol_.get();
  }
  // The caller lets it go outside its own locks: its end joins the receive thread.
  std::unique_ptr<cZELProtocol> Take() {
    std::lock_guard guard(lock_);
    return std::move(protocol_);
  }

 private:
  // Held only to hand out or take the object, so that a lookup never waits for a
  // device open.
  std::mutex lock_;
  std::unique_ptr<cZELProtocol> protocol_;
};
