// The TCP link closed while two threads connect it to a peer that never answers, one
// connecting and one waiting for its turn: zel_dispose and zel_net_close return at once and
// both connects fail at once, instead of the second connecting for its full 5 s behind them.
// labels: concurrency
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "../../support/Loopback.h"
#include "../../support/TestSupport.h"
#include "../protocol/FakeComDriver.h"
#include "core/DllApp.h"
#include "core/LibraryOperations.h"
#include "protocol/TransportSwitches.h"
#include "protocol/cZELProtocol.h"
#include "tcp/CClientSock.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Far above what the ending takes, far below the 5 s of a connect.
constexpr long kAtOnceMs = 1000;

std::shared_ptr<CClientSock> LibraryClient() {
  const std::shared_ptr<iCOMDriver> driver = theApp.GetDriver(DRIVER_LIBUSB);
  cZELProtocol* const protocol = driver ? driver->GetProtocol() : nullptr;
  return protocol != nullptr ? protocol->GetClient() : nullptr;
}

class ClosingConnects : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = theApp.GetFactories();
    DriverFactories fakes;
    fakes.createWinusbDriver = [this](DevNotificationManager*) {
      auto driver = std::make_unique<FakeComDriver>();
      driver->netLink.connecting = [this] {
        if (const auto hook = std::exchange(atConnect_, nullptr)) hook();
      };
      return driver;
    };
    theApp.SetFactories(fakes);
  }
  void TearDown() override {
    zel::Dispose();
    theApp.SetFactories(saved_);
    theApp.useNet = false;
    g_netEnabled = false;
    theApp.SetNetAddress("", "");
  }

  // Runs once, on the connecting thread, where a connect has read its target and made its
  // client and its socket is about to connect.
  std::function<void()> atConnect_;

 private:
  DriverFactories saved_;
};

TEST_F(ClosingConnects, DisposeAndNetCloseEndBothAtOnce) {
  test_support::FullBacklog silent;
  ASSERT_EQ(silent.held.size(), 1u);
  const std::string port = silent.listener.port;
  struct Row {
    const char* name;
    void (*end)();
  };
  for (const Row& row : {Row{"zel_dispose", zel::Dispose}, Row{"zel_net_close", zel::NetClose}}) {
    SCOPED_TRACE(row.name);
    std::atomic<pid_t> tids[2] = {0, 0};
    std::atomic<int> connected[2] = {-1, -1};
    Clock::time_point ended[2];
    auto connect = [&](int i) {
      tids[i] = gettid();
      connected[i] = zel::NetConnect("127.0.0.1", static_cast<uint32_t>(std::stoi(port)));
      ended[i] = Clock::now();
    };
    // The second begins once the first waits in its connect, and then waits for its turn
    // on the same client.
    test_support::JoiningThread first([&] { connect(0); }, row.end);
    ASSERT_TRUE(test_support::WaitFor(
        [&] { return tids[0] != 0 && test_support::SleepsInPoll(tids[0]); }, 5000ms));
    const std::shared_ptr<CClientSock> client = LibraryClient();
    ASSERT_NE(client, nullptr);
    test_support::JoiningThread second([&] { connect(1); }, row.end);
    ASSERT_TRUE(test_support::WaitFor(
        [&] { return tids[1] != 0 && test_support::SleepsOnFutexIn(tids[1], *client); }, 5000ms));

    const auto start = Clock::now();
    row.end();
    const long callMs = test_support::ElapsedMs(start);
    first.join();
    second.join();
    long connectMs[2];
    for (int i = 0; i < 2; ++i)
      connectMs[i] = std::chrono::duration_cast<std::chrono::milliseconds>(ended[i] - start).count();
    std::printf("%s returned in %ld ms; the connects failed %ld and %ld ms after it began\n", row.name,
                callMs, connectMs[0], connectMs[1]);
    EXPECT_LT(callMs, kAtOnceMs);
    for (int i = 0; i < 2; ++i) {
      EXPECT_LT(connectMs[i], kAtOnceMs) << i;
      EXPECT_EQ(connected[i], 0) << i;
    }
    zel::Dispose();
  }
}

// A close that comes as a connect starts, its target read and its client made but its
// socket not yet connecting, ends it at once: one begun by zel_net_connect, and one that a
// request begins itself. The next connect goes through.
TEST_F(ClosingConnects, ACloseAsTheConnectStartsEndsIt) {
  test_support::FullBacklog silent;
  ASSERT_EQ(silent.held.size(), 1u);
  const std::string port = silent.listener.port;
  struct Row {
    const char* name;
    void (*close)();
    bool byRequest;
  };
  const Row rows[] = {{"zel_net_close, zel_net_connect", zel::NetClose, false},
                      {"zel_dispose, zel_net_connect", zel::Dispose, false},
                      {"zel_dispose, a request", zel::Dispose, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int held = 0;
    atConnect_ = [&] {
      ++held;
      row.close();
    };
    const auto start = Clock::now();
    bool connected;
    if (row.byRequest) {
      theApp.useNet = true;
      theApp.SetNetAddress("127.0.0.1", port);
      char answer[256];
      uint8_t status[6];
      connected = zel::RequestSequence(0x30, "", answer, status, 0) == 0;
    } else {
      connected = zel::NetConnect("127.0.0.1", static_cast<uint32_t>(std::stoi(port)));
    }
    const long ms = test_support::ElapsedMs(start);
    std::printf("%s: ended %ld ms after it began\n", row.name, ms);
    EXPECT_EQ(held, 1);
    EXPECT_FALSE(connected);
    EXPECT_LT(ms, kAtOnceMs);

    test_support::Listener live;
    EXPECT_TRUE(zel::NetConnect("127.0.0.1", static_cast<uint32_t>(std::stoi(live.port))));
    int peer = live.Accept();
    EXPECT_GE(peer, 0);
    platform::CloseSocket(peer);
    zel::Dispose();
  }
}

// A zel_net_close after a connect began, but before the connect stored its address, stands:
// the connect fails, and the requests after it do not connect the link by themselves.
TEST_F(ClosingConnects, ACloseBeforeTheAddressIsStoredKeepsTheLinkClosed) {
  test_support::Listener device;
  const uint64_t begun = theApp.LinkCloses();
  zel::NetClose();
  EXPECT_FALSE(zel::ConnectTo("127.0.0.1", static_cast<uint16_t>(std::stoi(device.port)), false, begun));
  EXPECT_TRUE(theApp.IsNetClosed());
  char answer[256];
  uint8_t status[6];
  EXPECT_EQ(zel::RequestSequence(0x30, "", answer, status, 0), -1);
  EXPECT_LT(device.Accept(0ms), 0);
}

}  // namespace
