// The exports that only set or read settings; none of them creates drivers.

#include "LibraryCalls.h"
#include "core/DllApp.h"
#include "zel_interface.h"

extern "C" {

ZEL_API void zel_get_serial_port(char* buffer, int size) {
  const LibraryCall call;
  if (call) {
    theApp.CopySerialPort(buffer, size);
  } else if (buffer != nullptr && size > 0) {
    // Refused during an unload: the caller still gets a terminated, empty string, provided the
    // buffer has room for one byte.
    buffer[0] = '\0';
  }
}

// A constant that touches no library state, so it needs no LibraryCall and answers even during an
// unload.
ZEL_API int zel_max_devices(void) { return 1; }

ZEL_API const char* zel_version(void) { return kZelVersion; }

ZEL_API void zel_use_usb_connection(zel_bool on) {
  const LibraryCall call;
  // Any non-zero value counts as on, so 2 works like 1.
  if (call) theApp.useUsb = on != 0;
}

ZEL_API void zel_use_rs_connection(zel_bool on) {
  const LibraryCall call;
  if (call) theApp.useSerial = on != 0;
}

ZEL_API void zel_use_net_connection(zel_bool on) {
  const LibraryCall call;
  if (!call) return;
  theApp.useNet = on != 0;
  // Only switching off releases the UPnP side, and only after the flag is down; switching on just
  // sets the flag.
  if (on == 0) theApp.ReleaseUpnp();
}

ZEL_API void zel_set_serial_port(const char* port) {
  const LibraryCall call;
  if (call) theApp.SetSerialPort(port);
}

ZEL_API void zel_set_serial_baudrate(int baudRate) {
  const LibraryCall call;
  if (call) theApp.SetBaudRate(baudRate);
}

ZEL_API void zel_set_serial_id(uint32_t vendorId, uint32_t productId) {
  const LibraryCall call;
  if (call) theApp.SetSerialIds(vendorId, productId);
}

ZEL_API void zel_use_auto_config(zel_bool) {}

ZEL_API void zel_set_max_resets(int) {}

}  // extern "C"
