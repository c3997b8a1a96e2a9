// The ends of the library's life, dlclose and the process's exit, just after a name lookup
// was given up because the name server never answers: neither waits for that lookup,
// with or without a name-service module after dns, and the unload still frees the
// serial line first. A connect that waits for a name as the process exits ends without
// touching anything the exit tore down. Each end runs in a program of its own (a forked
// child) inside a private network with a resolver of its own.
// labels: concurrency

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "../../support/ForkedProgram.h"
#include "../../support/Loopback.h"
#include "../../support/TestSupport.h"
#include "../discovery/PrivateNetwork.h"
#include "platform/NameLookup.h"
#include "platform/Socket.h"
#include "zel_interface.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ElapsedMs;
using test_support::WaitFor;
using test_support::Ended;
using test_support::MarkEnd;

// The resolver's own time-out here, which an end that waited for the lookup would take.
constexpr int kResolverTimeoutS = 5;
// Far below that.
constexpr long kWithinMs = 1000;
// A program still there by then hangs, as an unload that waits for a lookup that waits
// for the unload's own lock to load its name-service module.
constexpr auto kHung = 15s;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's own pause at exit (atexit_sleep_ms), in which late threads show races.
constexpr long kSanitizerExitMs = 1000;
#else
constexpr long kSanitizerExitMs = 0;
#endif
// What an exit may take.
constexpr long kExitWithinMs = kWithinMs + kSanitizerExitMs;

// Runs program in a program of its own; one still there by kHung hangs.
Ended RunProgram(const std::function<void(int mark)>& program) { return test_support::RunForked(program, kHung); }

// The library as a program loads it for itself.
class Library {
 public:
  Library() : handle_(dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  explicit operator bool() const { return handle_ != nullptr; }
  template <class Fn>
  Fn Bind(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  // How long dlclose took, in ms.
  long Unload() {
    const auto start = Clock::now();
    dlclose(handle_);
    handle_ = nullptr;
    return ElapsedMs(start);
  }

 private:
  void* handle_;
};

// A serial line for the library: a pseudo-terminal whose far end the test keeps.
struct Line {
  Line() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
  }
  ~Line() {
    if (master >= 0) close(master);
  }
  // Another program's open: the library holds the line with flock.
  bool OpensElsewhere() const {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
  }
  int master = -1;
  std::string path;
};

// In a program: the library takes the serial line, and a connect by name waits on the
// silent name server until giveUp (an export) gives it up. False when a step failed.
bool HoldTheLineAndGiveUpALookup(const Library& library, const Line& line,
                                 const private_network::SilentResolver& resolver, const char* giveUp) {
  library.Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(0);
  library.Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(1);
  if (!library.Bind<zel_init_fn>("zel_init")(line.path.c_str()) || !library.Bind<zel_is_serial_fn>("zel_is_serial")()) {
    std::fprintf(stderr, "the library did not open %s\n", line.path.c_str());
    return false;
  }
  if (line.OpensElsewhere()) {
    std::fprintf(stderr, "the library does not hold the line\n");
    return false;
  }
  const auto connect = library.Bind<zel_net_connect_fn>("zel_net_connect");
  std::thread connecting([connect] { connect("given-up.test", 4000); });
  const bool asked = resolver.WaitForQueryFor("given-up.test", 5000ms);
  library.Bind<void (*)()>(giveUp)();
  connecting.join();
  if (!asked) std::fprintf(stderr, "no query reached the name server\n");
  return asked;
}

// Program exit codes.
enum : int { kPassed = 0, kSetUpFailed = 2, kSlowUnload = 3, kLineHeld = 4, kNotReloaded = 5 };

// dlclose, then the lookup given up ends (the name server answers at last) with nothing of
// the unloaded library left to run, and the library loads and looks names up again.
void UnloadAfterGivingUp(int mark, const Line& line, const private_network::SilentResolver& resolver,
                         const char* giveUp) {
  Library library;
  if (!library || !HoldTheLineAndGiveUpALookup(library, line, resolver, giveUp)) _exit(kSetUpFailed);
  MarkEnd(mark);
  const long ms = library.Unload();
  std::printf("dlclose returned in %ld ms\n", ms);
  std::fflush(stdout);
  if (!line.OpensElsewhere()) _exit(kLineHeld);
  if (!WaitFor(
          [&] {
            resolver.AnswerNoSuchName();
            return platform::RunningNameLookups() == 0;
          },
          20000ms))
    _exit(kSetUpFailed);

  Library again;
  test_support::Listener device;
  const bool connected =
      again && again.Bind<zel_net_connect_fn>("zel_net_connect")("localhost", static_cast<uint32_t>(std::stoi(device.port)));
  if (!connected || device.Accept() < 0) _exit(kNotReloaded);
  again.Unload();
  _exit(ms < kWithinMs ? kPassed : kSlowUnload);
}

// exit() without zel_dispose: the unload's disposal frees the line, and nothing waits.
void ExitAfterGivingUp(int mark, const Line& line, const private_network::SilentResolver& resolver,
                       const char* giveUp) {
  static Library library;
  if (!library || !HoldTheLineAndGiveUpALookup(library, line, resolver, giveUp)) _exit(kSetUpFailed);
  MarkEnd(mark);
  std::exit(kPassed);
}

// The hosts line of nsswitch.conf: a name-service module after dns is loaded by the lookup
// itself once the name server gave up, which takes the lock that dlclose holds.
class LibraryEnd : public testing::TestWithParam<const char*> {};

TEST_P(LibraryEnd, DlcloseAndExitAfterAGivenUpLookupWaitForNothing) {
  const char* const hosts = GetParam();
  const auto scenario = [hosts] {
    private_network::SilentResolver resolver(hosts, kResolverTimeoutS);
    if (!resolver.ok()) _exit(private_network::kNoNamespace);
    struct Row {
      const char* end;
      const char* giveUp;
    };
    const Row rows[] = {{"dlclose", "zel_net_close"},
                        {"dlclose", "zel_dispose"},
                        {"exit", "zel_net_close"},
                        {"exit", "zel_dispose"}};
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.end) + " after " + row.giveUp);
      const bool unload = std::strcmp(row.end, "dlclose") == 0;
      const Line line;
      const Ended ended = RunProgram([&](int mark) {
        if (unload) {
          UnloadAfterGivingUp(mark, line, resolver, row.giveUp);
        } else {
          ExitAfterGivingUp(mark, line, resolver, row.giveUp);
        }
      });
      std::printf("%s, %s after %s: the program was gone %ld ms after the %s began\n", hosts, row.end,
                  row.giveUp, ended.msAfterMark, row.end);
      EXPECT_TRUE(ended.ended);
      EXPECT_EQ(ended.status, kPassed);
      if (!unload) {
        EXPECT_LT(ended.msAfterMark, kExitWithinMs);
      }
      EXPECT_TRUE(line.OpensElsewhere());
    }
  };
  RUN_IN_PRIVATE_NETWORK(scenario);
}

INSTANTIATE_TEST_SUITE_P(Hosts, LibraryEnd, testing::Values("files dns", "files dns hesiod"));

// Loads of the library one after another, each giving up a lookup that the name server
// never answers before it is unloaded: the bound on lookups under way holds across them,
// so that a name past it fails at once in the next load, however many loads came before.
// Once they have ended, a new load looks names up again.
TEST(LibraryReload, TheBoundOnLookupsHoldsAcrossLoads) {
  const auto scenario = [] {
    private_network::SilentResolver resolver("files dns", kResolverTimeoutS);
    if (!resolver.ok()) _exit(private_network::kNoNamespace);
    for (size_t load = 0; load <= platform::kMaxNameLookups; ++load) {
      SCOPED_TRACE("load " + std::to_string(load));
      Library library;
      ASSERT_TRUE(library);
      library.Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(0);
      library.Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(0);
      const auto connect = library.Bind<zel_net_connect_fn>("zel_net_connect");
      const std::string name = "load-" + std::to_string(load) + ".test";
      if (load < platform::kMaxNameLookups) {
        test_support::JoiningThread connecting([&] { connect(name.c_str(), 4000); });
        EXPECT_TRUE(resolver.WaitForQueryFor(name, 5000ms));
        library.Bind<zel_net_close_fn>("zel_net_close")();
      } else {
        const auto start = Clock::now();
        EXPECT_EQ(connect(name.c_str(), 4000), 0);
        EXPECT_LT(ElapsedMs(start), kWithinMs);
      }
      library.Unload();
    }
    ASSERT_TRUE(WaitFor(
        [&] {
          resolver.AnswerNoSuchName();
          return platform::RunningNameLookups() == 0;
        },
        20000ms));
    Library library;
    test_support::Listener device;
    EXPECT_EQ(library.Bind<zel_net_connect_fn>("zel_net_connect")("localhost", static_cast<uint32_t>(std::stoi(device.port))), 1);
    EXPECT_GE(device.Accept(), 0);
    library.Unload();
  };
  RUN_IN_PRIVATE_NETWORK(scenario);
}

// exit() while another thread's connect waits for a name (one lookup given up before):
// the unload's disposal ends the connect, which leaves before the state it used is torn
// down. The sanitizers' reports at exit would show in the exit code.
TEST(LibraryExit, WhileAConnectWaitsForANameTouchesNothingTornDown) {
  const auto scenario = [] {
    private_network::SilentResolver resolver("files dns", kResolverTimeoutS);
    if (!resolver.ok()) _exit(private_network::kNoNamespace);
    const Line line;
    const Ended ended = RunProgram([&](int mark) {
      static Library library;
      if (!library || !HoldTheLineAndGiveUpALookup(library, line, resolver, "zel_net_close")) _exit(kSetUpFailed);
      const auto connect = library.Bind<zel_net_connect_fn>("zel_net_connect");
      std::thread([connect] { connect("waiting.test", 4000); }).detach();
      if (!resolver.WaitForQueryFor("waiting.test", 5000ms)) _exit(kSetUpFailed);
      MarkEnd(mark);
      std::exit(kPassed);
    });
    std::printf("the program was gone %ld ms after exit began\n", ended.msAfterMark);
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.status, kPassed);
    EXPECT_LT(ended.msAfterMark, kExitWithinMs);
    EXPECT_TRUE(line.OpensElsewhere());
  };
  RUN_IN_PRIVATE_NETWORK(scenario);
}

}  // namespace
