// labels: concurrency timing
// A transfer under way when the program ends the library: usb_read with a 20 s time-out
// on a device that sends nothing, usb_write to a device that takes nothing, or only the
// receive thread's own read, on both USB paths, then zel_dispose, dlclose or exit. The
// end and the call both return within 100 ms of the start of that end, and nothing
// crashes. Each row runs in a program of its own (the test run again in a child), so that
// a call left inside an unloaded library ends that program and is counted, not the test.
// ZEL_END_TRIES sets the tries of every row; the figures are printed.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LoadedLibrary.h"
#include "UmockdevPreload.h"
#include "UsbFiscalEmulator.h"
#include "zel_interface.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using umockdev_test::Preloaded;
using umockdev_test::WaitUntil;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// What the sanitizer adds to the library's teardown and to the wake of a waiting thread
// on a busy two-core machine.
constexpr double kSanitizerMs = 100;
#else
constexpr double kSanitizerMs = 0;
#endif
constexpr double kWithinMs = 100 + kSanitizerMs;
// A call or an end still under way this long after the end began is stuck.
constexpr auto kStuck = 3s;

// The child's exit codes.
enum : int { kPassed = 0, kSetUpFailed = 2, kStillInside = 3 };

// What is under way when the end comes: a raw call, or only the receive thread's read.
enum class Call { Read, Write, Receive };
enum class End { Dispose, Dlclose, Exit };

struct Row {
  const char* path;
  bool kernelMode;  // ZEL_WDU=1
  uint8_t outEndpoint;
  Call call;
  End end;
  int tries;
};

const char* Name(Call call) { return call == Call::Read ? "read" : call == Call::Write ? "write" : "receive"; }
const char* Name(End end) { return end == End::Dispose ? "dispose" : end == End::Dlclose ? "dlclose" : "exit"; }

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.path << ", " << Name(row.call) << ", " << Name(row.end) << ", " << row.tries << " tries";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Ends the child at once: a call left inside would take it down in its own time.
[[noreturn]] void Fail(int code, const std::string& what) {
  std::fprintf(stderr, "fault: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

using Library = umockdev_test::LoadedLibrary;

// The raw call under way, on a thread of its own; it notes when it returned.
class Caller {
 public:
  Caller(const Library& library, Call call)
      : thread_([this, library, call] {
          static const unsigned char kData[10] = {'n', 'e', 'v', 'e', 'r', ' ', 't', 'a', 'k', 'e'};
          unsigned char buffer[64];
          if (call == Call::Read) {
            (void)library.read(buffer, sizeof buffer, 20000);
          } else {
            (void)library.write(kData, sizeof kData);
          }
          std::lock_guard guard(mutex_);
          returnedAt_ = Clock::now();
          returned_ = true;
          changed_.notify_all();
        }) {}
  ~Caller() { thread_.join(); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // When it returned, if it did by then.
  bool WaitReturned(Clock::time_point limit, Clock::time_point& at) {
    std::unique_lock guard(mutex_);
    if (!changed_.wait_until(guard, limit, [this] { return returned_; })) return false;
    at = returnedAt_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool returned_ = false;  // guarded by mutex_
  Clock::time_point returnedAt_;
  std::thread thread_;  // last: it uses the members above
};

// The transfer that is under way: the call's IN of 64 bytes or OUT of 10, or the receive
// thread's IN of 256.
bool InFlight(UsbFiscalEmulator& device, Call call) {
  switch (call) {
    case Call::Read:
      return device.BulkInFlight(true, 64) == 1;
    case Call::Write:
      return device.BulkInFlight(false, 10) == 1;
    case Call::Receive:
      return device.BulkInFlight(true, 256) == 1;
  }
  return false;
}

// A try's figures, from the start of the end: when the end returned, and when the call did.
void Report(int attempt, const char* end, double endMs, double callMs) {
  std::fprintf(stderr, "try %d: %s returned after %.1f ms, the call after %.1f ms\n", attempt, end, endMs, callMs);
}

// Waits for the call's return, if there is a call; its time from began, or the child ends.
double CallReturned(Caller* caller, Clock::time_point began, int attempt, const char* end, double endMs) {
  if (caller == nullptr) return 0;
  Clock::time_point at;
  if (caller->WaitReturned(began + kStuck, at)) return Ms(at - began);
  char what[160];
  std::snprintf(what, sizeof what, "try %d: the call still inside %.0f ms after %s began, which returned after %.1f ms",
                attempt, Ms(kStuck), end, endMs);
  Fail(kStillInside, what);
}

// --- the exit row's child: an exit handler registered before the library was loaded runs
// after the library's own end, and there awaits the call's return.
Caller* g_caller = nullptr;
Clock::time_point g_exitBegan;

void AwaitTheCallAtExit() {
  const double exitMs = Ms(Clock::now() - g_exitBegan);
  Report(1, "exit", exitMs, CallReturned(g_caller, g_exitBegan, 1, "exit", exitMs));
  std::fflush(stderr);
  delete g_caller;
  g_caller = nullptr;
}

class UsbTransferEnd : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Preloaded()) << "the test did not start with umockdev's preload library";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The kernel-mode path moves data on its fixed pipes 0x03 and 0x81.
    device_ = std::make_unique<UsbFiscalEmulator>(UsbFiscalEmulator::Descriptors(0x5740, 64, GetParam().outEndpoint));
    ASSERT_TRUE(device_->Ready());
    device_->TakeOutData(GetParam().call != Call::Write);
    if (GetParam().kernelMode) setenv("ZEL_WDU", "1", 1);
  }
  void TearDown() override {
    unsetenv("ZEL_WDU");
    device_.reset();
  }

  // In the child: the library connected, and the row's transfer in flight.
  std::unique_ptr<Caller> StartTheCall(Library& library) {
    if (!WaitUntil([&] { return library.testConnection() == 1; }, 5s)) Fail(kSetUpFailed, "no device");
    std::unique_ptr<Caller> caller;
    if (GetParam().call != Call::Receive) caller = std::make_unique<Caller>(library, GetParam().call);
    if (!WaitUntil([&] { return InFlight(*device_, GetParam().call); }, 5s)) Fail(kSetUpFailed, "no transfer went out");
    return caller;
  }

  // In the child: the row's tries of zel_dispose or dlclose; ends the child.
  [[noreturn]] void DisposeOrUnloadDuringTheCall() {
    const Row& row = GetParam();
    Library library;
    for (int attempt = 1; attempt <= row.tries; ++attempt) {
      if (library.handle == nullptr && !library.Load()) Fail(kSetUpFailed, "no library");
      const std::unique_ptr<Caller> caller = StartTheCall(library);
      const auto began = Clock::now();
      if (row.end == End::Dispose) {
        library.dispose();
      } else {
        ::dlclose(library.handle);
        library.handle = nullptr;
      }
      const double endMs = Ms(Clock::now() - began);
      Report(attempt, Name(row.end), endMs, CallReturned(caller.get(), began, attempt, Name(row.end), endMs));
    }
    std::fflush(stderr);
    std::_Exit(kPassed);
  }

  // In the child: exit() with the transfer under way.
  [[noreturn]] void ExitDuringTheCall() {
    std::atexit(&AwaitTheCallAtExit);
    auto* library = new Library;  // lives until the process ends
    if (!library->Load()) Fail(kSetUpFailed, "no library");
    g_caller = StartTheCall(*library).release();
    g_exitBegan = Clock::now();
    std::exit(kPassed);
  }

  std::unique_ptr<UsbFiscalEmulator> device_;
};

// What the children said: the times of each end and call, and any fault.
struct Figures {
  std::vector<double> ends, calls;
  std::vector<std::string> faults;
  void Take(const std::string& childErr) {
    size_t start = 0;
    for (size_t end; (end = childErr.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = childErr.substr(start, end - start);
      int attempt = 0;
      char name[16];
      double endMs = 0, callMs = 0;
      if (std::sscanf(line.c_str(), "try %d: %15s returned after %lf ms, the call after %lf ms", &attempt, name, &endMs,
                      &callMs) == 4) {
        ends.push_back(endMs);
        calls.push_back(callMs);
      }
      if (line.rfind("fault: ", 0) == 0) faults.push_back(line.substr(7));
    }
  }
};

std::string Summary(std::vector<double> values) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "max %.1f ms, median %.1f ms", values.back(), values[values.size() / 2]);
  return text;
}

TEST_P(UsbTransferEnd, TheEndAndTheCallReturnWithin100ms) {
  const Row& row = GetParam();
  Figures figures;
  int failed = 0, crashed = 0;
  // Judged below, with the figures of every child.
  const auto ended = [&](int status) {
    if (!WIFEXITED(status)) ++crashed;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kPassed) ++failed;
    return true;
  };
  const auto said = ::testing::Truly([&](const std::string& childErr) {
    figures.Take(childErr);
    return true;
  });
  const auto start = Clock::now();
  if (row.end == End::Exit) {
    for (int attempt = 0; attempt < row.tries; ++attempt) EXPECT_EXIT(ExitDuringTheCall(), ended, said);
  } else {
    EXPECT_EXIT(DisposeOrUnloadDuringTheCall(), ended, said);
  }
  std::printf("%s, %s, %s: %zu of %d tries; the end returned after %s, the call after %s; %d crashed; %.1f s\n",
              row.path, Name(row.call), Name(row.end), figures.ends.size(), row.tries, Summary(figures.ends).c_str(),
              row.call == Call::Receive ? "-" : Summary(figures.calls).c_str(), crashed,
              std::chrono::duration<double>(Clock::now() - start).count());
  for (const std::string& fault : figures.faults) std::printf("  %s\n", fault.c_str());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(crashed, 0);
  EXPECT_EQ(figures.ends.size(), static_cast<size_t>(row.tries));
  for (const std::vector<double>* values : {&figures.ends, &figures.calls}) {
    if (!values->empty()) {
      EXPECT_LE(*std::max_element(values->begin(), values->end()), kWithinMs);
    }
  }
}

// Tries per row. Before the fix every try of a kernel-mode row failed once its transfer
// was in flight, and the receive rows failed every try: once fixed, those faults are not
// left to chance. What is, is the unload's: a thread's way out of the library that dlclose
// unmaps, met in about 1 try of 40 on the kernel-mode rows. So the kernel-mode read's
// dlclose row takes 60 tries (a fault of 5 % shows with a chance of 95 %), and so do the
// other dlclose rows but the kernel-mode write's, whose try waits out a receive read as the
// read's does (20 there); zel_dispose and exit take 5.
int Tries(const Row& row) {
  const char* text = std::getenv("ZEL_END_TRIES");
  const int count = text != nullptr ? std::atoi(text) : 0;
  if (count > 0) return std::min(count, 10000);
  if (row.end != End::Dlclose) return 5;
  return row.kernelMode && row.call == Call::Write ? 20 : 60;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const auto& [path, kernelMode, out] : {std::tuple{"libusb", false, uint8_t{0x01}},
                                              std::tuple{"kernelMode", true, uint8_t{0x03}}}) {
    for (const Call call : {Call::Read, Call::Write, Call::Receive}) {
      for (const End end : {End::Dispose, End::Dlclose, End::Exit}) {
        Row row{path, kernelMode, out, call, end, 0};
        row.tries = Tries(row);
        rows.push_back(row);
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, UsbTransferEnd, ::testing::ValuesIn(Rows()), [](const ::testing::TestParamInfo<Row>& p) {
  return std::string(p.param.path) + "_" + Name(p.param.call) + "_" + Name(p.param.end);
});

}  // namespace
