// labels: concurrency
// Threads of the protocol object: all joined at teardown, and replies that
// race with the requester copying the answer out.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ProtocolRig.h"

using peers::SimResponse;

using test_support::LibraryThreadCount;

TEST(ProtocolThreads, EveryThreadIsJoinedAtTeardown) {
  peers::FiscalDeviceSimulator sim;
  ASSERT_TRUE(sim.StartPty());
  ASSERT_TRUE(sim.StartTcp());
  theApp.SetNetAddress("127.0.0.1", std::to_string(sim.TcpPort()));
  const int before = LibraryThreadCount();
  for (int round = 0; round < 3; ++round) {
    auto driver = std::make_unique<FakeComDriver>();
    driver->usbEnabled = false;
    g_serialEnabled = true;
    g_netEnabled = true;
    ASSERT_TRUE(driver->Open(sim.PortName().c_str(), 115200));
    ASSERT_TRUE(driver->GetProtocol()->ConnectNet());
    // receive thread, serial reader, TCP receive thread
    EXPECT_EQ(LibraryThreadCount(), before + 3);
    DeviceAnswer answer{};
    ASSERT_EQ(driver->GetProtocol()->Request(44, "x", &answer, 0), 0);
    // A restart reuses the object without a second receive thread.
    ASSERT_TRUE(driver->Open(sim.PortName().c_str(), 115200));
    EXPECT_EQ(LibraryThreadCount(), before + 3);
    driver.reset();
    EXPECT_EQ(LibraryThreadCount(), before);
  }
  sim.Stop();
}

TEST(ProtocolThreads, DuplicateRepliesRaceWithTheCopyAndExBufferReaders) {
  ProtocolRig rig(Transport::Tcp);
  // Every reply comes twice, with printable bytes between frames for a reader
  // on another thread.
  rig.sim.SetDefault(SimResponse().Reply().Bytes("ex").Reply());
  std::atomic<bool> done{false};
  std::atomic<int> exBytes{0};
  test_support::JoiningThread reader(
      [&] {
        uint8_t buffer[64];
        while (!done) {
          exBytes += rig.Protocol().ExBufferRead(buffer, sizeof buffer);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      },
      [&] { done = true; });
  for (int i = 0; i < 200; ++i) {
    const std::string data = "request " + std::to_string(i);
    ASSERT_EQ(rig.Request(44, data), 0) << i;
    ASSERT_EQ(rig.AnswerText(), data) << i;
  }
  done = true;
  reader.join();
  EXPECT_GT(exBytes.load(), 0);
}
