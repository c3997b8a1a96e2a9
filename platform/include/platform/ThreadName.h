// Every thread we start carries a name that begins with its part's prefix, for ps, gdb
// and the tests' leak checks, which count the threads of one part by it. Linux keeps 15
// characters of a name. A name lookup's thread belongs to no part: it may outlive the
// library that started it, and is named "name lookup".
#pragma once

#include <pthread.h>

#include <thread>

namespace platform {

inline constexpr char kLibraryThreadPrefix[] = "ZEL ";
inline constexpr char kSetupToolThreadPrefix[] = "fisc ";

// Named by its creator, so that it never shows another name while it runs; the threads
// it starts inherit the name until they are given their own.
inline void NameThread(std::thread& thread, const char* name) {
  if (thread.joinable()) pthread_setname_np(thread.native_handle(), name);
}

}  // namespace platform
