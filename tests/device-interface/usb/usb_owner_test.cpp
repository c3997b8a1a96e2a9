// labels: concurrency
// The claim of the USB device by one of the two drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "usb/UsbOwner.h"

// Each row asks UsbOwnerAllows first and then claims, so the question and the claim must agree. A
// claim by the driver that already owns the device succeeds again, and a refused claim leaves the
// owner as it was: WDU stays WDU when LIBUSB asks.
TEST(UsbOwner, TestAndClaim) {
  const struct {
    int before, type;
    bool allowed;
    int after;
  } cases[] = {
      {DRIVER_NONE, DRIVER_WDU, true, DRIVER_WDU},
      {DRIVER_NONE, DRIVER_LIBUSB, true, DRIVER_LIBUSB},
      {DRIVER_WDU, DRIVER_WDU, true, DRIVER_WDU},
      {DRIVER_WDU, DRIVER_LIBUSB, false, DRIVER_WDU},
      {DRIVER_LIBUSB, DRIVER_WDU, false, DRIVER_LIBUSB},
  };
  for (const auto& c : cases) {
    std::atomic<int> owner{c.before};
    EXPECT_EQ(UsbOwnerAllows(owner, c.type), c.allowed) << c.before << " " << c.type;
    EXPECT_EQ(ClaimUsbOwner(owner, c.type), c.allowed) << c.before << " " << c.type;
    EXPECT_EQ(owner.load(), c.after);
  }
}

// Two threads of each driver type meet at the latch and claim together. The first claim settles
// the owner and the second thread of that type is let in too, so the winner counts 2 and the loser
// 0.
TEST(UsbOwner, RacingAttachThreadsLeaveOneOwner) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> owner{DRIVER_NONE};
    std::latch start(4);
    std::atomic<int> wins[3] = {0, 0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      const int type = i % 2 ? DRIVER_LIBUSB : DRIVER_WDU;
      threads.emplace_back([&, type] {
        start.arrive_and_wait();
        if (ClaimUsbOwner(owner, type)) ++wins[type];
      });
    }
    for (auto& t : threads) t.join();
    const int winner = owner.load();
    ASSERT_TRUE(winner == DRIVER_WDU || winner == DRIVER_LIBUSB);
    EXPECT_EQ(wins[winner].load(), 2);
    // The subtraction names the other driver because the two driver constants add up to 3.
    EXPECT_EQ(wins[3 - winner].load(), 0);
  }
}
