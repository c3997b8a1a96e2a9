// The shared library as a caller sees it: load and unload, its exports, the settings exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "zel_interface.h"

namespace {

// These tests load the built shared library at run time, as an outside program would, and check
// what can be seen from there. The load and unload tests work in a forked child whose stderr comes
// back through a pipe, so the parent must not hold the library itself. The export test reads the
// symbol table of the library file with nm and loads nothing. The settings tests share one handle
// for the whole suite, so a stored setting outlasts the test that made it, and the tests that
// store a port end by clearing it.
constexpr const char* kLibrary = ZEL_LIBRARY_PATH;

// RTLD_NOLOAD yields a handle only if the library is already in the process. That handle counts as
// a reference, so it is closed again; otherwise the probe itself would keep the library loaded.
bool LibraryLoaded() {
  void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

struct ChildResult {
  // Stays -1 if a signal ended the child. Otherwise 0 is success, 2 a failed load, 3 a failed
  // dlclose, 4 a library still loaded after it, and 5 a symbol the callback did not find.
  int exitCode = -1;
  std::string stderrText;
};

const std::string kDisposeLine = "=== Driver Dispose " + std::string(42, '=');

// Loads and unloads the library in a child process with the debug output on stderr;
// between the two the child runs `use` on the library's handle.
ChildResult LoadAndUnloadInChild(const std::function<void(void*)>& use = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The child inherits whatever the parent has loaded. With the library already present, dlopen
  // would only add a reference and dlclose would not unload it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    ::setenv("ZEL_DEBUG_OUTPUT", "1", 1);
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which could
    // otherwise run or print twice.
    if (handle == nullptr) _exit(2);
    if (use) use(handle);
    if (::dlclose(handle) != 0) _exit(3);
    // The library must really be gone, or its unload entry never ran.
    _exit(LibraryLoaded() ? 4 : 0);
  }
  ::close(fds[1]);
  ChildResult result;
  char buffer[1024];
  // Read to the end before waitpid: a child blocked on a full pipe would never exit. The end is
  // seen only because the parent has closed its own copy of the write end.
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      result.stderrText.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace

TEST(LibraryEntry, LoadLogsTheInitBannerAndUnloadWithoutDriversLogsNoDisposeLine) {
  ASSERT_FALSE(LibraryLoaded()) << "the child must load the library afresh";
  const std::time_t before = std::time(nullptr);
  const ChildResult child = LoadAndUnloadInChild();
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(child.exitCode, 0) << child.stderrText;

  // The whole output: the banner (two line feeds first, the sink's line feed last), nothing else.
  const std::regex banner("\n\n=== Driver Init (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) ================\n");
  std::smatch match;
  // regex_match must cover the whole text, so one extra character before or after the banner
  // fails.
  ASSERT_TRUE(std::regex_match(child.stderrText, match, banner)) << '[' << child.stderrText << ']';
  EXPECT_EQ(child.stderrText.find("Dispose"), std::string::npos);

  // Local time of the load.
  std::tm stamp{};
  ASSERT_NE(::strptime(match[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr);
  // strptime leaves this field alone, and zero would mean standard time; -1 lets mktime work out
  // whether daylight saving applies, avoiding an hour's error.
  stamp.tm_isdst = -1;
  const std::time_t logged = std::mktime(&stamp);
  EXPECT_GE(logged, before - 1);
  EXPECT_LE(logged, after + 1);
}

TEST(LibraryEntry, UnloadAfterDriversWereCreatedLogsTheDisposeLineLast) {
  ASSERT_FALSE(LibraryLoaded()) << "the child must load the library afresh";
  const ChildResult child = LoadAndUnloadInChild([](void* handle) {
    auto testConnection = reinterpret_cast<zel_test_connection_fn>(::dlsym(handle, "zel_test_connection"));
    if (testConnection == nullptr) _exit(5);
    testConnection();
  });
  ASSERT_EQ(child.exitCode, 0) << child.stderrText;
  const std::string& out = child.stderrText;
  EXPECT_NE(out.find("=== usb 1  rs 1  net 0 ===\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Winusb Mode Init Ok (v 1.9.9 single device )\n"), std::string::npos) << out;
  const size_t dispose = out.find(kDisposeLine);
  ASSERT_NE(dispose, std::string::npos) << out;
  // The text from the first dispose line to the end must equal that one line, so a second one or
  // any later output fails.
  EXPECT_EQ(out.substr(dispose), kDisposeLine + "\n") << "once, and last";
}

TEST(LibraryExports, ExactlyTheImplementedExportsAreVisible) {
  // Exactly the 30 functions of the C interface, nothing else.
  const std::set<std::string> expected = {
      "zel_init",              "zel_dispose",           "zel_reset",              "zel_test_connection",
      "zel_get_conn_type",     "zel_is_serial",         "zel_is_serial_2",        "zel_request",
      "zel_request_sequence",  "zel_net_connect",       "zel_net_close",          "zel_get_upnp_devices",
      "zel_free_upnp_devices", "zel_upnp_connect",      "zel_stop_reading",       "usb_write",
      "usb_read",              "ex_buffer_elements",    "ex_buffer_read",         "zel_get_serial_port",
      "zel_max_devices",       "zel_version",           "zel_use_usb_connection", "zel_use_rs_connection",
      "zel_use_net_connection", "zel_set_serial_port",  "zel_set_serial_baudrate", "zel_set_serial_id",
      "zel_use_auto_config",   "zel_set_max_resets",
  };
  // A set merges duplicates, so a name listed twice would show here as 29.
  ASSERT_EQ(expected.size(), 30u);
  const std::string command = std::string("nm -D --defined-only '") + kLibrary + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // "<address> <type> <name>[@<version>]"
    char address[64], type[8], name[512];
    // The widths leave room for the terminator, and lines without three fields are skipped.
    if (std::sscanf(line, "%63s %7s %511s", address, type, name) != 3) continue;
    std::string symbol(name);
    // Without an '@', find returns npos and substr keeps the whole name.
    symbol = symbol.substr(0, symbol.find('@'));
    exported.insert(symbol);
  }
  ASSERT_EQ(::pclose(pipe), 0) << "nm failed";
  EXPECT_EQ(exported, expected);
}

class SettingsExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
  }
  // A missing symbol records a failure but still returns null, so callers that go on need their
  // own ASSERT before the call.
  template <class Fn>
  static Fn Bind(const char* name) {
    void* symbol = ::dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }
  // Static because the suite's set-up is static and each test gets a new fixture object.
  static inline void* handle_ = nullptr;
};

TEST_F(SettingsExports, SerialPortIsStoredTrimmedAndCopiedWithinTheBuffer) {
  auto setPort = Bind<zel_set_serial_port_fn>("zel_set_serial_port");
  auto getPort = Bind<zel_get_serial_port_fn>("zel_get_serial_port");
  ASSERT_TRUE(setPort && getPort);

  struct Case {
    const char* stored;  // given to zel_set_serial_port
    int size;            // given to zel_get_serial_port
    const char* copied;  // null: the buffer is left as it was
  };
  // The size counts the terminator: "COM3" needs 5, size 4 gives "COM", size 1 only the
  // terminator, and zero or less writes nothing.
  const Case cases[] = {
      {"  COM3 \t", 16, "COM3"},   {"COM3", 5, "COM3"},       {"COM3", 4, "COM"},
      {"COM3", 1, ""},             {"COM3", 0, nullptr},      {"COM3", -5, nullptr},
      {"/dev/ttyUSB0\n", 32, "/dev/ttyUSB0"}, {" \t ", 16, ""}, {nullptr, 16, ""},
  };
  for (const Case& c : cases) {
    setPort(c.stored);
    // Larger than the largest size, 32, so the byte checked after the terminator is always inside
    // the buffer.
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    getPort(buffer, c.size);
    const std::string what = std::string(c.stored ? c.stored : "(null)") + " size " + std::to_string(c.size);
    if (c.copied == nullptr) {
      EXPECT_EQ(buffer[0], '#') << what;
      continue;
    }
    EXPECT_STREQ(buffer, c.copied) << what;
    // Nothing written past the terminator.
    EXPECT_EQ(buffer[std::strlen(c.copied) + 1], '#') << what;
  }

  setPort("COM7");
  getPort(nullptr, 16);  // must not crash
  char buffer[8] = {};
  getPort(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "COM7");
  setPort("");
}

TEST_F(SettingsExports, VersionAndDeviceCountAreConstant) {
  auto version = Bind<zel_version_fn>("zel_version");
  auto maxDevices = Bind<zel_max_devices_fn>("zel_max_devices");
  ASSERT_TRUE(version && maxDevices);
  const char* first = version();
  EXPECT_STREQ(first, "v 1.9.9 single device ");
  // Compares pointers, not text: repeated calls must return the same string in memory.
  EXPECT_EQ(version(), first);
  EXPECT_EQ(maxDevices(), 1);
}

TEST_F(SettingsExports, AcceptedSettersDoNotDisturbTheStoredPort) {
  auto setPort = Bind<zel_set_serial_port_fn>("zel_set_serial_port");
  auto getPort = Bind<zel_get_serial_port_fn>("zel_get_serial_port");
  ASSERT_TRUE(setPort && getPort);
  setPort("COM2");
  Bind<zel_set_serial_baudrate_fn>("zel_set_serial_baudrate")(0);
  Bind<zel_set_serial_baudrate_fn>("zel_set_serial_baudrate")(-9600);
  Bind<zel_set_serial_id_fn>("zel_set_serial_id")(0x0403, 0x6001);
  Bind<zel_use_auto_config_fn>("zel_use_auto_config")(1);
  Bind<zel_set_max_resets_fn>("zel_set_max_resets")(3);
  Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(0);
  Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(1);
  Bind<zel_use_net_connection_fn>("zel_use_net_connection")(0);
  Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(1);
  char buffer[16] = {};
  getPort(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "COM2");
  // Null clears the stored port, as the last row of the table above shows.
  setPort(nullptr);
}
