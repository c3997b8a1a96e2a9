// For tests on devices that umockdev emulates in process: libusb and libudev see them
// only with umockdev's preload library in place, so a test that includes this header
// starts itself again with it before main. Include it in that test's source alone.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace umockdev_test {

inline bool Preloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// The process's threads now, by id and name.
inline std::map<std::string, std::string> Threads() {
  std::map<std::string, std::string> threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads[entry.path().filename().string()] = name;
  }
  return threads;
}

// The names of the threads started since `before` that still run, without GLib's own:
// umockdev starts those when it first needs them and keeps them for the process. A GLib
// thread carries its creator's name for a moment after it starts, so this looks again
// for up to a second before it reports anything.
inline std::vector<std::string> NewThreads(const std::map<std::string, std::string>& before) {
  std::vector<std::string> left;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    left.clear();
    for (const auto& [id, name] : Threads()) {
      if (before.count(id) != 0 || name == "gmain" || name == "gdbus" || name.rfind("pool-", 0) == 0) continue;
      left.push_back(name);
    }
    if (left.empty() || std::chrono::steady_clock::now() > end) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace detail {

inline void Append(const char* variable, const std::string& option, const char* separator) {
  std::string value = option;
  if (const char* old = std::getenv(variable); old != nullptr && old[0] != '\0') value = old + (separator + value);
  setenv(variable, value.c_str(), 1);
}

__attribute__((constructor)) static void StartWithUmockdevPreload(int, char** argv, char**) {
  if (Preloaded()) return;
  std::string preload = "libumockdev-preload.so.0";
  if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && old[0] != '\0') preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // The sanitizer runtime would refuse to start behind another preloaded library.
  Append("ASAN_OPTIONS", "verify_asan_link_order=0", ":");
  // GLib's and umockdev's threads, not built for ThreadSanitizer, would drown its reports.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  if (tsan == nullptr || std::strstr(tsan, "suppressions=") == nullptr) {
    Append("TSAN_OPTIONS",
           "suppressions=" + (std::filesystem::path(__FILE__).parent_path() / "umockdev.tsan.supp").string(), ":");
  }
  execv("/proc/self/exe", argv);
  // No emulation: the tests' own check of Preloaded() fails them.
}

}  // namespace detail
}  // namespace umockdev_test
