/*
 * Drains the input ring in chunks and passes each byte through a small state machine that tells
 * the sink of frames, NAK, SYN and stray bytes. An unfinished frame is kept between Parse calls,
 * so it may arrive over several reads.
 */
#include "ReceiveStream.h"

#include "DeviceFrame.h"

void ReceiveStream::Parse(Sink& sink) {
  uint8_t chunk[kFrameLimit];
  for (size_t taken; (taken = ring_.Take(chunk, sizeof chunk)) > 0;)
    for (size_t i = 0; i < taken; ++i) Consume(chunk[i], sink);
}

void ReceiveStream::Consume(uint8_t byte, Sink& sink) {
  if (!inFrame_) {
    if (byte == FRAME_START) {
      frame_[0] = byte;
      count_ = 1;
      inFrame_ = true;
    } else if (byte == FRAME_NAK) {
      sink.OnNak();
    } else if (byte == FRAME_SYN) {
      sink.OnSyn();
    } else if (byte >= 0x20) {
      sink.OnOutsideByte(byte);
    }
    return;
  }
  frame_[count_++] = byte;
  // An endless frame is handed on at 261 bytes, exactly the size of frame_, so the next byte
  // cannot land past it.
  if (byte == FRAME_END || count_ > kFrameLimit) {
    inFrame_ = false;
    const size_t count = count_;
    count_ = 0;
    sink.OnFrame(frame_, count);
  }
}

void ReceiveStream::DropFrame() {
  inFrame_ = false;
  count_ = 0;
}
