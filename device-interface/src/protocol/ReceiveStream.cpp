#include "ReceiveStream.h"

#include "DeviceFrame.h"

ReceiveStream::ReceiveStream() : ring_(kInputRingSize) {}

size_t ReceiveStream::Put(const uint8_t* bytes, size_t count) {
  size_t dropped = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t next = (in_ + 1) % kInputRingSize;
    if (next == out_) {
      ++dropped;
      continue;
    }
    ring_[in_] = bytes[i];
    in_ = next;
  }
  return dropped;
}

void ReceiveStream::Parse(Sink& sink) {
  while (in_ != out_) {
    const uint8_t byte = ring_[out_];
    out_ = (out_ + 1) % kInputRingSize;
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
      continue;
    }
    frame_[count_++] = byte;
    if (byte == FRAME_END || count_ > kFrameLimit) {
      inFrame_ = false;
      const size_t count = count_;
      count_ = 0;
      sink.OnFrame(frame_, count);
    }
  }
}

void ReceiveStream::DropFrame() {
  inFrame_ = false;
  count_ = 0;
}
