// A connect by name while the name server stays silent: zel_net_close and zel_dispose give
// the lookup up, return at once and fail the connect, and names are looked up again while
// the lookups given up still run. Through the library's exports, in a private network
// with a resolver of its own.
// labels: concurrency

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "../../support/Loopback.h"
#include "../../support/TestSupport.h"
#include "../discovery/PrivateNetwork.h"
#include "LibraryExports.h"

namespace {

using namespace std::chrono_literals;
using library_exports::Bind;
using Clock = std::chrono::steady_clock;

// Far above what giving up takes, and below the resolver's own try of 2 s.
constexpr long kAtOnceMs = 1000;

TEST(NameLookup, NetCloseAndDisposeGiveUpALookupTheNameServerNeverAnswers) {
  const auto scenario = [] {
    private_network::SilentResolver resolver;
    if (!resolver.ok()) _exit(private_network::kNoNamespace);
    Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(0);
    Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(0);
    const auto netConnect = Bind<zel_net_connect_fn>("zel_net_connect");
    struct Row {
      const char* name;
      void (*end)();
    };
    const Row rows[] = {{"zel_net_close", Bind<zel_net_close_fn>("zel_net_close")},
                        {"zel_dispose", Bind<zel_dispose_fn>("zel_dispose")}};
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // A name of the row's own: the lookup given up before may still send a query late.
      const std::string name = std::string(row.name) + ".fiscal-device.test";
      std::atomic<int> connected{-1};
      Clock::time_point ended;
      test_support::JoiningThread connecting(
          [&] {
            connected = netConnect(name.c_str(), 4000);
            ended = Clock::now();
          },
          row.end);
      ASSERT_TRUE(resolver.WaitForQueryFor(name, 5000ms));
      const auto start = Clock::now();
      row.end();
      const long callMs = test_support::ElapsedMs(start);
      connecting.join();
      const long connectMs = std::chrono::duration_cast<std::chrono::milliseconds>(ended - start).count();
      std::printf("%s returned in %ld ms; the connect failed %ld ms after it began\n", row.name, callMs,
                  connectMs);
      EXPECT_LT(callMs, kAtOnceMs);
      EXPECT_LT(connectMs, kAtOnceMs);
      EXPECT_EQ(connected, 0);
    }
    // With the lookups given up still running, a name is looked up again.
    test_support::Listener device;
    EXPECT_EQ(netConnect("localhost", static_cast<uint32_t>(std::stoi(device.port))), 1);
    int peer = device.Accept();
    EXPECT_GE(peer, 0);
    Bind<zel_dispose_fn>("zel_dispose")();
    platform::CloseSocket(peer);
  };
  RUN_IN_PRIVATE_NETWORK(scenario);
}

}  // namespace
