// The libusb driver against the fiscal device on an emulated USB bus (umockdev answers
// libusb's usbdevfs ioctls in process): open and claim, requests over the bulk
// endpoints, reset, removal, and the transfer rules as they reach the device.
// labels: slow concurrency
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../support/TestSupport.h"
#include "core/DllApp.h"
#include "core/DriverFactories.h"
#include "FiscalDeviceSimulator.h"
#include "../../support/EchoReply.h"
#include "SimFrame.h"
#include "UmockdevPreload.h"
#include "usb/DevNotificationManager.h"
#include "usb/UsbDeviceInfo.h"
#include "UsbFiscalEmulator.h"
#include "usb/cLIBUSBDriver.h"
#include "protocol/cZELProtocol.h"

using test_support::EchoReply;
using namespace std::chrono_literals;

namespace {

using test_support::JoiningThread;
using test_support::LogCapture;
using test_support::WaitFor;
using umockdev_test::NewThreads;
using umockdev_test::Preloaded;
using umockdev_test::Threads;

// The driver's named steps as a test sees them: which have been reached, and which hold
// the thread that reaches them until the test releases them.
class Steps {
 public:
  void Hold(const std::string& step) {
    std::lock_guard lock(mutex_);
    held_.insert(step);
  }
  void Release(const std::string& step) {
    std::lock_guard lock(mutex_);
    held_.erase(step);
    changed_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  // Called by the driver's step hook, and by the test's threads when they are done.
  void At(std::string_view step) {
    std::unique_lock lock(mutex_);
    reached_.emplace(step);
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_.count(std::string(step)) == 0; });
  }
  // Waits until one of the steps (any) or each of them (!any) has been reached.
  bool Await(std::initializer_list<std::string> steps, bool any = true,
             std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      size_t seen = 0;
      for (const std::string& step : steps) seen += reached_.count(step);
      return any ? seen > 0 : seen == steps.size();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> reached_;
  std::set<std::string> held_;
};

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
    threadsBefore_ = Threads();
  }
  void TearDown() override {
    driver_.reset();
    ptyDevice_.Stop();
    // libusb's and the protocol's threads are all joined by now.
    EXPECT_THAT(NewThreads(threadsBefore_), ::testing::IsEmpty());
    emulator_.reset();
  }

  cLIBUSBDriver& OpenDriver(bool opens = true) {
    driver_ = std::make_unique<cLIBUSBDriver>(nullptr, LibraryUsbSettings());
    EXPECT_TRUE(driver_->IsInitialized());
    EXPECT_EQ(driver_->Open("", 115200), opens);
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

  LogCapture log_;
  // A device on a pseudo-terminal, behind a USB-serial adapter. It stops after the
  // driver has gone, whose serial port would otherwise keep reopening the line's name.
  peers::FiscalDeviceSimulator ptyDevice_;
  std::unique_ptr<UsbFiscalEmulator> emulator_;
  std::unique_ptr<cLIBUSBDriver> driver_;
  DeviceAnswer answer_{};
  std::map<std::string, std::string> threadsBefore_;
};

TEST_F(LibusbDriverTest, OpensTheDeviceAndRunsARequestOverTheBulkEndpoints) {
  cLIBUSBDriver& driver = OpenDriver();
  EXPECT_TRUE(driver.IsDeviceOpen());
  EXPECT_EQ(theApp.UsbOwner.load(), 2);
  EXPECT_EQ(log_.CountContaining("Wusb initial attach"), 1);
  EXPECT_EQ(log_.CountContaining("Opened device 0483 : 5740"), 1);
  EXPECT_EQ(log_.CountContaining("Interface used 1"), 1);
  EXPECT_EQ(log_.CountContaining("in-packet size 64 out-packet size 60"), 1);
  EXPECT_EQ(emulator_->claims.load(), 1);

  ASSERT_EQ(Request(0x30, "hello"), 0);
  EXPECT_EQ(AnswerText(), "hello");
  const auto frames = emulator_->Frames();
  ASSERT_EQ(frames.size(), 1u);
  const uint8_t seq = peers::SimFrame::ReadRequest(frames[0])->seq;
  EXPECT_GE(seq, 0x20);
  EXPECT_LE(seq, 0x80);
  EXPECT_EQ(driver.LastWriteError(), 0);
}


// A device whose data endpoints exist only in an alternate setting: that setting is
// selected before the first transfer, and the frames go over its endpoints.
TEST_F(LibusbDriverTest, SelectsTheAlternateSettingThatCarriesTheEndpoints) {
  const std::vector<uint8_t> device = UsbFiscalEmulator::Descriptors();
  std::vector<uint8_t> descriptors(device.begin(), device.begin() + 18);
  const std::vector<uint8_t> config = {
      0x09, 0x02, 0x39, 0x00, 0x02, 0x01, 0x00, 0xC0, 0x32,  // configuration, 57 bytes
      0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00,  // interface 0, one endpoint
      0x07, 0x05, 0x82, 0x03, 0x08, 0x00, 0x10,              // interrupt IN 0x82
      0x09, 0x04, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,  // interface 1 setting 0: no endpoints
      0x09, 0x04, 0x01, 0x01, 0x02, 0x0A, 0x00, 0x00, 0x00,  // interface 1 setting 1
      0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00,              // bulk OUT 0x02
      0x07, 0x05, 0x83, 0x02, 0x40, 0x00, 0x00};             // bulk IN 0x83
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  emulator_.reset();
  emulator_ = std::make_unique<UsbFiscalEmulator>(descriptors);
  ASSERT_TRUE(emulator_->Ready());
  emulator_->SetResponder(EchoReply);
  threadsBefore_ = Threads();  // the new testbed's own
  OpenDriver();
  EXPECT_EQ(emulator_->SelectedSettings(), (std::vector<std::pair<unsigned, unsigned>>{{1, 1}}));
  ASSERT_EQ(Request(0x30, "alternate"), 0);
  EXPECT_EQ(AnswerText(), "alternate");
}

// The transfer rules as they reach the device: pieces of the OUT packet size, nothing for
// an empty write, and a read time-out that leaves libusb's own code.
TEST_F(LibusbDriverTest, WritesInPiecesOfTheOutPacketSizeAndReadsWithinItsTimeOut) {
  cLIBUSBDriver& driver = OpenDriver();
  emulator_->SetResponder(nullptr);
  driver.GetProtocol()->SetPaused(true);  // the raw access of usb_write and usb_read

  std::vector<uint8_t> data(130);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(driver.Write(data.data(), 130, 100), 130);
  const auto transfers = emulator_->OutTransfers();
  ASSERT_EQ(transfers.size(), 3u);
  EXPECT_EQ(transfers[0].size(), 60u);
  EXPECT_EQ(transfers[1].size(), 60u);
  EXPECT_EQ(transfers[2].size(), 10u);
  EXPECT_EQ(std::string(transfers[0] + transfers[1] + transfers[2]),
            std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  EXPECT_EQ(driver.LastWriteError(), 0);

  EXPECT_EQ(driver.Write(data.data(), 0, 100), 0);
  EXPECT_EQ(emulator_->OutTransfers().size(), 3u);

  uint8_t buffer[64];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.Read(buffer, sizeof buffer, 100), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 1000ms);
  EXPECT_EQ(driver.LastReadError(), -7);

  emulator_->Deliver("\x20\x21\x22");
  EXPECT_EQ(driver.Read(buffer, sizeof buffer, 500), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "\x20\x21\x22");
  EXPECT_EQ(driver.LastReadError(), 0);

  // The longest time-out a caller can give (usb_read clamps to it) waits, not wraps.
  emulator_->Deliver("\x23");
  EXPECT_EQ(driver.Read(buffer, sizeof buffer, std::numeric_limits<int32_t>::max()), 1);
  EXPECT_EQ(buffer[0], 0x23);
}

// Close cancels a read that waits on the device, so that the reader never holds the
// handle that is being closed.
TEST_F(LibusbDriverTest, CloseEndsAReadInFlightAtOnce) {
  cLIBUSBDriver& driver = OpenDriver();
  driver.GetProtocol()->SetPaused(true);
  // The receive thread's last read runs out first, so that the one in flight below is ours.
  ASSERT_TRUE(WaitFor([&] { return emulator_->TransfersInFlight() == 0; }, 2000ms));
  std::atomic<int32_t> got{-2};
  std::chrono::steady_clock::duration took{};
  JoiningThread reader([&] {
    uint8_t buffer[64];
    const auto start = std::chrono::steady_clock::now();
    got = driver.Read(buffer, sizeof buffer, 3000);
    took = std::chrono::steady_clock::now() - start;
  });
  ASSERT_TRUE(WaitFor([&] { return emulator_->TransfersInFlight() == 1; }, 2000ms));
  driver.CloseDevice();
  reader.join();
  EXPECT_EQ(got.load(), 0);
  EXPECT_LT(took, 1500ms);
  EXPECT_GE(emulator_->discards.load(), 1);
  EXPECT_FALSE(driver.IsDeviceOpen());
  // Released, so the kernel's CDC-ACM driver attaches again.
  EXPECT_EQ(emulator_->releases.load(), 1);
  EXPECT_EQ(emulator_->connects.load(), 1);
}

TEST_F(LibusbDriverTest, RemovalClosesTheRecordAndWakesTheWaitingRequest) {
  cLIBUSBDriver& driver = OpenDriver();
  CLibusbDevice& record = driver.Device();
  const std::string path = record.InterfacePath();
  ASSERT_GT(path.size(), 46u);
  const std::string sameDeviceOtherClass = path.substr(0, path.size() - 38) + std::string(kComPortInterfaceClass);

  // Names of other devices, or too short to tell, leave the device open.
  for (const std::string& name : {std::string("usb#vid_0483&pid_5740#1-9#") + std::string(kUsbDeviceInterfaceClass),
                                  std::string("usb#{A5DCBF10-6530-11D2-901F-00C04FB951ED}")}) {
    cLIBUSBDriver::WusbOnRemoval(name.c_str(), UsbDeviceInfo{}, &record);
    EXPECT_TRUE(driver.IsDeviceOpen()) << name;
  }
  EXPECT_TRUE(cLIBUSBDriver::WusbOnQuery(sameDeviceOtherClass.c_str(), &record));

  cZELProtocol& protocol = *driver.GetProtocol();
  protocol.ResetEvents();
  emulator_->Unplug();
  cLIBUSBDriver::WusbOnRemoval(sameDeviceOtherClass.c_str(), UsbDeviceInfo{}, &record);
  EXPECT_FALSE(driver.IsDeviceOpen());
  EXPECT_TRUE(protocol.ClosedSignalled());
  EXPECT_EQ(record.InterfacePath(), "");
  EXPECT_EQ(record.GetHandle(), nullptr);
  EXPECT_NE(record.ObjectName(), "");  // kept from the arrival
  EXPECT_GE(log_.CountContaining("Wusb detach device"), 1);
  EXPECT_EQ(Request(0x30, "gone"), -1);
}

// An arrival whose first open fails (the interface is busy) and whose next one works keeps
// the device's identity, so that its removal is not passed over.
TEST_F(LibusbDriverTest, ArrivalOpeningAtALaterTryKeepsTheIdentityForTheRemoval) {
  cLIBUSBDriver& driver = OpenDriver();
  CLibusbDevice& record = driver.Device();
  emulator_->Unplug();
  cLIBUSBDriver::WusbOnRemoval(record.InterfacePath().c_str(), UsbDeviceInfo{}, &record);
  ASSERT_TRUE(emulator_->Plug(3));
  UsbDeviceInfo info;
  ASSERT_GE(FindUsbDevice(kUsbDeviceInterfaceClass, 0x0483, 0x5740, info), 0);
  emulator_->FailClaims(1);
  ASSERT_TRUE(cLIBUSBDriver::WusbOnArrival(info, &record));
  EXPECT_EQ(log_.CountContaining("libusb_claim_interface failed"), 1);
  EXPECT_EQ(record.InterfacePath(), info.interfacePath);
  emulator_->Unplug();
  cLIBUSBDriver::WusbOnRemoval(info.interfacePath, UsbDeviceInfo{}, &record);
  EXPECT_FALSE(driver.IsDeviceOpen());
}

// A device that stays silent: the request resets it and sends again. libusb resets it
// in place; when the reset fails the driver restarts libusb and opens the device anew.
struct SilentCase {
  const char* name;
  int resetErrno;
  const char* line;
  int lines;
  int opens;
};

class LibusbSilentDeviceTest : public LibusbDriverTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(LibusbSilentDeviceTest, ResetsTheDeviceAndTheRequestSucceeds) {
  cLIBUSBDriver& driver = OpenDriver();
  emulator_->SetResetErrno(GetParam().resetErrno);
  std::atomic<int> requests{0};
  emulator_->SetResponder([&](const std::string& frame) {
    return ++requests == 1 ? std::string() : EchoReply(frame);
  });
  ASSERT_EQ(Request(0x31, "again"), 0);
  EXPECT_EQ(AnswerText(), "again");
  EXPECT_EQ(requests.load(), 2);
  EXPECT_GE(emulator_->resets.load(), 1);
  EXPECT_EQ(log_.CountContaining(GetParam().line), GetParam().lines);
  EXPECT_EQ(log_.CountContaining("Opened device 0483 : 5740"), GetParam().opens);
  EXPECT_EQ(log_.CountContaining("Device Reset 1 done."), 1);
  EXPECT_TRUE(driver.IsDeviceOpen());
}

INSTANTIATE_TEST_SUITE_P(Reset, LibusbSilentDeviceTest,
                         ::testing::Values(SilentCase{"InPlace", 0, "Wusb Reset Device 0483 : 5740", 1, 1},
                                           SilentCase{"Rebuilt", EIO, "libusb_reset_device ", 3, 2}),
                         [](const ::testing::TestParamInfo<SilentCase>& c) { return std::string(c.param.name); });

TEST_F(LibusbDriverTest, FullResetRebuildsLibusbAndOpensTheDeviceAgain) {
  cLIBUSBDriver& driver = OpenDriver();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(driver.ResetDevice(true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
  EXPECT_TRUE(driver.IsInitialized());
  EXPECT_TRUE(driver.IsDeviceOpen());
  EXPECT_EQ(log_.CountContaining("Opened device 0483 : 5740"), 2);
  EXPECT_EQ(log_.CountContaining("Wusb Reset Device"), 0);
  EXPECT_EQ(emulator_->resets.load(), 1);
  ASSERT_EQ(Request(0x30, "after"), 0);
  EXPECT_EQ(AnswerText(), "after");
}

// An arrival still opening the device when a waiting reset sees its identity: the reset
// chooses between reset and rebuild only once that open has ended, and the record keeps
// the identity either way, so that the next removal closes the device. The arrival is
// held at its step, not raced.
class LibusbReplugDuringResetTest : public LibusbDriverTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(LibusbReplugDuringResetTest, ResetChoosesOnlyOnceTheArrivalHasOpenedTheDevice) {
  cLIBUSBDriver& driver = OpenDriver();
  CLibusbDevice& record = driver.Device();
  emulator_->SetResetErrno(GetParam().resetErrno);
  emulator_->Unplug();
  cLIBUSBDriver::WusbOnRemoval(record.InterfacePath().c_str(), UsbDeviceInfo{}, &record);
  ASSERT_FALSE(driver.IsDeviceOpen());
  ASSERT_TRUE(emulator_->Plug(3));
  UsbDeviceInfo info;
  ASSERT_GE(FindUsbDevice(kUsbDeviceInterfaceClass, 0x0483, 0x5740, info), 0);
  ASSERT_EQ(info.usbAddress, 3);

  std::mutex mutex;
  std::condition_variable changed;
  bool arrivalHeld = false, resetWaiting = false, release = false;
  std::atomic<int> openAtChoice{-1};
  record.SetStepHook([&](std::string_view step) {
    std::unique_lock lock(mutex);
    if (step == "arrival identified" && !arrivalHeld) {
      arrivalHeld = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    } else if (step == "reset saw device") {
      resetWaiting = true;
      changed.notify_all();
    } else if (step == "reset choosing" && openAtChoice < 0) {
      openAtChoice = record.GetHandle() != nullptr ? 1 : 0;
    }
  });
  std::atomic<bool> arrived{false}, reset{false};
  std::thread arrival([&] { arrived = cLIBUSBDriver::WusbOnArrival(info, &record); });
  bool held = false;
  {
    std::unique_lock lock(mutex);
    held = changed.wait_for(lock, 5s, [&] { return arrivalHeld; });
  }
  std::thread resetter([&] { reset = driver.ResetDevice(false); });
  bool woke = false;
  {
    // The identity is there, the open is not: the reset wakes here.
    std::unique_lock lock(mutex);
    woke = held && changed.wait_for(lock, 5s, [&] { return resetWaiting; });
    release = true;
    changed.notify_all();
  }
  arrival.join();
  resetter.join();
  ASSERT_TRUE(held && woke);
  record.SetStepHook(nullptr);
  EXPECT_EQ(openAtChoice.load(), 1);
  EXPECT_TRUE(arrived.load());
  EXPECT_TRUE(reset.load());
  EXPECT_EQ(log_.CountContaining(GetParam().line), GetParam().lines);
  ASSERT_TRUE(driver.IsDeviceOpen());
  EXPECT_EQ(record.InterfacePath(), info.interfacePath);
  ASSERT_EQ(Request(0x30, "after"), 0);
  EXPECT_EQ(AnswerText(), "after");

  // The next unplug is noticed, and the device comes back once more.
  emulator_->Unplug();
  cLIBUSBDriver::WusbOnRemoval(info.interfacePath, UsbDeviceInfo{}, &record);
  EXPECT_FALSE(driver.IsDeviceOpen());
  ASSERT_TRUE(emulator_->Plug(4));
  ASSERT_GE(FindUsbDevice(kUsbDeviceInterfaceClass, 0x0483, 0x5740, info), 0);
  EXPECT_TRUE(cLIBUSBDriver::WusbOnArrival(info, &record));
  ASSERT_EQ(Request(0x30, "again"), 0);
  EXPECT_EQ(AnswerText(), "again");
}

INSTANTIATE_TEST_SUITE_P(Replug, LibusbReplugDuringResetTest,
                         ::testing::Values(SilentCase{"ResetInPlace", 0, "Wusb Reset Device 0483 : 5740", 1, 0},
                                           SilentCase{"Rebuilt", EIO, "libusb_reset_device ", 3, 0}),
                         [](const ::testing::TestParamInfo<SilentCase>& c) { return std::string(c.param.name); });

// The device was unplugged and plugged in again at the same port while a reset was
// rebuilding; the rebuild has opened the new one. The removal of the old one, delivered
// only now (it waited behind the rebuild), leaves the new one open; the removal of the
// new one closes it.
TEST_F(LibusbDriverTest, LateRemovalOfTheOldDeviceLeavesTheOneReplugedAtItsPortOpen) {
  cLIBUSBDriver& driver = OpenDriver();
  CLibusbDevice& record = driver.Device();
  const std::string path = record.InterfacePath();
  emulator_->Unplug();
  ASSERT_TRUE(emulator_->Plug(3));
  // The old handle refuses the reset in place: the driver rebuilds and opens the new device.
  ASSERT_TRUE(driver.ResetDevice(false));
  ASSERT_TRUE(record.HoldsDevice(1, 3));
  ASSERT_EQ(record.InterfacePath(), path);

  cZELProtocol& protocol = *driver.GetProtocol();
  protocol.ResetEvents();
  UsbDeviceInfo departed;
  departed.hubNumber = 1;
  departed.usbAddress = 2;
  cLIBUSBDriver::WusbOnRemoval(path.c_str(), departed, &record);
  EXPECT_TRUE(driver.IsDeviceOpen());
  EXPECT_FALSE(protocol.ClosedSignalled());
  ASSERT_EQ(Request(0x30, "still open"), 0);
  EXPECT_EQ(AnswerText(), "still open");

  departed.usbAddress = 3;
  emulator_->Unplug();
  cLIBUSBDriver::WusbOnRemoval(path.c_str(), departed, &record);
  EXPECT_FALSE(driver.IsDeviceOpen());
  EXPECT_TRUE(protocol.ClosedSignalled());
}

// The second subscriber of a watcher: holds the watcher's thread in an arrival until let
// go, so that the events behind it are read late, and counts what reached it.
class WatcherGate {
 public:
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }
  bool AwaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return held_; });
  }
  bool AwaitRemovals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return removals_ >= count; });
  }
  DevEventTable Entry() { return {&WatcherGate::Arrival, &WatcherGate::Removal, nullptr, this}; }

 private:
  static bool Arrival(const UsbDeviceInfo&, void* user) {
    auto& self = *static_cast<WatcherGate*>(user);
    std::unique_lock lock(self.mutex_);
    self.held_ = self.closed_;
    self.changed_.notify_all();
    self.changed_.wait(lock, [&] { return !self.closed_; });
    return true;
  }
  static void Removal(const char*, const UsbDeviceInfo&, void* user) {
    auto& self = *static_cast<WatcherGate*>(user);
    std::lock_guard lock(self.mutex_);
    ++self.removals_;
    self.changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false, held_ = false;
  int removals_ = 0;
};

// The device is unplugged and plugged in again at the same port while the watcher is
// busy, and a reset opens the new one first. The old one's removal, read only then, is
// told apart by the bus and address its event names (sysfs names the new one by then):
// the new device stays open and answers; its own removal closes it.
TEST_F(LibusbDriverTest, RemovalReadAfterAReplugAtTheSamePortLeavesTheNewDeviceOpen) {
  WatcherGate gate;
  const auto stop = [&](DevNotificationManager* watcher) {
    gate.Open();
    delete watcher;
  };
  std::unique_ptr<DevNotificationManager, decltype(stop)> watcher(StartDevNotificationThread(), stop);
  ASSERT_NE(watcher, nullptr);
  driver_ = std::make_unique<cLIBUSBDriver>(watcher.get(), LibraryUsbSettings());
  ASSERT_TRUE(driver_->Open("", 115200));
  CLibusbDevice& record = driver_->Device();
  ASSERT_TRUE(record.HoldsDevice(1, 2));
  watcher->SetEventTable(1, gate.Entry());

  // Another kind of fiscal device arrives and holds the watcher.
  gate.Close();
  ASSERT_TRUE(emulator_->PlugSecond(9, 0x5741));
  ASSERT_TRUE(gate.AwaitHeld());
  emulator_->Unplug();
  ASSERT_TRUE(emulator_->Plug(3));
  // The old handle refuses the reset in place: the driver rebuilds and opens the new device.
  ASSERT_TRUE(driver_->ResetDevice(false));
  ASSERT_TRUE(record.HoldsDevice(1, 3));

  cZELProtocol& protocol = *driver_->GetProtocol();
  protocol.ResetEvents();
  gate.Open();
  ASSERT_TRUE(gate.AwaitRemovals(1));
  EXPECT_TRUE(driver_->IsDeviceOpen());
  EXPECT_FALSE(protocol.ClosedSignalled());
  ASSERT_EQ(Request(0x30, "still open"), 0);
  EXPECT_EQ(AnswerText(), "still open");

  emulator_->Unplug();
  ASSERT_TRUE(gate.AwaitRemovals(2));
  EXPECT_FALSE(driver_->IsDeviceOpen());
  EXPECT_TRUE(protocol.ClosedSignalled());
}

// A second initialisation (Open) holds the driver lock and waits for an arrival that is
// still opening the device; a request's reset meanwhile cannot have the driver lock. It
// gives up rather than go on to rebuild inside the arrival's lock, where it would wait for
// the driver lock while the initialisation waits for it. Each thread is held at the
// driver's own steps until the next one is where the case needs it.
TEST_F(LibusbDriverTest, ResetThatCannotHaveTheDriverLockGivesUpAndNothingHangs) {
  cLIBUSBDriver& driver = OpenDriver();
  CLibusbDevice& record = driver.Device();
  emulator_->SetResetErrno(EIO);  // a reset that went on would rebuild
  driver.CloseDevice();
  UsbDeviceInfo info;
  ASSERT_GE(FindUsbDevice(kUsbDeviceInterfaceClass, 0x0483, 0x5740, info), 0);

  Steps steps;
  steps.Hold("arrival identified");
  steps.Hold("initial attach");
  record.SetStepHook([&](std::string_view step) { steps.At(step); });
  std::atomic<bool> arrived{false}, opened{false}, reset{true};
  const auto stop = [&] { steps.ReleaseAll(); };
  JoiningThread arrival([&] { arrived = cLIBUSBDriver::WusbOnArrival(info, &record); steps.At("arrival done"); }, stop);
  ASSERT_TRUE(steps.Await({"arrival identified"}));
  JoiningThread open([&] { opened = driver.Open("", 115200); steps.At("open done"); }, stop);
  ASSERT_TRUE(steps.Await({"initial attach"}));
  JoiningThread resetter([&] { reset = driver.ResetDevice(false); steps.At("reset done"); }, stop);
  ASSERT_TRUE(steps.Await({"reset done", "reset saw device"}));
  steps.Release("arrival identified");
  ASSERT_TRUE(steps.Await({"reset done", "reset choosing"}));
  steps.Release("initial attach");
  if (!steps.Await({"arrival done", "open done", "reset done"}, false, std::chrono::milliseconds(30000))) {
    std::fprintf(stderr, "the reset, the open and the arrival wait for each other for good\n");
    std::abort();
  }
  arrival.join();
  open.join();
  resetter.join();
  record.SetStepHook(nullptr);
  EXPECT_FALSE(reset.load());
  EXPECT_TRUE(arrived.load());
  EXPECT_TRUE(opened.load());
  ASSERT_TRUE(driver.IsDeviceOpen());
  ASSERT_EQ(Request(0x30, "after"), 0);
  EXPECT_EQ(AnswerText(), "after");
}

TEST_F(LibusbDriverTest, ArrivalIsIgnoredWhileTheKernelModeDriverOwnsUsb) {
  theApp.UsbOwner = 1;
  cLIBUSBDriver& driver = OpenDriver(false);
  EXPECT_FALSE(driver.IsDeviceOpen());
  EXPECT_EQ(emulator_->claims.load(), 0);
  EXPECT_EQ(log_.CountContaining("Wusb attach device"), 0);
  EXPECT_EQ(theApp.UsbOwner.load(), 1);
}

// A USB-serial adapter whose ids the caller configured starts the protocol on its port;
// no USB device is opened, so the attach line says it failed all the same.
TEST_F(LibusbDriverTest, ConfiguredSerialAdapterStartsTheProtocolOnItsPort) {
  ASSERT_TRUE(ptyDevice_.StartPty());
  theApp.SetSerialIds(0x0403, 0x6001);
  cLIBUSBDriver& driver = OpenDriver();
  CLibusbDevice& record = driver.Device();
  cLIBUSBDriver::WusbOnRemoval(record.InterfacePath().c_str(), UsbDeviceInfo{}, &record);  // USB device gone
  ASSERT_FALSE(driver.IsDeviceOpen());

  UsbDeviceInfo adapter;
  adapter.vendorId = 0x0403;
  adapter.productId = 0x6001;
  adapter.isComPort = true;
  std::snprintf(adapter.portName, sizeof adapter.portName, "%s", ptyDevice_.PortName().c_str());
  std::snprintf(adapter.interfacePath, sizeof adapter.interfacePath, "usb#vid_0403&pid_6001#1-3#ttyUSB0#%s",
                std::string(kComPortInterfaceClass).c_str());
  EXPECT_TRUE(cLIBUSBDriver::WusbOnArrival(adapter, &record));
  EXPECT_TRUE(driver.GetProtocol()->HasSerial());
  EXPECT_EQ(log_.CountContaining("Wusb attach device 0403 : 6001 (" + ptyDevice_.PortName() + ")"), 1);
  EXPECT_GE(log_.CountContaining("Wusb attach device failed"), 1);
  EXPECT_EQ(record.InterfacePath(), adapter.interfacePath);

  ASSERT_EQ(Request(0x30, "serial"), 0);
  EXPECT_EQ(AnswerText(), "serial");
  EXPECT_EQ(ptyDevice_.RequestCount(), 1u);

  driver_.reset();
  theApp.SetSerialIds(0xFFFFFFFFu, 0xFFFFFFFFu);
}

// Disposal while a request waits on the silent device, or while the request resets it
// after its first time-out: the request ends at once, the interface is let go of before
// Dispose returns (the next driver may claim it), and the disposed driver neither resets
// nor opens the device again.
class LibusbDisposeTest : public LibusbDriverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LibusbDisposeTest, EndsTheRequestAndLetsGoOfTheInterfaceAtOnce) {
  const bool inReset = GetParam();
  cLIBUSBDriver& driver = OpenDriver();
  CLibusbDevice& record = driver.Device();
  emulator_->SetResponder([](const std::string&) { return std::string(); });
  std::atomic<bool> resetReached{false};
  // Holds the reset at its first step until the disposal has begun.
  record.SetStepHook([&](std::string_view step) {
    if (step != "reset saw device") return;
    resetReached = true;
    WaitFor([&] { return record.Retired(); }, 10s);
  });
  std::atomic<int> result{0};
  std::chrono::steady_clock::time_point ended;
  JoiningThread requester([&] {
    result = Request(0x31, "waits");
    ended = std::chrono::steady_clock::now();
  });
  if (inReset) {
    ASSERT_TRUE(WaitFor([&] { return resetReached.load(); }, 10s));
  } else {
    ASSERT_TRUE(WaitFor([&] { return emulator_->Frames().size() == 1; }, 3s));
  }
  const auto start = std::chrono::steady_clock::now();
  driver.Dispose();
  EXPECT_EQ(emulator_->releases.load(), emulator_->claims.load());
  requester.join();
  std::printf("request ended %lld ms after Dispose began\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - start).count()));
  EXPECT_EQ(result.load(), -1);
  EXPECT_LT(ended - start, 1000ms);
  EXPECT_EQ(emulator_->resets.load(), 0);
  EXPECT_EQ(log_.CountContaining("Opened device 0483 : 5740"), 1);
  EXPECT_EQ(driver.GetProtocol(), nullptr);
  EXPECT_FALSE(driver.ResetDevice(false));
  EXPECT_FALSE(driver.Open("", 115200));
  EXPECT_EQ(emulator_->claims.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Dispose, LibusbDisposeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& c) {
                           return std::string(c.param ? "InTheReset" : "WaitingForTheAnswer");
                         });

}  // namespace
