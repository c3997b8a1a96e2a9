// Requests over a USB device played by the fake driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DllApp.h"
#include "../../support/EchoReply.h"
#include "../../support/TestSupport.h"
#include "FakeComDriver.h"
#include "SimFrame.h"
#include "protocol/cZELProtocol.h"

using Clock = std::chrono::steady_clock;

class ProtocolUsb : public testing::Test {
 protected:
  void SetUp() override {
    g_serialEnabled = false;
    g_netEnabled = false;
    driver.responder = [this](const std::string& written) -> std::string {
      {
        std::lock_guard guard(mutex);
        writeTimes.push_back(Clock::now());
      }
      if (silent) return {};
      return test_support::EchoReply(written);
    };
    driver.attached = true;
    ASSERT_TRUE(driver.Open("", 115200));
  }
  void TearDown() override { driver.Dispose(); }

  int Request(const char* data) {
    return driver.GetProtocol()->Request(44, data, &answer, 0);
  }

  FakeComDriver driver;
  DeviceAnswer answer{};
  std::mutex mutex;
  std::vector<Clock::time_point> writeTimes;
  std::atomic<bool> silent{false};
};

TEST_F(ProtocolUsb, ReadsAskForWholePacketsAndRequestsAreSpaced) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Request("usb"), 0) << i;
    EXPECT_STREQ(reinterpret_cast<const char*>(answer.text), "usb");
  }
  for (const int32_t length : driver.ReadLengths()) {
    ASSERT_GT(length, 0);
    ASSERT_EQ(length % 64, 0) << length;
  }
  std::lock_guard guard(mutex);
  ASSERT_EQ(writeTimes.size(), 5u);
  for (size_t i = 1; i < writeTimes.size(); ++i)
    EXPECT_GE(writeTimes[i] - writeTimes[i - 1], std::chrono::milliseconds(10)) << i;
}

TEST_F(ProtocolUsb, DeviceRemovedDuringTheWaitFailsWhenNoResetHelps) {
  silent = true;
  driver.usbResetResult = false;
  std::thread remover([this] {
    // Gone once the request is out, however late this thread runs.
    test_support::WaitFor([this] {
      std::lock_guard guard(mutex);
      return !writeTimes.empty();
    });
    driver.CloseDevice();
  });
  const auto start = Clock::now();
  EXPECT_EQ(Request("gone"), -1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  remover.join();
  EXPECT_EQ(driver.resets.load(), 1);
}

// A raw access (usb_read, usb_write) that lands after a disposal or a close told the
// request to stop waiting, and before the request waits: the request still ends at once,
// not after the 5.25 s reply wait.
TEST_F(ProtocolUsb, ARawAccessLeavesTheStopAndTheCloseForTheWaitingRequest) {
  const struct {
    const char* name;
    std::function<void(FakeComDriver&)> end;
  } cases[] = {
      {"disposed", [](FakeComDriver& device) { device.GetProtocol()->Retire(); }},
      {"closed",
       [](FakeComDriver& device) {
         device.usbResetResult = false;
         device.CloseDevice();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComDriver device;
    std::promise<void> writing, release;
    std::shared_future<void> released = release.get_future().share();
    // The frame goes out while the test holds the write; the request waits after it.
    device.responder = [&writing, released](const std::string&) {
      writing.set_value();
      released.wait();
      return std::string();
    };
    device.attached = true;
    ASSERT_TRUE(device.Open("", 115200));
    cZELProtocol& protocol = *device.GetProtocol();
    std::atomic<int> result{-2};
    Clock::time_point ended;
    test_support::JoiningThread requester([&] {
      DeviceAnswer block{};
      result = protocol.Request(44, "x", &block, 0);
      ended = Clock::now();
    }, [&] { release.set_value(); });
    ASSERT_EQ(writing.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    c.end(device);
    EXPECT_EQ(protocol.RunPaused([] { return 0; }), 0);
    const auto start = Clock::now();
    release.set_value();
    requester.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_LT(ended - start, std::chrono::seconds(2));
  }
}
