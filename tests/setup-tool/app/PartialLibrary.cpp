// A stand-in for libzel_interface.so that lacks zel_version, zel_test_connection
// and zel_request, for the setup tool's binding test. zel_dispose says on
// stdout that it ran.
#include <unistd.h>

#include "zel_interface.h"

// C linkage keeps the names unmangled, so dlsym finds them by their plain spelling, and default
// visibility exports them even in a build that hides symbols.
#define PARTIAL_API extern "C" __attribute__((visibility("default")))

// The binding test reads this 7 back to see that the call reached this library.
PARTIAL_API int zel_max_devices(void) { return 7; }
PARTIAL_API zel_bool zel_init(const char*) { return 0; }
PARTIAL_API void zel_dispose(void) {
  // sizeof counts the terminating zero, so 13 - 1 = 12 bytes go out. A direct write has no buffer
  // that could be lost at _exit.
  static const char kLine[] = "zel_dispose\n";
  (void)!::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
}
PARTIAL_API zel_bool zel_reset(void) { return 0; }
PARTIAL_API int zel_get_conn_type(void) { return 0; }
PARTIAL_API zel_bool zel_is_serial(void) { return 0; }
PARTIAL_API void zel_set_serial_port(const char*) {}
PARTIAL_API void zel_set_serial_baudrate(int) {}
PARTIAL_API void zel_set_serial_id(uint32_t, uint32_t) {}
PARTIAL_API zel_bool zel_net_connect(const char*, uint32_t) { return 0; }
PARTIAL_API void zel_net_close(void) {}
PARTIAL_API void zel_use_auto_config(zel_bool) {}
PARTIAL_API void zel_use_usb_connection(zel_bool) {}
PARTIAL_API void zel_use_rs_connection(zel_bool) {}
PARTIAL_API void zel_use_net_connection(zel_bool) {}
PARTIAL_API void zel_set_max_resets(int) {}
PARTIAL_API int usb_write(const unsigned char*, int) { return -1; }
PARTIAL_API int usb_read(unsigned char*, int, uint32_t) { return -1; }
