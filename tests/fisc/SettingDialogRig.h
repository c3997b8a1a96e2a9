#pragma once
// Setting-dialog tests without a device: the library path is taken
// (m_bDllConnected = 1) and zel_request is a script that records every
// command and data text. An unscripted request fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "../ui/UiTestSupport.h"
#include "FiscShared.h"
#include "ui/WaitCursor.h"

namespace rig {

struct Reply {
  int result = 0;  // 0, or -1 for a failed request
  std::string answer;
  std::array<unsigned char, 6> status{};
};
inline Reply Ok(std::string answer = {}) { return {0, std::move(answer), {}}; }
inline Reply Fail() { return {-1, {}, {}}; }

using Sends = std::vector<std::pair<int, std::string>>;

inline std::deque<Reply> g_replies;
inline Sends g_sent;
inline std::vector<int> g_sentWaitDepth;  // wait cursor depth while each request ran

inline int ScriptedRequest(int command, const char* data, char* answer, unsigned char* status) {
  g_sent.emplace_back(command, data ? data : "");
  g_sentWaitDepth.push_back(ui::WaitCursorDepth());
  if (g_replies.empty()) {
    ADD_FAILURE() << "unscripted request " << command << " \"" << (data ? data : "") << "\"";
    return -1;
  }
  const Reply reply = g_replies.front();
  g_replies.pop_front();
  const size_t n = std::min<size_t>(reply.answer.size(), 255);
  std::memcpy(answer, reply.answer.data(), n);
  answer[n] = '\0';
  std::memcpy(status, reply.status.data(), 6);
  return reply.result;
}

class SettingDialogTest : public uitest::DialogTest {
 protected:
  void SetUp() override {
    uitest::DialogTest::SetUp();
    InitMessageTexts();
    savedRequest_ = g_deviceApi.zel_request;
    savedConnected_ = m_bDllConnected.load();
    g_deviceApi.zel_request = &ScriptedRequest;
    m_bDllConnected = 1;
    g_replies.clear();
    g_sent.clear();
    g_sentWaitDepth.clear();
    g_strResponse.clear();
    g_strStatus.clear();
    g_strLastStatus.clear();
    g_strResultText.clear();
  }
  void TearDown() override {
    EXPECT_TRUE(g_replies.empty()) << "scripted replies left: " << g_replies.size();
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
    g_deviceApi.zel_request = savedRequest_;
    m_bDllConnected = savedConnected_;
    uitest::DialogTest::TearDown();
  }

  static void Script(std::initializer_list<Reply> replies) { g_replies.insert(g_replies.end(), replies); }

  // The boxes shown, as (text, flags).
  std::vector<std::pair<std::string, unsigned>> Boxes() const {
    std::vector<std::pair<std::string, unsigned>> shown;
    for (const auto& b : boxes) shown.emplace_back(b.text, b.flags);
    return shown;
  }

 private:
  zel_request_fn savedRequest_ = nullptr;
  int savedConnected_ = 0;
};

// A framework OK or OK/Cancel box as the technician sees it.
constexpr unsigned kOkBox = ui::MB_OK | ui::MB_ICONEXCLAMATION;
constexpr unsigned kOkCancelBox = ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION;

}  // namespace rig
