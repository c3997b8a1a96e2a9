// The protocol object of a USB driver's device record: made on first need, and kept until
// the slot ends, so that a pointer handed out stays good while its driver lives.
#pragma once

#include <memory>
#include <mutex>

#include "protocol/cZELProtocol.h"

class ProtocolSlot {
 public:
  cZELProtocol* Ensure(iCOMDriver* owner, const NetLinkSource& netLink) {
    std::lock_guard guard(lock_);
    if (!protocol_ && !closed_) protocol_ = std::make_unique<cZELProtocol>(owner, netLink);
    return protocol_.get();
  }
  cZELProtocol* Get() {
    std::lock_guard guard(lock_);
    return protocol_.get();
  }
  // Hands the object out for the last time: Get and Ensure give none from now on. The
  // caller retires it outside its own locks (that joins the receive thread); a request
  // may still be inside it, so it is deleted only with the slot.
  cZELProtocol* Retire() {
    std::lock_guard guard(lock_);
    if (!closed_) retired_ = std::move(protocol_);
    closed_ = true;
    return retired_.get();
  }

 private:
  // Held only to hand out or take the object, so that a lookup never waits for a
  // device open.
  std::mutex lock_;
  std::unique_ptr<cZELProtocol> protocol_;
  std::unique_ptr<cZELProtocol> retired_;
  bool closed_ = false;
};
