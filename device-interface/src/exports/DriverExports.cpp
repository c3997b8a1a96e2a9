// Life cycle, state and requests: thin forwards to the library's operations.

#include "core/LibraryOperations.h"
#include "zel_interface.h"

extern "C" {

ZEL_API zel_bool zel_init(const char* port) { return zel::Init(port); }

ZEL_API void zel_dispose(void) { zel::Dispose(); }

ZEL_API zel_bool zel_reset(void) { return zel::Reset(); }

ZEL_API zel_bool zel_test_connection(void) { return zel::TestConnection(); }

ZEL_API int zel_get_conn_type(void) { return zel::GetConnType(); }

ZEL_API zel_bool zel_is_serial(void) { return zel::IsSerial(); }

ZEL_API zel_bool zel_is_serial_2(char* name, int size) { return zel::IsSerial2(name, size); }

ZEL_API int zel_request(int command, const char* data, char* answer, unsigned char* status) {
  return zel::RequestSequence(command, data, answer, status, 0);
}

ZEL_API int zel_request_sequence(int command, const char* data, char* answer, unsigned char* status,
                                 int sequence) {
  return zel::RequestSequence(command, data, answer, status, sequence);
}

}  // extern "C"
