// labels: slow
#include <gtest/gtest.h>

#include "tcp/CClientSock.h"
#include "ClientSockTestKit.h"

using namespace clientsock_test;

// A peer that never answers the SYN: the connect gives up after 5 s and says so.
TEST(ClientSockSlow, UnansweredConnectIsBoundedByFiveSeconds) {
  LogCapture log;
  FullBacklog full;
  ASSERT_EQ(full.held.size(), 1u);
  const int before = LibraryThreadCount();
  CClientSock client("ZEL r/w");
  auto start = Clock::now();
  EXPECT_FALSE(client.Connect("127.0.0.1", full.listener.port.c_str(), 5000));
  const long took = ElapsedMs(start);
  EXPECT_GE(took, 4950);
  EXPECT_LT(took, 6500);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(log.Has("unable to connect to server 127.0.0.1:" + full.listener.port +
                      " with error " + std::to_string(ETIMEDOUT)));
  EXPECT_EQ(LibraryThreadCount(), before);
}
