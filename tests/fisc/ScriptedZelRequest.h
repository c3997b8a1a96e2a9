#pragma once
// A stand-in for the library's zel_request: records every command and data
// text and answers from a script (result, answer text, six status bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../ui/UiTestSupport.h"
#include "FiscShared.h"
#include "ui/WaitCursor.h"

namespace fisctest {

struct Reply {
  int result = 0;
  std::string answer;  // code page 1253; 256 bytes or more fill the buffer without a terminator
  std::array<unsigned char, 6> status{};
};

struct Sent {
  int command = 0;
  std::string data;
  int waitCursorDepth = 0;  // while the request ran
  bool operator==(const Sent& other) const { return command == other.command && data == other.data; }
};

inline std::deque<Reply> g_replies;
inline std::vector<Sent> g_sent;

inline int ScriptedRequest(int command, const char* data, char* answer, unsigned char* status) {
  g_sent.push_back({command, data, ui::WaitCursorDepth()});
  if (g_replies.empty()) {
    ADD_FAILURE() << "unexpected request " << command << " \"" << data << "\"";
    return -1;
  }
  const Reply reply = g_replies.front();
  g_replies.pop_front();
  // What a library does to the buffers whatever the result.
  const size_t n = std::min<size_t>(reply.answer.size(), 256);
  std::memcpy(answer, reply.answer.data(), n);
  if (n < 256) answer[n] = '\0';
  std::memcpy(status, reply.status.data(), 6);
  return reply.result;
}

// Dialog tests against the scripted library, as if the monitor had found a device.
class ScriptedDeviceTest : public uitest::DialogTest {
 protected:
  void SetUp() override {
    uitest::DialogTest::SetUp();
    InitMessageTexts();  // as the tool does at start
    savedRequest_ = g_deviceApi.zel_request;
    savedConnected_ = m_bDllConnected.load();
    g_deviceApi.zel_request = &ScriptedRequest;
    m_bDllConnected = 1;
    g_replies.clear();
    g_sent.clear();
    g_strResponse.clear();
  }
  void TearDown() override {
    EXPECT_TRUE(g_replies.empty()) << "scripted replies left";
    EXPECT_EQ(ui::WaitCursorDepth(), 0) << "wait cursor left on";
    g_deviceApi.zel_request = savedRequest_;
    m_bDllConnected = savedConnected_;
    uitest::DialogTest::TearDown();
  }

  static void Answer(std::string answer, std::array<unsigned char, 6> status = {}) {
    g_replies.push_back({0, std::move(answer), status});
  }
  static void FailNext() { g_replies.push_back({-1, "", {}}); }

 private:
  zel_request_fn savedRequest_ = nullptr;
  int savedConnected_ = 0;
};

}  // namespace fisctest
