// labels: concurrency
#include "platform/DebugOutput.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends stderr into a pipe for the life of the object and collects what arrives.
class StderrCapture {
 public:
  StderrCapture() {
    EXPECT_EQ(::pipe(fds_), 0);
    // The duplicate keeps the original stderr open while descriptor 2 points at the pipe; Finish
    // puts it back from here.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
    ::close(fds_[1]);
    // Drains the pipe while the test is still writing, since a full pipe would block the writers.
    // The read returns 0 only when no write end is open: the constructor closes its own, and
    // Finish replaces the last one, descriptor 2, before it joins.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::read(fds_[0], buffer, sizeof buffer);
        if (got > 0) {
          text_.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          return;
        }
      }
    });
  }
  // Restores stderr and returns everything written meanwhile.
  std::string Finish() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    reader_.join();
    ::close(fds_[0]);
    // Read without a lock, which is sound only after the join, as the reader thread appends to it.
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  // Joined only by Finish, so each capture needs exactly one call to it: destroying a thread that
  // is still joinable ends the program.
  std::thread reader_;
  std::string text_;
};

class DebugOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ZEL_DEBUG_OUTPUT", "1", 1); }
  void TearDown() override {
    ::unsetenv("ZEL_DEBUG_OUTPUT");
    // A hook may refer to locals of the test that set it, such as seen, so it must not outlive
    // that test.
    platform::SetDebugOutputHook(nullptr);
  }
};

}  // namespace

TEST_F(DebugOutputTest, StderrGetsEachMessageWithOneLineFeedAtTheEnd) {
  StderrCapture capture;
  platform::DebugOutput("no line feed");
  platform::DebugOutput("has one\n");
  platform::DebugOutput("");
  platform::DebugOutput("\n\nleading");
  // The empty message adds nothing: of the three line feeds after "has one", the first is its own
  // and the other two start the last message.
  EXPECT_EQ(capture.Finish(), "no line feed\nhas one\n\n\nleading\n");
}

TEST_F(DebugOutputTest, HookSeesTheExactTextInsteadOfTheSinks) {
  std::vector<std::string> seen;
  platform::SetDebugOutputHook([&](std::string_view text) { seen.emplace_back(text); });
  StderrCapture capture;
  platform::DebugOutput("a");
  platform::DebugOutput("b\n");
  // Nothing reached the pipe while the hook was set, and the hook got "a" without an added line
  // feed.
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b\n"}));

  platform::SetDebugOutputHook(nullptr);
  StderrCapture again;
  platform::DebugOutput("c");
  EXPECT_EQ(again.Finish(), "c\n");
}

TEST_F(DebugOutputTest, LinesOfConcurrentWritersNeverMix) {
  constexpr int kThreads = 6, kLines = 200;
  StderrCapture capture;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Longer than a pipe's atomic write, so that split writes would show.
      const std::string line = "writer " + std::to_string(t) + " " + std::string(20000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) platform::DebugOutput(line);
    });
  }
  // All writers must be done before Finish restores stderr, or later lines would miss the pipe.
  for (auto& writer : writers) writer.join();
  std::istringstream lines(capture.Finish());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_GE(line.size(), 9u);
    // The prefix "writer " fills indexes 0 to 6, so the digit is at 7; this holds for up to ten
    // writers. The whole line is then rebuilt from that digit, so a piece of another writer's text
    // fails the comparison.
    const int t = line[7] - '0';
    ASSERT_EQ(line, "writer " + std::to_string(t) + " " + std::string(20000, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(SystemError, KnownCodesHaveTheSystemsWordsUnknownOnesNone) {
  EXPECT_EQ(platform::SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(platform::SystemErrorText(EACCES), "Permission denied");
  EXPECT_EQ(platform::SystemErrorText(99999), "");
  EXPECT_EQ(platform::SystemErrorText(-1), "");
  errno = EBUSY;
  EXPECT_EQ(platform::LastSystemError(), EBUSY);
}
