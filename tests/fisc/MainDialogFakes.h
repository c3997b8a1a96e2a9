#pragma once
// Stand-ins for the library's zel_request and zel_test_connection: requests
// are recorded and answered from a script; the connection test answers what
// the test sets and can be held to stand for a slow first test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "../ui/UiTestSupport.h"
#include "FiscShared.h"
#include "ui/WaitCursor.h"

namespace maindlg_test {

struct Reply {
  int result = 0;
  std::string answer;
  std::array<unsigned char, 6> status{};
};

struct Request {
  int command = 0;
  std::string data;
  int waitCursorDepth = 0;
};

// Requests run on the user-interface thread only.
inline std::deque<Reply> g_replies;
inline std::vector<Request> g_requests;

inline int FakeRequest(int command, const char* data, char* answer, unsigned char* status) {
  g_requests.push_back({command, data ? data : "", ui::WaitCursorDepth()});
  Reply reply;  // unscripted: accepted with an empty answer
  if (!g_replies.empty()) {
    reply = g_replies.front();
    g_replies.pop_front();
  }
  const size_t n = std::min<size_t>(reply.answer.size(), 255);
  std::memcpy(answer, reply.answer.data(), n);
  answer[n] = '\0';
  std::memcpy(status, reply.status.data(), 6);
  return reply.result;
}

// The connection test runs on the monitor thread.
struct FakeConnection {
  std::atomic<int> result{0};
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;     // a test in progress waits until released
  bool inside = false;   // a test is waiting there now
};
inline FakeConnection g_connection;

inline zel_bool FakeTestConnection() {
  g_connection.calls++;
  std::unique_lock lock(g_connection.mutex);
  g_connection.inside = true;
  g_connection.cv.notify_all();
  g_connection.cv.wait(lock, [] { return !g_connection.held; });
  g_connection.inside = false;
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

// Dialog tests against the fakes, the library reporting a device.
class FakeDeviceTest : public uitest::DialogTest {
 protected:
  void SetUp() override {
    uitest::DialogTest::SetUp();
    savedApi_ = g_deviceApi;
    g_deviceApi.zel_request = &FakeRequest;
    g_deviceApi.zel_test_connection = &FakeTestConnection;
    m_bDllConnected = 1;
    g_connection.result = 1;
    g_connection.calls = 0;
    HoldConnectionTest(false);
    g_replies.clear();
    g_requests.clear();
    InitMessageTexts();
    g_strResponse.clear();
    g_strStatus.clear();
    g_strLastStatus.clear();
    g_strResultText.clear();
  }
  void TearDown() override {
    HoldConnectionTest(false);
    EXPECT_TRUE(g_replies.empty()) << "scripted replies left";
    g_deviceApi = savedApi_;
    m_bDllConnected = 0;
    uitest::DialogTest::TearDown();
  }

  static std::vector<std::pair<int, std::string>> Sent() {
    std::vector<std::pair<int, std::string>> sent;
    for (const auto& r : g_requests) sent.emplace_back(r.command, r.data);
    return sent;
  }

  static Reply Accepted(std::string answer = {}) { return {0, std::move(answer), {}}; }
  static Reply Refused() { return {-1, {}, {}}; }

 private:
  DeviceApi savedApi_;
};

}  // namespace maindlg_test
