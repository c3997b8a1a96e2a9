// TCP by address and by discovered device name.

#include "core/LibraryOperations.h"
#include "zel_interface.h"

extern "C" {

ZEL_API zel_bool zel_net_connect(const char* host, uint32_t port) { return zel::NetConnect(host, port); }

ZEL_API void zel_net_close(void) { zel::NetClose(); }

ZEL_API zel_bool zel_get_upnp_devices(char*** names, int* count) { return zel::GetUpnpDevices(names, count); }

ZEL_API void zel_free_upnp_devices(char** names, int count) { zel::FreeUpnpDevices(names, count); }

ZEL_API zel_bool zel_upnp_connect(const char* name, uint32_t port) { return zel::UpnpConnect(name, port); }

}  // extern "C"
