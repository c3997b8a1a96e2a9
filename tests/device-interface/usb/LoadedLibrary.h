// The library as a program loads it for itself, on the emulated USB bus: a fresh load, its
// exports bound by name.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <thread>

#include "zel_interface.h"

namespace umockdev_test {

struct LoadedLibrary {
  void* handle = nullptr;
  zel_test_connection_fn testConnection = nullptr;
  zel_request_fn request = nullptr;
  zel_get_conn_type_fn connType = nullptr;
  zel_dispose_fn dispose = nullptr;
  zel_reset_fn reset = nullptr;
  usb_read_fn read = nullptr;
  usb_write_fn write = nullptr;

  bool Load() {
    handle = ::dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    Bind(testConnection, "zel_test_connection");
    Bind(request, "zel_request");
    Bind(connType, "zel_get_conn_type");
    Bind(dispose, "zel_dispose");
    Bind(reset, "zel_reset");
    Bind(read, "usb_read");
    Bind(write, "usb_write");
    return testConnection && request && connType && dispose && reset && read && write;
  }
  // Unloads it; true when it is gone from the process.
  bool Unload() {
    if (handle != nullptr) ::dlclose(handle);
    handle = nullptr;
    void* still = ::dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) ::dlclose(still);
    return still == nullptr;
  }

 private:
  template <class Fn>
  void Bind(Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(::dlsym(handle, name));
  }
};

// Looks every millisecond until done holds or limit passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace umockdev_test
