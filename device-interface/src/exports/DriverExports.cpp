// Life cycle, state and requests: thin forwards to the library's operations.

#include "LibraryCalls.h"
#include "core/LibraryOperations.h"
#include "zel_interface.h"

extern "C" {

// The named guard lives until the return value is computed, so the call stays counted while
// zel::Init runs and an unload waits for it, up to its limit.
ZEL_API zel_bool zel_init(const char* port) {
  const LibraryCall call;
  return call && zel::Init(port);
}

ZEL_API void zel_dispose(void) {
  const LibraryCall call;
  if (call) zel::Dispose();
}

ZEL_API zel_bool zel_reset(void) {
  const LibraryCall call;
  return call && zel::Reset();
}

ZEL_API zel_bool zel_test_connection(void) {
  const LibraryCall call;
  return call && zel::TestConnection();
}

ZEL_API int zel_get_conn_type(void) {
  const LibraryCall call;
  return call ? zel::GetConnType() : ZEL_CONN_NONE;
}

ZEL_API zel_bool zel_is_serial(void) {
  const LibraryCall call;
  return call && zel::IsSerial();
}

ZEL_API zel_bool zel_is_serial_2(char* name, int size) {
  const LibraryCall call;
  if (!call) {
    // A refused call still leaves an empty string, so a caller that ignores the result reads no
    // stale name; a null buffer or a size below 1 is not written to.
    if (name != nullptr && size > 0) name[0] = '\0';
    return false;
  }
  return zel::IsSerial2(name, size);
}

ZEL_API int zel_request(int command, const char* data, char* answer, unsigned char* status) {
  const LibraryCall call;
  // With sequence 0 the protocol's NextSequence numbers on from the last frame: after 0x41 comes
  // 0x42, after 0x7F again 0x20.
  return call ? zel::RequestSequence(command, data, answer, status, 0) : -1;
}

ZEL_API int zel_request_sequence(int command, const char* data, char* answer, unsigned char* status,
                                 int sequence) {
  const LibraryCall call;
  // Refused, it gives -1 and leaves answer and status untouched.
  return call ? zel::RequestSequence(command, data, answer, status, sequence) : -1;
}

}  // extern "C"
