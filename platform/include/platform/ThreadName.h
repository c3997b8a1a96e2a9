// Every thread of the library carries a name that begins "ZEL ", for ps, gdb and the
// tests' leak checks. Linux keeps 15 characters of it.
#pragma once

#include <pthread.h>

#include <thread>

namespace platform {

inline constexpr char kThreadNamePrefix[] = "ZEL ";

// Named by its creator, so that it never shows another name while it runs; the threads
// it starts inherit the name until they are given their own.
inline void NameThread(std::thread& thread, const char* name) {
  if (thread.joinable()) pthread_setname_np(thread.native_handle(), name);
}

}  // namespace platform
