// Raw access to the open transport and to the bytes the device sent outside frames.

#include "core/LibraryOperations.h"
#include "zel_interface.h"

extern "C" {

ZEL_API void zel_stop_reading(zel_bool stop) { zel::StopReading(stop != 0); }

ZEL_API int usb_write(const unsigned char* data, int length) { return zel::UsbWrite(data, length); }

ZEL_API int usb_read(unsigned char* buffer, int length, uint32_t timeoutMs) {
  return zel::UsbRead(buffer, length, timeoutMs);
}

ZEL_API int ex_buffer_elements(void) { return zel::ExBufferElements(); }

ZEL_API int ex_buffer_read(unsigned char* buffer, int length) { return zel::ExBufferRead(buffer, length); }

}  // extern "C"
