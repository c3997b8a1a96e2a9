#pragma once
// Setting dialogs against a fake library: zel_request records each command and
// data text and answers from a responder (answer text, status bytes, result).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../ui/UiTestSupport.h"
#include "FiscShared.h"
#include "ui/Application.h"
#include "ui/WaitCursor.h"

namespace fakedevice {

struct Reply {
  int result = 0;        // 0, or -1 for a failed request
  std::string answer;    // code page 1253
  std::array<unsigned char, 6> status{};
};

struct Sent {
  int command = 0;
  std::string data;
  bool operator==(const Sent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << sent.command << " \"" << sent.data << "\"";
}

inline Reply Ok(std::string answer = {}) { return {0, std::move(answer), {}}; }
inline Reply Failed() { return {-1, {}, {}}; }

class DialogTest : public uitest::DialogTest {
 protected:
  using Responder = std::function<Reply(int command, const std::string& data)>;

  void SetUp() override {
    uitest::DialogTest::SetUp();
    InitMessageTexts();
    Current() = this;
    m_savedRequest = g_deviceApi.zel_request;
    g_deviceApi.zel_request = &FakeRequest;
    m_bDllConnected = 1;
    g_strResponse.clear();
  }
  void TearDown() override {
    g_deviceApi.zel_request = m_savedRequest;
    m_bDllConnected = 0;
    Current() = nullptr;
    EXPECT_EQ(ui::WaitCursorDepth(), 0) << "wait cursor left on";
    uitest::DialogTest::TearDown();
  }

  // Commands and data texts sent so far.
  std::vector<Sent> sent;
  Responder respond = [](int, const std::string&) { return Ok(); };
  // Wait-cursor depth seen by each request.
  std::vector<int> cursorDepths;

  static std::string Caption() { return ui::AppTitle(); }

 private:
  static DialogTest*& Current() {
    static DialogTest* current = nullptr;
    return current;
  }
  static int FakeRequest(int command, const char* data, char* answer, unsigned char* status) {
    DialogTest* self = Current();
    self->sent.push_back({command, data});
    self->cursorDepths.push_back(ui::WaitCursorDepth());
    const Reply reply = self->respond(command, data);
    const size_t n = std::min<size_t>(reply.answer.size(), 255);
    std::memcpy(answer, reply.answer.data(), n);
    answer[n] = '\0';
    std::memcpy(status, reply.status.data(), 6);
    return reply.result;
  }

  zel_request_fn m_savedRequest = nullptr;
};

}  // namespace fakedevice
