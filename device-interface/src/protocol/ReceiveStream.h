// What the receive thread makes of the bytes a transport delivers: the input ring
// between a read and its parsing, and the reply frame being collected. Frames are
// found by their start and end bytes; NAK and SYN count only between frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ByteRing.h"

class ReceiveStream {
 public:
  static constexpr size_t kInputRingSize = 16384;  // holds one byte less
  // A frame that has not ended by then is handed on as it stands.
  static constexpr size_t kFrameLimit = 260;

  class Sink {
   public:
    // START through END, or the first kFrameLimit + 1 bytes of a frame without an end.
    virtual void OnFrame(const uint8_t* frame, size_t count) = 0;
    virtual void OnNak() = 0;
    virtual void OnSyn() = 0;
    // A byte from 0x20 up between frames; other bytes there are dropped.
    virtual void OnOutsideByte(uint8_t byte) = 0;

   protected:
    ~Sink() = default;
  };

  // Puts bytes into the ring; what does not fit is dropped.
  void Put(const uint8_t* bytes, size_t count) { ring_.Put(bytes, count); }
  // The bytes dropped since the last call.
  size_t EndOverflow() { return ring_.EndOverflow(); }
  // Parses everything the ring holds, however many frames that is: a burst of short
  // frames must never leave the ring full for the next read.
  void Parse(Sink& sink);
  // Forgets a frame that has not ended: after a new request it can only be stale, and
  // would swallow the reply.
  void DropFrame();

  size_t RingIn() const { return ring_.In(); }
  size_t RingOut() const { return ring_.Out(); }

 private:
  void Consume(uint8_t byte, Sink& sink);

  platform::ByteRing ring_{kInputRingSize};
  uint8_t frame_[kFrameLimit + 1];
  size_t count_ = 0;
  bool inFrame_ = false;
};
