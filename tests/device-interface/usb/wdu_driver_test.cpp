// labels: concurrency
// The kernel-mode USB driver on the scripted layer: initialisation, attach and
// ownership, requests over the pipes, detach, resets and thread teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../support/TestSupport.h"
#include "core/DllApp.h"
#include "core/DriverFactories.h"
#include "FakeWdu.h"
#include "../../support/EchoReply.h"
#include "SimFrame.h"
#include "WduApi.h"
#include "protocol/cZELProtocol.h"
#include "usb/cZELWDUDriver.h"

using test_support::EchoReply;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

using Log = test_support::LogCapture;

// Members are destroyed in reverse order, so the log and the scripted layer outlast the driver
// that uses them; TearDown drops the driver earlier still, before it clears the global owner. By
// default the device answers a request with its own data.
class WduDriver : public testing::Test {
 protected:
  void SetUp() override {
    theApp.UsbOwner = DRIVER_NONE;
    g_serialEnabled = false;
    g_netEnabled = false;
    fake.responder = EchoReply;
  }
  void TearDown() override {
    driver.reset();
    theApp.UsbOwner = DRIVER_NONE;
  }
  // A driver on the fake with the fiscal device present.
  void BuildWithDevice(const WDU_DEVICE& device = FakeWdu::MakeDevice()) {
    // The device is present before the driver exists, so the attach happens during construction
    // and a test may use the device at once.
    fake.AddPresent(device);
    driver = std::make_unique<cZELWDUDriver>(LibraryUsbSettings());
    ASSERT_TRUE(driver->IsInitialized());
  }
  bool ClosedEventSet() {
    return driver->GetProtocol()->ClosedSignalled();
  }

  Log log;
  FakeWdu fake;
  std::unique_ptr<cZELWDUDriver> driver;
};

}  // namespace

// ---------------------------------------------------------------- initialisation

TEST(WduLayer, KernelDriverOnlyWithZelWdu) {
  const char* saved = std::getenv("ZEL_WDU");
  // A copy is kept because the text getenv points to may change or go once the variable is set
  // again. The pointer itself serves later just to tell whether the variable had been set.
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("ZEL_WDU");
  EXPECT_EQ(WD_DriverName("qdrvUSB"), nullptr);
  setenv("ZEL_WDU", "0", 1);
  // Being set is not enough: the value 0 leaves the kernel driver off just as a missing variable
  // does.
  EXPECT_EQ(WD_DriverName("qdrvUSB"), nullptr);
  setenv("ZEL_WDU", "1", 1);
  EXPECT_STREQ(WD_DriverName("qdrvUSB"), "qdrvUSB");

  // The library's own layer, no ZEL_WDU: the driver stays uninitialised.
  unsetenv("ZEL_WDU");
  Log log;
  {
    cZELWDUDriver driver(LibraryUsbSettings());
    EXPECT_FALSE(driver.IsInitialized());
    EXPECT_FALSE(driver.Open("", 115200));
    EXPECT_EQ(driver.GetProtocol(), nullptr);
    EXPECT_FALSE(driver.IsDeviceOpen());
  }
  // The count of 1 also shows that the failed Open did not try the initialisation a second time.
  EXPECT_EQ(log.Count("Kernel mode init failed 536870919"), 1);
  if (saved != nullptr) setenv("ZEL_WDU", keep.c_str(), 1);
}

// The rows fail at successive stages: no kernel driver, an initialisation that reports failure,
// and one that reports success but gives no handle. Each stage has its own status in the log, and
// in each case the driver object remains, without a protocol and refusing Open.
TEST_F(WduDriver, InitFailuresLeaveItUninitialised) {
  const struct {
    bool present;
    uint32_t status;
    bool handle;
    const char* line;
  } cases[] = {
      {false, WDU_STATUS_SUCCESS, true, "Kernel mode init failed 536870919"},
      {true, WDU_STATUS_FAILED, true, "Kernel mode init failed 536870914"},
      {true, WDU_STATUS_SUCCESS, false, "Kernel mode init failed 536870913"},
  };
  for (const auto& c : cases) {
    fake.driverPresent = c.present;
    fake.initStatus = c.status;
    fake.initGivesHandle = c.handle;
    Log lines;
    driver = std::make_unique<cZELWDUDriver>(LibraryUsbSettings());
    EXPECT_FALSE(driver->IsInitialized()) << c.line;
    EXPECT_EQ(driver->GetProtocol(), nullptr) << c.line;
    EXPECT_FALSE(driver->Open("", 115200)) << c.line;
    // Destroyed before the log is counted, so that the lines of the destructor are in it: a driver
    // that was never initialised must not report a disposal.
    driver.reset();
    EXPECT_EQ(lines.Count(c.line), 1) << c.line;
    EXPECT_EQ(lines.Count("Kusb device dispose Ok"), 0) << c.line;
  }
}

TEST_F(WduDriver, ConstructionClearsSerialAndNetSwitches) {
  // Set here because SetUp has cleared both switches; they must be on when the constructor runs
  // for the checks to prove anything.
  g_serialEnabled = true;
  g_netEnabled = true;
  BuildWithDevice();
  EXPECT_FALSE(g_serialEnabled);
  EXPECT_FALSE(g_netEnabled);
  EXPECT_EQ(log.Count("Kusb device manager is null !"), 1);
  // The match tables and options the layer was initialised with.
  EXPECT_EQ(fake.CallsOf("Init"), std::vector<std::string>{"Init 2 1"});
}

// ---------------------------------------------------------------- attach

TEST_F(WduDriver, AttachTakesTheDeviceAndClaimsUsb) {
  // Bit 7 of an endpoint address gives the direction: 0x03 is OUT, 0x81 is IN. This interface is
  // left with an OUT endpoint alone.
  auto noPair = FakeWdu::MakeDevice();
  noPair.Configurations[0].Interfaces[1].AlternateSettings[0].Endpoints = {{0x03, 2, 64}};
  // Two endpoints, so a rule that merely counted them would accept this interface, but both are
  // OUT.
  auto twoOut = FakeWdu::MakeDevice();
  twoOut.Configurations[0].Interfaces[1].AlternateSettings[0].Endpoints = {{0x03, 2, 64},
                                                                           {0x04, 2, 64}};
  auto badActive = FakeWdu::MakeDevice();
  // The active setting is used to look up the endpoints, so a number beyond the settings present
  // must lead to a refusal and not to a read past the list.
  badActive.Configurations[0].Interfaces[1].ActiveAltSetting = 3;
  // The first selection fails; the next interface that fits is tried.
  auto secondData = FakeWdu::MakeDevice();
  // A copy of the data interface goes to the end of the list and gets the number 2, so that two
  // interfaces fit and the log line tells which of them was taken.
  secondData.Configurations[0].Interfaces.push_back(secondData.Configurations[0].Interfaces[1]);
  secondData.Configurations[0].Interfaces[2].AlternateSettings[0].Descriptor.bInterfaceNumber = 2;
  // Only bulk or interrupt endpoints carry the frames.
  auto isochronous = FakeWdu::MakeDevice();
  // The second value is the transfer type of the endpoint descriptor, 1 for isochronous and 2 for
  // bulk. The directions are right here, so the type alone causes the refusal.
  isochronous.Configurations[0].Interfaces[1].AlternateSettings[0].Endpoints = {{0x03, 1, 64}, {0x81, 2, 64}};

  // Each row gives the owner before the attach, the scripted results of the interface selections,
  // and the outcome. The number of selections shows how far the attach came: 0 means it was
  // refused on the owner or the endpoints before the device was touched, 2 that it went on to
  // another interface. A refused attach leaves the owner as it was.
  const struct {
    const char* name;
    WDU_DEVICE device;
    int ownerBefore;
    std::vector<uint32_t> setInterface;
    bool taken;
    int ownerAfter;
    const char* line;
    size_t selections;
  } cases[] = {
      {"5740", FakeWdu::MakeDevice(0x5740), DRIVER_NONE, {}, true, DRIVER_WDU,
       "Kusb attach device 0483 : 5740 on iface 1", 1},
      {"5741", FakeWdu::MakeDevice(0x5741), DRIVER_NONE, {}, true, DRIVER_WDU,
       "Kusb attach device 0483 : 5741 on iface 1", 1},
      {"already ours", FakeWdu::MakeDevice(), DRIVER_WDU, {}, true, DRIVER_WDU,
       "Kusb attach device 0483 : 5740 on iface 1", 1},
      {"owned by WinUSB", FakeWdu::MakeDevice(), DRIVER_LIBUSB, {}, false, DRIVER_LIBUSB,
       nullptr, 0},
      {"one endpoint each", noPair, DRIVER_NONE, {}, false, DRIVER_NONE,
       "Kusb attach device failed", 0},
      {"no IN endpoint", twoOut, DRIVER_NONE, {}, false, DRIVER_NONE,
       "Kusb attach device failed", 0},
      {"active setting out of range", badActive, DRIVER_NONE, {}, false, DRIVER_NONE,
       "Kusb attach device failed", 0},
      {"selection fails", FakeWdu::MakeDevice(), DRIVER_NONE, {WDU_STATUS_FAILED}, false,
       DRIVER_NONE, "Kusb attach device failed", 1},
      {"selection retried", secondData, DRIVER_NONE, {WDU_STATUS_FAILED}, true,
       DRIVER_WDU, "Kusb attach device 0483 : 5740 on iface 2", 2},
      {"isochronous OUT", isochronous, DRIVER_NONE, {}, false, DRIVER_NONE,
       "Kusb attach device failed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWdu layer;  // a fresh script for each case
    layer.responder = EchoReply;
    theApp.UsbOwner = c.ownerBefore;
    layer.ScriptSetInterface(c.setInterface);
    Log lines;
    cZELWDUDriver wdu(LibraryUsbSettings());
    ASSERT_TRUE(wdu.IsInitialized());
    // Here the driver is built first and the device plugged in afterwards, so the attach comes as
    // a report from the layer, and the driver's answer to it is the value returned by Plug.
    EXPECT_TRUE(layer.Plug(c.device) == c.taken);
    EXPECT_EQ(wdu.IsDeviceOpen(), c.taken);
    EXPECT_EQ(theApp.UsbOwner.load(), c.ownerAfter);
    EXPECT_EQ(layer.CallsOf("SetInterface").size(), c.selections);
    if (c.line != nullptr) {
      EXPECT_EQ(lines.Count(c.line), 1);
    }
    if (c.taken) {
      // The two numbers are the interface and its alternate setting. After a failed first
      // selection the last call must be for interface 2.
      EXPECT_EQ(layer.CallsOf("SetInterface").back(), c.selections == 2 ? "SetInterface 2 0" : "SetInterface 1 0");
      EXPECT_TRUE(wdu.Open("", 115200));
    } else {
      EXPECT_FALSE(wdu.Open("", 115200));
    }
  }
}

// Covers the gap between the first look at the owner and the claim. The owner is still free when
// the attach begins, so the selection goes ahead; the claim that follows must then fail, and the
// device must not stay recorded as open.
TEST_F(WduDriver, AttachLosesToTheOtherDriverCleanly) {
  driver = std::make_unique<cZELWDUDriver>(LibraryUsbSettings());
  // The WinUSB driver claims the device while this attach selects the interface.
  fake.ScriptSetInterface({}, [] {
    int expected = DRIVER_NONE;
    // The exchange takes the device just if nobody owns it yet, as a real claim by the other
    // driver would.
    theApp.UsbOwner.compare_exchange_strong(expected, DRIVER_LIBUSB);
  });
  EXPECT_FALSE(fake.Plug(FakeWdu::MakeDevice()));
  EXPECT_EQ(theApp.UsbOwner.load(), DRIVER_LIBUSB);
  EXPECT_FALSE(driver->IsDeviceOpen());
  EXPECT_EQ(log.Count("Kusb attach device failed"), 1);
  EXPECT_EQ(log.Count("Kusb attach device 0483 : 5740 on iface 1"), 0);
  // From then on every report is refused without a selection.
  EXPECT_FALSE(fake.Plug(FakeWdu::MakeDevice()));
  // Still the one selection of the first attempt: the second report was turned away on the owner
  // alone.
  EXPECT_EQ(fake.CallsOf("SetInterface").size(), 1u);
}

// An exception raised inside the attach must not pass through the layer's callback. It is logged,
// the device is refused, and the owner stays free, so that either driver can still claim it.
TEST_F(WduDriver, FaultWhileAttachingRefusesTheDevice) {
  driver = std::make_unique<cZELWDUDriver>(LibraryUsbSettings());
  fake.ScriptSetInterface({}, [] { throw std::runtime_error("fault in the layer"); });
  EXPECT_FALSE(fake.Plug(FakeWdu::MakeDevice()));
  EXPECT_FALSE(driver->IsDeviceOpen());
  EXPECT_EQ(theApp.UsbOwner.load(), DRIVER_NONE);
  EXPECT_EQ(log.Count("Kusb device open exception ..."), 1);
  EXPECT_EQ(log.Count("Kusb attach device failed"), 1);
}

// The driver accepts a second device but selects no interface on it and keeps working with the
// first. Detach has to compare handles: were any removal taken for that of the recorded device,
// unplugging the spare would close a connection in use.
TEST_F(WduDriver, SecondDeviceIsTakenButNotUsed) {
  BuildWithDevice();
  const WDU_DEVICE_HANDLE first = fake.LastTaken();
  WDU_DEVICE_HANDLE second = nullptr;
  EXPECT_TRUE(fake.Plug(FakeWdu::MakeDevice(0x5741), &second));
  EXPECT_EQ(fake.CallsOf("SetInterface").size(), 1u);
  ASSERT_NE(second, first);

  // Its removal leaves the recorded device alone.
  fake.Unplug(second);
  EXPECT_TRUE(driver->IsDeviceOpen());
  EXPECT_FALSE(ClosedEventSet());
  EXPECT_EQ(log.Count("Kusb detach device 0483 : 5740"), 0);
  // The request proves that the first device still carries data, beyond merely being marked as
  // open.
  EXPECT_EQ(driver->GetProtocol()->Request(44, "still", nullptr, 0), 0);
}

// ---------------------------------------------------------------- transfers

TEST_F(WduDriver, RequestRunsOverThePipes) {
  BuildWithDevice();
  DeviceAnswer answer{};
  const std::string data(100, 'x');
  ASSERT_EQ(driver->GetProtocol()->Request(44, data.c_str(), &answer, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.text)), data);
  EXPECT_EQ(driver->LastWriteError(), 0);
  // The frame went out in packets of the OUT endpoint's size less 4.
  for (const uint32_t chunk : fake.OutChunks()) EXPECT_LE(chunk, 60u);

  const std::vector<uint8_t> bytes(130, 0x20);
  // The list already holds the packets of the request above, so the new ones are counted from
  // here. With 64-byte endpoints a packet holds 60 bytes, and 130 bytes make 60, 60 and 10.
  const auto before = fake.OutChunks().size();
  EXPECT_EQ(driver->Write(bytes.data(), 130, 100), 130);
  const auto chunks = fake.OutChunks();
  EXPECT_EQ(std::vector<uint32_t>(chunks.begin() + static_cast<std::ptrdiff_t>(before), chunks.end()),
            (std::vector<uint32_t>{60, 60, 10}));
}

// Runs the shared write and read rules over the real driver, where a failed transfer resets the
// pipe it ran on and is tried again, while a time-out ends the call.
TEST_F(WduDriver, TransferFailuresResetTheirPipe) {
  BuildWithDevice();
  // The receive thread leaves the IN pipe to the test.
  driver->GetProtocol()->StopReceiveThread();
  const std::vector<uint8_t> bytes(10, 0x20);

  fake.ScriptTransfers(true, {WDU_STATUS_FAILED});
  // The scripted failure uses up the first attempt; the second finds no script and sends all 10
  // bytes, so the caller sees a full write.
  EXPECT_EQ(driver->Write(bytes.data(), 10, 500), 10);
  EXPECT_EQ(fake.CallsOf("ResetPipe"), std::vector<std::string>{"ResetPipe 03"});

  fake.ScriptTransfers(true, {WDU_STATUS_TIME_OUT});
  // After a time-out nothing is sent again, hence 0 bytes, and the error is -1 instead of the
  // layer's status.
  EXPECT_EQ(driver->Write(bytes.data(), 10, 500), 0);
  EXPECT_EQ(driver->LastWriteError(), -1);

  fake.ScriptTransfers(false, {WDU_STATUS_FAILED});
  // Delivered before the read, so that the second attempt, after the reset of pipe 81, finds the
  // three bytes waiting.
  fake.Deliver("abc");
  uint8_t in[16] = {};
  EXPECT_EQ(driver->Read(in, sizeof in, 100), 3);
  EXPECT_EQ(fake.CallsOf("ResetPipe").back(), "ResetPipe 81");

  // A read time-out leaves -1, not the layer's status.
  EXPECT_EQ(driver->Read(in, sizeof in, 50), 0);
  EXPECT_EQ(driver->LastReadError(), -1);

  driver->ClearHalt();
  const auto pipes = fake.CallsOf("ResetPipe");
  // Earlier steps have left resets in the list, so just the last two entries are compared: the OUT
  // pipe first, then the IN pipe.
  EXPECT_EQ(std::vector<std::string>(pipes.end() - 2, pipes.end()),
            (std::vector<std::string>{"ResetPipe 03", "ResetPipe 81"}));
}

// ---------------------------------------------------------------- detach

TEST_F(WduDriver, DetachClosesAndWakesTheRequest) {
  BuildWithDevice();
  fake.Unplug(fake.LastTaken());
  EXPECT_FALSE(driver->IsDeviceOpen());
  EXPECT_TRUE(ClosedEventSet());
  EXPECT_EQ(log.Count("Kusb detach device 0483 : 5740"), 1);
  // The claim outlives the device. The other driver therefore cannot take over while the cable is
  // out, and the same driver passes the owner check when the device returns.
  EXPECT_EQ(theApp.UsbOwner.load(), DRIVER_WDU);

  // Plugged in again: taken again, and the owner rule still lets it in.
  EXPECT_TRUE(fake.Plug(FakeWdu::MakeDevice()));
  EXPECT_TRUE(driver->IsDeviceOpen());
}

TEST_F(WduDriver, RequestSurvivesAReplugDuringItsWait) {
  // While this is false the device takes frames but sends nothing, so the request stays in its
  // wait until the device is pulled.
  std::atomic<bool> answering{false};
  fake.responder = [&](const std::string& frame) {
    return answering ? EchoReply(frame) : std::string();
  };
  BuildWithDevice();
  const WDU_DEVICE_HANDLE first = fake.LastTaken();
  // Taken before the request starts, so that packets already sent are not mistaken for the
  // request's frame.
  const size_t written = fake.OutChunks().size();
  std::thread replug([&] {
    // Away once the request frame has gone out, for longer than the request's reset waits.
    test_support::WaitFor([&] { return fake.OutChunks().size() > written; }, milliseconds(5000));
    fake.Unplug(first);
    std::this_thread::sleep_for(milliseconds(300));
    // Set before the device is plugged in again, since the repeated frame may arrive as soon as it
    // is attached and would otherwise get no answer.
    answering = true;
    fake.Plug(FakeWdu::MakeDevice());
  });
  DeviceAnswer reply{};
  const auto start = Clock::now();
  // The removal ends the wait as a time-out; the reset finds the device back
  // and the frame is sent again.
  EXPECT_EQ(driver->GetProtocol()->Request(44, "back", &reply, 0), 0);
  EXPECT_LT(Clock::now() - start, milliseconds(2500));
  replug.join();
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.text), "back");
  EXPECT_EQ(log.Count("Kusb detach device 0483 : 5740"), 1);
  // One line means that a single reset was enough; had the request gone through another round,
  // there would be more.
  EXPECT_EQ(log.Count("Kusb Device Reset 0483 : 5740"), 1);
}

// ---------------------------------------------------------------- resets

TEST_F(WduDriver, ResetPaths) {
  constexpr uint32_t F = WDU_STATUS_FAILED;
  const struct {
    const char* name;
    bool full;
    std::vector<uint32_t> results;
    bool ok;
    std::vector<std::string> resets;
    const char* line;
    bool sameHandle;
    int inits;
  } cases[] = {
      {"hard reset", false, {0}, true, {"ResetDevice 1"}, "Kusb Device Reset 0483 : 5740", true, 1},
      {"port cycle", false, {F, F, F, 0}, true,
       {"ResetDevice 1", "ResetDevice 1", "ResetDevice 1", "ResetDevice 2"},
       "Kusb Device Reset 0483 : 5740", false, 1},
      {"all fail", false, {F, F, F, F, F, F}, true,
       {"ResetDevice 1", "ResetDevice 1", "ResetDevice 1", "ResetDevice 2", "ResetDevice 2",
        "ResetDevice 2"},
       "Kusb Full Device Reset 0483 : 5740  failed", true, 1},
      {"full, cycled", true, {0, 0}, true, {"ResetDevice 1", "ResetDevice 2"},
       "Kusb Full Device Reset 0483 : 5740  successful", false, 1},
      {"full, rebuilt", true, {F, F, F, F, F, F}, true,
       {"ResetDevice 1", "ResetDevice 1", "ResetDevice 1", "ResetDevice 2", "ResetDevice 2",
        "ResetDevice 2"},
       "Kusb Full Device Reset 0483 : 5740  failed", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    theApp.UsbOwner = DRIVER_NONE;
    FakeWdu layer;
    layer.responder = EchoReply;
    layer.AddPresent(FakeWdu::MakeDevice());
    Log lines;
    cZELWDUDriver wdu(LibraryUsbSettings());
    ASSERT_TRUE(wdu.IsDeviceOpen());
    // The handle tells the paths apart: a hard reset keeps it, while a port cycle or a rebuild
    // attaches the device anew under another.
    const WDU_DEVICE_HANDLE before = layer.LastTaken();
    layer.ScriptResets(c.results);
    const auto start = Clock::now();
    EXPECT_EQ(wdu.ResetDevice(c.full), c.ok);
    // Holds for all rows, including those in which every call fails; the test with USB off relies
    // on this figure to show that no reset took place.
    EXPECT_GE(Clock::now() - start, milliseconds(200));
    EXPECT_EQ(layer.CallsOf("ResetDevice"), c.resets);
    EXPECT_EQ(lines.Count(c.line), 1);
    EXPECT_TRUE(wdu.IsDeviceOpen());
    EXPECT_TRUE(wdu.IsInitialized());
    EXPECT_EQ(layer.LastTaken() == before, c.sameHandle);
    EXPECT_EQ(static_cast<int>(layer.CallsOf("Init").size()), c.inits);
    // A port cycle wakes no request; only the rebuild's clearing does.
    EXPECT_EQ(wdu.GetProtocol()->ClosedSignalled(), c.inits == 2);
    // The device is usable again.
    EXPECT_EQ(wdu.GetProtocol()->Request(44, "again", nullptr, 0), 0);
  }
}

// Switching USB off makes the reset report success without touching the device, although one is
// attached. The short time and the empty call lists together show that neither the reset nor its
// rest was run.
TEST_F(WduDriver, ResetWithUsbOffDoesNothing) {
  BuildWithDevice();
  driver->usbEnabled = false;
  const auto start = Clock::now();
  EXPECT_TRUE(driver->ResetDevice(false));
  // Every reset of the device rests at least 200 ms (the table above).
  EXPECT_LT(Clock::now() - start, milliseconds(200));
  EXPECT_TRUE(fake.CallsOf("ResetDevice").empty());
  EXPECT_TRUE(fake.CallsOf("ResetPipe").empty());
}

// ---------------------------------------------------------------- teardown

// A request waiting on the silent device ends at once when the driver is disposed of, and
// the disposed driver resets nothing.
TEST_F(WduDriver, DisposeEndsAWaitingRequestAtOnce) {
  fake.responder = [](const std::string&) { return std::string(); };
  BuildWithDevice();
  const size_t written = fake.OutChunks().size();
  std::atomic<int> result{0};
  // Written by the requesting thread and read after the join, which orders the two, so no lock is
  // needed.
  Clock::time_point ended;
  test_support::JoiningThread requester([&] {
    DeviceAnswer reply{};
    result = driver->GetProtocol()->Request(44, "waits", &reply, 0);
    ended = Clock::now();
  });
  // Without this wait Dispose could run before the request had sent its frame, and the test would
  // not meet a request that is waiting for its answer.
  ASSERT_TRUE(test_support::WaitFor([&] { return fake.OutChunks().size() > written; }, milliseconds(3000)));
  const auto start = Clock::now();
  driver->Dispose();
  requester.join();
  // The request ends with -1 rather than a retry, as there is no longer a device to reset. The
  // second is measured from the start of Dispose, not from that of the request.
  EXPECT_EQ(result.load(), -1);
  EXPECT_LT(ended - start, milliseconds(1000));
  EXPECT_EQ(fake.CallsOf("Uninit").size(), 1u);
  EXPECT_FALSE(driver->ResetDevice(false));
  EXPECT_TRUE(fake.CallsOf("ResetDevice").empty());
}

TEST_F(WduDriver, DisposeReleasesTheLayerAndJoinsEveryThread) {
  // Counted before the driver exists, so that the comparison at the end covers the threads it
  // started and no others.
  const int baseline = test_support::LibraryThreadCount();
  BuildWithDevice();
  EXPECT_GT(test_support::LibraryThreadCount(), baseline);  // the receive thread
  // Three failures and a success lead to a port cycle, so the device goes and comes back before
  // the disposal, and whatever threads that involves have to be gone at the end as well.
  fake.ScriptResets({WDU_STATUS_FAILED, WDU_STATUS_FAILED, WDU_STATUS_FAILED, 0});
  EXPECT_TRUE(driver->ResetDevice(false));
  driver->Dispose();
  EXPECT_EQ(driver->GetProtocol(), nullptr);
  EXPECT_FALSE(driver->IsInitialized());
  EXPECT_FALSE(driver->IsDeviceOpen());
  EXPECT_EQ(log.Count("Kusb device dispose Ok"), 1);
  EXPECT_EQ(fake.CallsOf("Uninit").size(), 1u);
  driver.reset();
  // The destructor runs after an explicit Dispose and must not release the layer a second time, so
  // the count stays at 1.
  EXPECT_EQ(fake.CallsOf("Uninit").size(), 1u);
  EXPECT_EQ(test_support::LibraryThreadCount(), baseline);
}
