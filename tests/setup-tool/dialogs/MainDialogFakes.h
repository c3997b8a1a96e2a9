#pragma once
// The main dialog's tests: the fake library of FakeLibrary.h, which accepts
// unscripted requests with an empty answer, and a zel_test_connection that
// answers what the test sets and can be held to stand for a slow first test.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "FakeLibrary.h"

namespace maindlg_test {

// The connection test runs on the monitor thread.
struct FakeConnection {
  std::atomic<int> result{0};
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;     // a test in progress waits until released
  bool inside = false;   // a test is waiting there now
  std::chrono::steady_clock::time_point left;  // when the last test returned
};
inline FakeConnection g_connection;

inline zel_bool FakeTestConnection() {
  g_connection.calls++;
  std::unique_lock lock(g_connection.mutex);
  g_connection.inside = true;
  g_connection.cv.notify_all();
  g_connection.cv.wait(lock, [] { return !g_connection.held; });
  g_connection.inside = false;
  g_connection.left = std::chrono::steady_clock::now();
  return static_cast<zel_bool>(g_connection.result.load());
}

inline void HoldConnectionTest(bool hold) {
  std::lock_guard lock(g_connection.mutex);
  g_connection.held = hold;
  g_connection.cv.notify_all();
}

inline bool ConnectionTestInside() {
  std::lock_guard lock(g_connection.mutex);
  return g_connection.inside;
}

inline std::chrono::steady_clock::time_point LastConnectionTestLeft() {
  std::lock_guard lock(g_connection.mutex);
  return g_connection.left;
}

// Dialog tests against the fakes, the library reporting a device.
class FakeDeviceTest : public fisctest::FakeLibraryTest {
 protected:
  void SetUp() override {
    fisctest::FakeLibraryTest::SetUp();
    respond = [](int, const std::string&) { return fisctest::Ok(); };
    g_deviceApi.zel_test_connection = &FakeTestConnection;
    g_connection.result = 1;
    g_connection.calls = 0;
    HoldConnectionTest(false);
  }
  void TearDown() override {
    HoldConnectionTest(false);
    fisctest::FakeLibraryTest::TearDown();
  }
};

}  // namespace maindlg_test
