#pragma once
// Dialog tests without a device: the library path is taken (m_bDllConnected = 1)
// and zel_request is a stand-in that records every command and data text and
// answers from a script (result, answer text, six status bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../../ui/UiTestSupport.h"
#include "DeviceApi.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "ui/Constants.h"
#include "ui/WaitCursor.h"

namespace fisctest {

struct Reply {
  int result = 0;       // 0, or -1 for a failed request
  std::string answer;   // code page 1253; 256 bytes or more fill the buffer without a terminator
  std::array<unsigned char, 6> status{};
};
inline Reply Ok(std::string answer = {}, std::array<unsigned char, 6> status = {}) {
  return {0, std::move(answer), status};
}
inline Reply Failed() { return {-1, {}, {}}; }

struct Sent {
  int command = 0;
  std::string data;
  int waitCursorDepth = 0;  // while the request ran; not compared
  bool operator==(const Sent& other) const { return command == other.command && data == other.data; }
};
inline std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << sent.command << " \"" << sent.data << "\"";
}
using Sends = std::vector<Sent>;

// A framework OK or OK/Cancel box as the technician sees it.
constexpr unsigned kOkBox = ui::MB_OK | ui::MB_ICONEXCLAMATION;
constexpr unsigned kOkCancelBox = ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION;

class FakeLibraryTest : public uitest::DialogTest {
 protected:
  using Responder = std::function<Reply(int command, const std::string& data)>;

  void SetUp() override {
    uitest::DialogTest::SetUp();
    savedApi_ = g_deviceApi;
    savedConnected_ = m_bDllConnected.load();
    std::copy(std::begin(g_messageTexts), std::end(g_messageTexts), savedTexts_.begin());
    savedAnswers_ = {g_strResponse, g_strStatus, g_strLastStatus, g_strResultText};
    InitMessageTexts();  // as the tool does at start
    g_strResponse.clear();
    g_strStatus.clear();
    g_strLastStatus.clear();
    g_strResultText.clear();
    Current() = this;
    g_deviceApi.zel_request = &Request;
    m_bDllConnected = 1;
  }
  void TearDown() override {
    EXPECT_TRUE(replies.empty()) << "scripted replies left: " << replies.size();
    EXPECT_EQ(ui::WaitCursorDepth(), 0) << "wait cursor left on";
    Current() = nullptr;
    g_deviceApi = savedApi_;
    m_bDllConnected = savedConnected_;
    std::copy(savedTexts_.begin(), savedTexts_.end(), std::begin(g_messageTexts));
    g_strResponse = savedAnswers_[0];
    g_strStatus = savedAnswers_[1];
    g_strLastStatus = savedAnswers_[2];
    g_strResultText = savedAnswers_[3];
    uitest::DialogTest::TearDown();
  }

  void Script(std::initializer_list<Reply> next) { replies.insert(replies.end(), next); }
  void Answer(std::string answer, std::array<unsigned char, 6> status = {}) {
    replies.push_back(Ok(std::move(answer), status));
  }
  void FailNext() { replies.push_back(Failed()); }

  // The data texts sent with command, in order.
  std::vector<std::string> SentData(int command) const {
    std::vector<std::string> data;
    for (const Sent& s : sent) {
      if (s.command == command) data.push_back(s.data);
    }
    return data;
  }
  std::vector<int> CursorDepths() const {
    std::vector<int> depths;
    for (const Sent& s : sent) depths.push_back(s.waitCursorDepth);
    return depths;
  }
  // The boxes shown, as (text, flags).
  std::vector<std::pair<std::string, unsigned>> Boxes() const {
    std::vector<std::pair<std::string, unsigned>> shown;
    for (const auto& b : boxes) shown.emplace_back(b.text, b.flags);
    return shown;
  }

  std::vector<Sent> sent;
  // Answers in order; when none is left, respond answers; without it an
  // unscripted request fails the test.
  std::deque<Reply> replies;
  Responder respond;

 private:
  static FakeLibraryTest*& Current() {
    static FakeLibraryTest* current = nullptr;
    return current;
  }
  static int Request(int command, const char* data, char* answer, unsigned char* status) {
    FakeLibraryTest& self = *Current();
    self.sent.push_back({command, data != nullptr ? data : "", ui::WaitCursorDepth()});
    Reply reply;
    if (!self.replies.empty()) {
      reply = std::move(self.replies.front());
      self.replies.pop_front();
    } else if (self.respond) {
      reply = self.respond(command, self.sent.back().data);
    } else {
      ADD_FAILURE() << "unscripted request " << self.sent.back();
      reply = Failed();
    }
    // What a library does to the buffers whatever the result.
    const size_t n = std::min<size_t>(reply.answer.size(), 256);
    std::memcpy(answer, reply.answer.data(), n);
    if (n < 256) answer[n] = '\0';
    std::memcpy(status, reply.status.data(), 6);
    return reply.result;
  }

  DeviceApi savedApi_;
  int savedConnected_ = 0;
  std::array<std::string, 12> savedTexts_;
  std::array<std::string, 4> savedAnswers_;
};

}  // namespace fisctest
