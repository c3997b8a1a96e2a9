// Raw access to the open transport and to the bytes the device sent outside frames.

#include "LibraryCalls.h"
#include "core/LibraryOperations.h"
#include "zel_interface.h"

extern "C" {

ZEL_API void zel_stop_reading(zel_bool stop) {
  const LibraryCall call;
  if (call) zel::StopReading(stop != 0);
}

ZEL_API int usb_write(const unsigned char* data, int length) {
  const LibraryCall call;
  return call ? zel::UsbWrite(data, length) : 0;
}

ZEL_API int usb_read(unsigned char* buffer, int length, uint32_t timeoutMs) {
  const LibraryCall call;
  return call ? zel::UsbRead(buffer, length, timeoutMs) : 0;
}

ZEL_API int ex_buffer_elements(void) {
  const LibraryCall call;
  return call ? zel::ExBufferElements() : 0;
}

ZEL_API int ex_buffer_read(unsigned char* buffer, int length) {
  const LibraryCall call;
  return call ? zel::ExBufferRead(buffer, length) : 0;
}

}  // extern "C"
