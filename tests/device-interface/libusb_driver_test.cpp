// The libusb driver against the fiscal device on an emulated USB bus (umockdev answers
// libusb's usbdevfs ioctls in process): open and claim, requests over the bulk
// endpoints, reset, removal, and the transfer rules as they reach the device.
// labels: slow concurrency
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DllApp.h"
#include "SimFrame.h"
#include "UsbDeviceInfo.h"
#include "UsbFiscalEmulator.h"
#include "cLIBUSBDriver.h"
#include "cZELProtocol.h"
#include "platform/DebugOutput.h"

using namespace std::chrono_literals;

namespace {

// libusb and libudev see the emulated bus only with umockdev's preload library in place,
// so the test starts itself again with it before main.
__attribute__((constructor)) void StartWithUmockdevPreload(int, char** argv, char**) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
  std::string value = "libumockdev-preload.so.0";
  if (preload != nullptr && preload[0] != '\0') value += std::string(":") + preload;
  setenv("LD_PRELOAD", value.c_str(), 1);
  // The sanitizer runtime would refuse to start behind another preloaded library.
  std::string asan = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && options[0] != '\0') {
    asan = std::string(options) + ":" + asan;
  }
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
  execv("/proc/self/exe", argv);
}

bool Preloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class LogLines {
 public:
  LogLines() {
    platform::SetDebugOutputHook([this](std::string_view text) {
      std::lock_guard guard(mutex_);
      lines_.emplace_back(text);
    });
  }
  ~LogLines() { platform::SetDebugOutputHook(nullptr); }
  size_t Count(std::string_view text) const {
    std::lock_guard guard(mutex_);
    size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> All() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Answers every request with its own data as the answer text.
std::string EchoReply(const std::string& frame) {
  const auto request = peers::SimFrame::ReadRequest(frame);
  if (!request) return std::string(1, peers::SimFrame::kNak);
  return peers::SimFrame::Reply(request->seq, request->cmd, request->data, peers::kSimDefaultStatus);
}

class LibusbDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Preloaded()) << "the test did not start with umockdev's preload library";
    g_serialEnabled = true;
    g_netEnabled = false;
    theApp.UsbOwner = 0;
    emulator_ = std::make_unique<UsbFiscalEmulator>();
    ASSERT_TRUE(emulator_->Ready());
    emulator_->SetResponder(EchoReply);
    // umockdev's own worker threads live with the testbed; the driver's must not outlive it.
    threadsBefore_ = ThreadCount();
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : log_.All()) std::fprintf(stderr, "log: %s\n", line.c_str());
    }
    driver_.reset();
    // libusb's and the protocol's threads are all joined by now.
    EXPECT_EQ(ThreadCount(), threadsBefore_);
    emulator_.reset();
  }

  cLIBUSBDriver& OpenDriver() {
    driver_ = std::make_unique<cLIBUSBDriver>(nullptr);
    EXPECT_TRUE(driver_->IsInitialized());
    EXPECT_TRUE(driver_->Open("", 115200));
    return *driver_;
  }

  int Request(uint16_t cmd, const std::string& data) {
    std::memset(&answer_, 0xEE, sizeof answer_);
    return driver_->GetProtocol()->Request(cmd, data.c_str(), &answer_, 0);
  }
  std::string AnswerText() const {
    return std::string(reinterpret_cast<const char*>(answer_.text),
                       strnlen(reinterpret_cast<const char*>(answer_.text), sizeof answer_.text));
  }

  LogLines log_;
  std::unique_ptr<UsbFiscalEmulator> emulator_;
  std::unique_ptr<cLIBUSBDriver> driver_;
  DeviceAnswer answer_{};
  int threadsBefore_ = 0;
};

TEST_F(LibusbDriverTest, OpensTheDeviceAndRunsARequestOverTheBulkEndpoints) {
  cLIBUSBDriver& driver = OpenDriver();
  EXPECT_TRUE(driver.IsDeviceOpen());
  EXPECT_EQ(theApp.UsbOwner.load(), 2);
  EXPECT_EQ(log_.Count("Wusb initial attach"), 1u);
  EXPECT_EQ(log_.Count("Opened device 0483 : 5740"), 1u);
  EXPECT_EQ(log_.Count("Interface used 1"), 1u);
  EXPECT_EQ(log_.Count("in-packet size 64 out-packet size 60"), 1u);
  EXPECT_EQ(emulator_->claims.load(), 1);

  ASSERT_EQ(Request(0x30, "hello"), 0);
  EXPECT_EQ(AnswerText(), "hello");
  const auto frames = emulator_->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(peers::SimFrame::ReadRequest(frames[0])->seq, 0x20);
  EXPECT_EQ(driver.LastWriteError(), 0);
}

}  // namespace
