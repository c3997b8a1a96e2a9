// labels: slow concurrency
// The kernel-mode driver's resets that wait out their limits on the scripted layer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/DllApp.h"
#include "core/DriverFactories.h"
#include "FakeWdu.h"
#include "protocol/cZELProtocol.h"
#include "usb/cZELWDUDriver.h"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The USB owner is a global that outlives each driver, so it is cleared before and after a test; a
// claim left behind could refuse the next attach. The driver is destroyed in TearDown, while the
// scripted layer it calls still exists.
class WduDriverSlow : public testing::Test {
 protected:
  void SetUp() override {
    theApp.UsbOwner = DRIVER_NONE;
    g_serialEnabled = false;
    g_netEnabled = false;
  }
  void TearDown() override {
    driver.reset();
    theApp.UsbOwner = DRIVER_NONE;
  }
  FakeWdu fake;
  std::unique_ptr<cZELWDUDriver> driver;
};

TEST_F(WduDriverSlow, ResetWithoutADeviceGivesUpAfterItsWait) {
  driver = std::make_unique<cZELWDUDriver>(LibraryUsbSettings());
  ASSERT_TRUE(driver->IsInitialized());
  const auto start = Clock::now();
  EXPECT_FALSE(driver->ResetDevice(false));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(3500));
  EXPECT_LT(waited, milliseconds(4500));
  // With no device attached there is nothing to reset, so the time is spent waiting for one to
  // appear.
  EXPECT_TRUE(fake.CallsOf("ResetDevice").empty());
}

TEST_F(WduDriverSlow, PortCycledDeviceThatStaysAwayFailsTheReset) {
  fake.AddPresent(FakeWdu::MakeDevice());
  fake.cycleComesBack = false;
  driver = std::make_unique<cZELWDUDriver>(LibraryUsbSettings());
  ASSERT_TRUE(driver->IsDeviceOpen());
  // Three refused hard resets lead on to a port cycle, which the fourth result accepts. Since the
  // device then stays away, the reset waits for its return in vain and fails.
  fake.ScriptResets({WDU_STATUS_FAILED, WDU_STATUS_FAILED, WDU_STATUS_FAILED, 0});
  const auto start = Clock::now();
  EXPECT_FALSE(driver->ResetDevice(false));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(6000));
  EXPECT_LT(waited, milliseconds(8000));
  EXPECT_FALSE(driver->IsDeviceOpen());
  // The record was let go without waking a request.
  EXPECT_FALSE(driver->GetProtocol()->ClosedSignalled());
}
