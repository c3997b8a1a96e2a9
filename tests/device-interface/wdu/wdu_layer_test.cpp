// The WinDriver-like layer on libusb against the fiscal device on an emulated
// USB bus (umockdev answers libusb's usbdevfs ioctls in process): the reports
// of a present device, bulk transfers, a port cycle, and the end of its thread.
// labels: concurrency
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/EchoReply.h"
#include "SimFrame.h"
#include "../usb/UmockdevPreload.h"
#include "../usb/UsbFiscalEmulator.h"
#include "WduApi.h"

using test_support::EchoReply;
using namespace std::chrono_literals;

namespace {

using umockdev_test::NewThreads;
using umockdev_test::Preloaded;
using umockdev_test::Threads;

// What the layer reported, and what the test answers to an attach.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<WDU_DEVICE_HANDLE> attached;
  std::vector<WDU_DEVICE_HANDLE> detached;
  std::vector<WDU_DEVICE> infos;
  bool take = true;

  static bool OnAttach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info, void* user) {
    auto& self = *static_cast<Reports*>(user);
    std::lock_guard guard(self.mutex);
    self.attached.push_back(device);
    self.infos.push_back(*info);
    self.changed.notify_all();
    return self.take;
  }
  static void OnDetach(WDU_DEVICE_HANDLE device, void* user) {
    auto& self = *static_cast<Reports*>(user);
    std::lock_guard guard(self.mutex);
    self.detached.push_back(device);
    self.changed.notify_all();
  }
  bool WaitForAttaches(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return attached.size() >= n; });
  }
};

class WduLayer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Preloaded()) << "the test did not start with umockdev's preload library";
    emulator = std::make_unique<UsbFiscalEmulator>();
    ASSERT_TRUE(emulator->Ready());
    emulator->SetResponder(EchoReply);
    threadsBefore = Threads();
    tables[0].wVendorId = 0x0483;
    tables[0].wProductId = 0x5740;
    tables[1] = tables[0];
    tables[1].wProductId = 0x5741;
    events.pfDeviceAttach = &Reports::OnAttach;
    events.pfDeviceDetach = &Reports::OnDetach;
    events.pUserData = &reports;
  }
  void TearDown() override {
    if (handle != nullptr) WDU_Uninit(handle);
    EXPECT_EQ(NewThreads(threadsBefore), std::vector<std::string>{});
    emulator.reset();
  }

  std::unique_ptr<UsbFiscalEmulator> emulator;
  std::map<std::string, std::string> threadsBefore;
  WDU_MATCH_TABLE tables[2];
  WDU_EVENT_TABLE events;
  Reports reports;
  WDU_DRIVER_HANDLE handle = nullptr;
};

}  // namespace

TEST_F(WduLayer, ReportsThePresentDeviceBeforeInitReturns) {
  ASSERT_EQ(WDU_Init(&handle, tables, 2, &events, WDU_INIT_DEFAULT), WDU_STATUS_SUCCESS);
  ASSERT_NE(handle, nullptr);
  std::lock_guard guard(reports.mutex);
  ASSERT_EQ(reports.attached.size(), 1u);
  const WDU_DEVICE& info = reports.infos[0];
  EXPECT_EQ(info.Descriptor.idVendor, 0x0483);
  EXPECT_EQ(info.Descriptor.idProduct, 0x5740);
  ASSERT_EQ(info.Configurations.size(), 1u);
  ASSERT_EQ(info.Configurations[0].Interfaces.size(), 2u);
  const WDU_ALTERNATE_SETTING& data = info.Configurations[0].Interfaces[1].AlternateSettings.at(0);
  EXPECT_EQ(data.Descriptor.bInterfaceNumber, 1);
  ASSERT_EQ(data.Endpoints.size(), 2u);
  EXPECT_EQ(data.Endpoints[0].bEndpointAddress, 0x01);
  EXPECT_EQ(data.Endpoints[0].wMaxPacketSize, 64);
  EXPECT_EQ(data.Endpoints[1].bEndpointAddress, 0x81);
  uint32_t address = 0;
  EXPECT_EQ(WDU_GetDeviceAddr(reports.attached[0], &address), WDU_STATUS_SUCCESS);
  EXPECT_EQ(address, 2u);
}

TEST_F(WduLayer, MovesBulkDataAndTimesOut) {
  ASSERT_EQ(WDU_Init(&handle, tables, 2, &events, WDU_INIT_DEFAULT), WDU_STATUS_SUCCESS);
  ASSERT_TRUE(reports.WaitForAttaches(1));
  const WDU_DEVICE_HANDLE device = reports.attached[0];
  std::string frame = peers::SimFrame::Request(0x21, 44, "layer");
  uint32_t moved = 0;
  ASSERT_EQ(WDU_Transfer(device, 0x01, 0, WDU_TRANSFER_SHORT_OK,
                         reinterpret_cast<uint8_t*>(frame.data()),
                         static_cast<uint32_t>(frame.size()), &moved, nullptr, 1000),
            WDU_STATUS_SUCCESS);
  EXPECT_EQ(moved, frame.size());
  uint8_t in[256] = {};
  ASSERT_EQ(WDU_Transfer(device, 0x81, 1, WDU_TRANSFER_SHORT_OK, in, sizeof in, &moved, nullptr,
                         1000),
            WDU_STATUS_SUCCESS);
  const auto reply = peers::SimFrame::ReadReply(std::string(reinterpret_cast<char*>(in), moved));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "layer");

  // Nothing more to read: the layer's time-out status after the time given.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WDU_Transfer(device, 0x81, 1, WDU_TRANSFER_SHORT_OK, in, sizeof in, &moved, nullptr,
                         100),
            WDU_STATUS_TIME_OUT);
  EXPECT_EQ(moved, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);

  // Refused shapes: a setup packet, a read flag that contradicts the pipe.
  const uint8_t setup[8] = {};
  EXPECT_EQ(WDU_Transfer(device, 0x81, 1, 0, in, 1, &moved, setup, 100),
            WDU_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WDU_Transfer(device, 0x81, 0, 0, in, 1, &moved, nullptr, 100),
            WDU_STATUS_INVALID_PARAMETER);
}

TEST_F(WduLayer, RefusedAndReleasedHandlesAreDead) {
  reports.take = false;
  ASSERT_EQ(WDU_Init(&handle, tables, 2, &events, WDU_INIT_DEFAULT), WDU_STATUS_SUCCESS);
  ASSERT_TRUE(reports.WaitForAttaches(1));
  uint32_t address = 0;
  EXPECT_EQ(WDU_GetDeviceAddr(reports.attached[0], &address), WDU_STATUS_NO_DEVICE);
  // A refused device is not offered again while it stays: a device that comes later
  // is offered after the list was looked at again, and the first is not.
  ASSERT_TRUE(emulator->PlugSecond(9, 0x5741));
  ASSERT_TRUE(reports.WaitForAttaches(2));
  WDU_Uninit(handle);
  handle = nullptr;
  {
    std::lock_guard guard(reports.mutex);
    ASSERT_EQ(reports.infos.size(), 2u);
    EXPECT_EQ(reports.infos[1].Descriptor.idProduct, 0x5741);
  }

  reports.take = true;
  ASSERT_EQ(WDU_Init(&handle, tables, 2, &events, WDU_INIT_DEFAULT), WDU_STATUS_SUCCESS);
  ASSERT_TRUE(reports.WaitForAttaches(4));  // both again, taken
  WDU_DEVICE_HANDLE taken = nullptr;
  {
    std::lock_guard guard(reports.mutex);
    taken = reports.infos[2].Descriptor.idProduct == 0x5740 ? reports.attached[2] : reports.attached[3];
    EXPECT_NE(taken, reports.attached[0]);
  }
  EXPECT_EQ(WDU_GetDeviceAddr(taken, &address), WDU_STATUS_SUCCESS);
  EXPECT_EQ(address, 2u);
  WDU_Uninit(handle);
  handle = nullptr;
  // Released without a report.
  EXPECT_EQ(WDU_GetDeviceAddr(taken, &address), WDU_STATUS_NO_DEVICE);
  EXPECT_TRUE(reports.detached.empty());
}

TEST_F(WduLayer, PortCycleReportsTheDeviceGoneAndBack) {
  ASSERT_EQ(WDU_Init(&handle, tables, 2, &events, WDU_INIT_DEFAULT), WDU_STATUS_SUCCESS);
  ASSERT_TRUE(reports.WaitForAttaches(1));
  const WDU_DEVICE_HANDLE first = reports.attached[0];
  EXPECT_EQ(WDU_ResetDevice(first, WDU_RESET_HARD), WDU_STATUS_SUCCESS);
  EXPECT_EQ(WDU_ResetDevice(first, WDU_RESET_PORT_CYCLE), WDU_STATUS_SUCCESS);
  ASSERT_TRUE(reports.WaitForAttaches(2));
  std::lock_guard guard(reports.mutex);
  EXPECT_EQ(reports.detached, std::vector<WDU_DEVICE_HANDLE>{first});
  EXPECT_NE(reports.attached[1], first);
  EXPECT_EQ(emulator->resets.load(), 2);

  // A reset the device refuses is reported as a failure, and nothing moves.
  emulator->SetResetErrno(EIO);
  EXPECT_EQ(WDU_ResetDevice(reports.attached[1], WDU_RESET_HARD), WDU_STATUS_FAILED);
  EXPECT_EQ(WDU_ResetDevice(first, WDU_RESET_HARD), WDU_STATUS_NO_DEVICE);
}

// A handle's end (WDU_Uninit, or a port cycle) ends a read on it at once, long before its
// own time-out: one in flight is cancelled, and one just about to be submitted is refused.
struct HandleEnd {
  const char* name;
  bool cycle;         // else WDU_Uninit
  bool beforeSubmit;  // else while in flight
};

class WduLayerHandleEnd : public WduLayer, public testing::WithParamInterface<HandleEnd> {};

TEST_P(WduLayerHandleEnd, EndsTheTransferOnIt) {
  ASSERT_EQ(WDU_Init(&handle, tables, 2, &events, WDU_INIT_DEFAULT), WDU_STATUS_SUCCESS);
  ASSERT_TRUE(reports.WaitForAttaches(1));
  const WDU_DEVICE_HANDLE device = reports.attached[0];
  const auto endTheHandle = [&] {
    if (!GetParam().cycle) {
      WDU_Uninit(handle);
      handle = nullptr;
      return;
    }
    EXPECT_EQ(WDU_ResetDevice(device, WDU_RESET_PORT_CYCLE), WDU_STATUS_SUCCESS);
    // The layer's thread ends the handle once it has looked at the bus again.
    uint32_t address = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (WDU_GetDeviceAddr(device, &address) != WDU_STATUS_NO_DEVICE && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
  };
  const std::function<void()> hook = endTheHandle;
  if (GetParam().beforeSubmit) WduSetTransferHook(&hook);

  uint32_t status = 0;
  std::chrono::steady_clock::duration took{};
  std::thread reading([&] {
    uint8_t in[64];
    uint32_t moved = 0;
    const auto start = std::chrono::steady_clock::now();
    status = WDU_Transfer(device, 0x81, 1, WDU_TRANSFER_SHORT_OK, in, sizeof in, &moved, nullptr, 5000);
    took = std::chrono::steady_clock::now() - start;
  });
  if (!GetParam().beforeSubmit) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (emulator->BulkInFlight(true, 64) == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(emulator->BulkInFlight(true, 64), 1u);
    endTheHandle();
  }
  reading.join();
  WduSetTransferHook(nullptr);
  EXPECT_EQ(status, WDU_STATUS_NO_DEVICE);
  // Far below the read's own 5 s, however busy the machine.
  EXPECT_LT(took, 2s);
  EXPECT_EQ(emulator->BulkInFlight(true, 64), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, WduLayerHandleEnd,
                         testing::Values(HandleEnd{"uninitInFlight", false, false},
                                         HandleEnd{"uninitBeforeSubmit", false, true},
                                         HandleEnd{"portCycleInFlight", true, false},
                                         HandleEnd{"portCycleBeforeSubmit", true, true}),
                         [](const testing::TestParamInfo<HandleEnd>& p) { return std::string(p.param.name); });
