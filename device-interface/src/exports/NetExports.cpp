// TCP by address and by discovered device name.

#include "LibraryCalls.h"
#include "core/LibraryOperations.h"
#include "zel_interface.h"

extern "C" {

ZEL_API zel_bool zel_net_connect(const char* host, uint32_t port) {
  const LibraryCall call;
  return call && zel::NetConnect(host, port);
}

ZEL_API void zel_net_close(void) {
  const LibraryCall call;
  if (call) zel::NetClose();
}

ZEL_API zel_bool zel_get_upnp_devices(char*** names, int* count) {
  const LibraryCall call;
  return call && zel::GetUpnpDevices(names, count);
}

// Only gives back memory: never refused, so that nothing the caller holds is lost.
ZEL_API void zel_free_upnp_devices(char** names, int count) { zel::FreeUpnpDevices(names, count); }

ZEL_API zel_bool zel_upnp_connect(const char* name, uint32_t port) {
  const LibraryCall call;
  return call && zel::UpnpConnect(name, port);
}

}  // extern "C"
