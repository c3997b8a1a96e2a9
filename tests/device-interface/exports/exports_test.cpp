// The exports' work on the library state, with fake drivers: creation and disposal,
// requests over a pseudo-terminal and TCP, raw access, discovery names, and disposal
// while a request runs.
// labels: concurrency
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../support/EchoReply.h"
#include "../../support/TestSupport.h"
#include "core/DllApp.h"
#include "../protocol/FakeComDriver.h"
#include "FiscalDeviceSimulator.h"
#include "core/LibraryOperations.h"
#include "../discovery/PrivateNetwork.h"
#include "../protocol/ProtocolRig.h"
#include "discovery/SSDPclient.h"
#include "SsdpAnnouncer.h"
#include "protocol/cZELProtocol.h"

using namespace std::chrono_literals;
using peers::SimResponse;
using test_support::WaitFor;

namespace {

const std::string kVersionText = "(v 1.9.9 single device )";
const std::string kDisposeLine = "=== Driver Dispose " + std::string(42, '=');

struct Reply {
  int result = 0;
  std::string answer;
  std::array<uint8_t, 6> status{};
  bool answerZeroPadded = true;
};

Reply Request(int command, const char* data, int sequence = 0) {
  char answer[256];
  uint8_t status[6];
  std::memset(answer, 0xEE, sizeof answer);
  std::memset(status, 0xEE, sizeof status);
  Reply reply;
  reply.result = zel::RequestSequence(command, data, answer, status, sequence);
  reply.answer.assign(answer, strnlen(answer, sizeof answer));
  for (size_t i = reply.answer.size(); i < sizeof answer; ++i) reply.answerZeroPadded &= answer[i] == 0;
  std::copy(status, status + 6, reply.status.begin());
  return reply;
}

bool NoDrivers() { return !theApp.HasDrivers(); }

constexpr std::array<uint8_t, 6> kNoStatus{};

}  // namespace

// The library state with a fake WinUSB driver factory; torn back to the defaults after.
class Exports : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = theApp.GetFactories();
    DriverFactories fakes;
    fakes.createWinusbDriver = [this](DevNotificationManager*) { return MakeDriver(); };
    fakes.createUpnp = CreateUpnpClient;
    theApp.SetFactories(fakes);
  }
  void TearDown() override {
    zel::Dispose();
    theApp.SetFactories(saved_);
    theApp.useUsb = true;
    theApp.useSerial = true;
    theApp.useNet = false;
    g_serialEnabled = true;
    g_netEnabled = false;
    theApp.SetSerialPort(nullptr);
    theApp.SetNetAddress("", "");
  }

  std::unique_ptr<iCOMDriver> MakeDriver() {
    auto driver = std::make_unique<FakeComDriver>();
    driver->responder = responder;
    driver->attached = attachNew.load();
    last = driver.get();
    ++created;
    return driver;
  }
  // The driver made last; alive while the library holds it.
  FakeComDriver& Driver() { return *last.load(); }
  cZELProtocol& Protocol() { return *Driver().GetProtocol(); }

  std::atomic<bool> attachNew{false};
  FakeComDriver::Responder responder;  // for the drivers made from then on
  std::atomic<FakeComDriver*> last{nullptr};
  std::atomic<int> created{0};
  // A device on a pseudo-terminal. It outlives the library (TearDown disposes it
  // first), whose serial port would otherwise keep reopening the line's name.
  peers::FiscalDeviceSimulator ptyDevice;

 private:
  DriverFactories saved_;
};

TEST_F(Exports, ARequestCreatesTheDriversOnceWithTheDefaults) {
  EXPECT_EQ(Request(0x30, "x").result, -1);
  // No port, so no serial line; TCP off, so no client. Each pass of the wait for a
  // connected driver found the drivers there.
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(Protocol().HasSerial());
  EXPECT_EQ(Protocol().GetClient(), nullptr);
}

// Requests on each way to a device, through the exports' work on the library's own drivers:
// no device at all, the serial line (a pseudo-terminal) and TCP.
TEST_F(Exports, RequestsOnEachRoute) {
  theApp.SetFactories(DefaultDriverFactories());
  enum class Route { None, Serial, Tcp };
  const struct {
    const char* name;
    Route route;
    int connType;
  } routes[] = {{"none", Route::None, CONN_NONE}, {"serial", Route::Serial, CONN_SERIAL}, {"tcp", Route::Tcp, CONN_TCP}};
  // The protocol object of the driver that was opened.
  const auto opened = [] {
    for (const int type : {DRIVER_WDU, DRIVER_LIBUSB}) {
      const std::shared_ptr<iCOMDriver> driver = theApp.GetDriver(type);
      if (driver && driver->GetProtocol()) return driver->GetProtocol();
    }
    return static_cast<cZELProtocol*>(nullptr);
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.name);
    peers::FiscalDeviceSimulator sim;
    if (r.route == Route::Serial) {
      ASSERT_TRUE(sim.StartPty());
      theApp.SetSerialPort(sim.PortName().c_str());
    }
    ASSERT_TRUE(zel::Init(nullptr));
    if (r.route == Route::Tcp) {
      ASSERT_TRUE(sim.StartTcp());
      ASSERT_TRUE(zel::NetConnect("127.0.0.1", sim.TcpPort()));
    }
    EXPECT_EQ(zel::GetConnType(), r.connType);
    EXPECT_EQ(zel::TestConnection(), r.route != Route::None);
    EXPECT_EQ(zel::IsSerial(), r.route == Route::Serial);

    const std::array<uint8_t, 6> status{0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
    sim.Script(SimResponse().Answer("0,12.5", status));
    const auto start = std::chrono::steady_clock::now();
    const Reply reply = Request(0x12C, "1");  // only the low byte travels
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (r.route == Route::None) {
      // After the wait for a connected driver, with an empty answer and no status.
      EXPECT_EQ(reply.result, -1);
      EXPECT_EQ(reply.answer, "");
      EXPECT_EQ(reply.status, kNoStatus);
      EXPECT_GE(elapsed, 990ms);
      EXPECT_LT(elapsed, 2500ms);
      EXPECT_EQ(zel::ExBufferElements(), 0);
      zel::Dispose();
      continue;
    }
    ASSERT_EQ(reply.result, 0);
    EXPECT_EQ(reply.answer, "0,12.5");
    EXPECT_TRUE(reply.answerZeroPadded);
    EXPECT_EQ(reply.status, status);
    ASSERT_EQ(sim.RequestCount(), 1u);
    EXPECT_EQ(sim.Requests()[0].cmd, 0x2C);
    EXPECT_EQ(sim.Requests()[0].data, "1");

    // Null buffers are allowed; a null data text sends no data.
    EXPECT_EQ(zel::RequestSequence(0x30, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(sim.Requests().back().data, "");

    // The sequence number's low 16 bits pick automatic numbering (0) or the caller's byte.
    const struct {
      int given;
      uint8_t sent;
    } sequences[] = {{0x7F, 0x80}, {0x10000, 0x20}, {0x17F, 0x80}, {0x20, 0x21}};
    for (const auto& s : sequences) {
      sim.ClearRequests();
      ASSERT_EQ(Request(0x30, "", s.given).result, 0) << std::hex << s.given;
      ASSERT_EQ(sim.RequestCount(), 1u);
      EXPECT_EQ(sim.Requests()[0].seq, s.sent) << std::hex << s.given;
    }

    // Raw access: nothing for no bytes; over the serial line 0 on success, not a byte
    // count, and the receive thread paused; TCP offers none.
    uint8_t buffer[4] = {};
    EXPECT_EQ(zel::UsbWrite(buffer, 0), 0);
    EXPECT_EQ(zel::UsbRead(buffer, 0, 10), 0);
    const uint8_t raw[] = {'h', 'i'};
    EXPECT_EQ(zel::UsbWrite(raw, 2), 0);
    EXPECT_EQ(opened()->IsPaused(), r.route == Route::Serial);
    zel::StopReading(false);
    EXPECT_EQ(Request(0x30, "again").answer, "again");
    zel::Dispose();
  }
}

TEST_F(Exports, DriverCreationOpeningOrderAndItsTexts) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<iCOMDriver>()> kernel;  // null: no factory
    bool usbFactoryThrows;
    bool useUsb;
    bool initResult;
    std::vector<std::string> logged;
    bool kernelKept;
  };
  auto attachedKernel = []() -> std::unique_ptr<iCOMDriver> {
    auto driver = std::make_unique<FakeComDriver>();
    driver->attached = true;
    return driver;
  };
  auto uninitialisedKernel = []() -> std::unique_ptr<iCOMDriver> {
    auto driver = std::make_unique<FakeComDriver>();
    driver->initialized = false;
    return driver;
  };
  const Case cases[] = {
      {"both", attachedKernel, false, true, true,
       {"=== usb 1  rs 1  net 0 ===", "Kernel Mode Init Ok " + kVersionText, "Winusb Mode Init Ok " + kVersionText},
       true},
      {"none", uninitialisedKernel, true, true, false,
       {"=== usb 1  rs 1  net 0 ===", "Driver Init Failed " + kVersionText}, false},
      {"usb off", attachedKernel, false, false, true,
       {"=== usb 0  rs 1  net 0 ===", "Winusb Mode Init Ok " + kVersionText}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    theApp.useUsb = c.useUsb;
    DriverFactories fakes = theApp.GetFactories();
    fakes.createKernelModeDriver = c.kernel;
    fakes.createWinusbDriver = [&](DevNotificationManager*) -> std::unique_ptr<iCOMDriver> {
      if (c.usbFactoryThrows) throw std::runtime_error("no stack");
      return MakeDriver();
    };
    theApp.SetFactories(fakes);
    LogCapture log;
    EXPECT_EQ(zel::Init(nullptr), c.initResult);
    EXPECT_EQ(theApp.LastInitResult(), c.initResult);
    for (const std::string& line : c.logged) EXPECT_EQ(log.Count(line), 1u) << line;
    const std::shared_ptr<iCOMDriver> kernel = NoDrivers() ? nullptr : theApp.GetDriver(DRIVER_WDU);
    const std::shared_ptr<iCOMDriver> usb = NoDrivers() ? nullptr : theApp.GetDriver(DRIVER_LIBUSB);
    EXPECT_EQ(kernel != nullptr, c.kernelKept);
    if (c.kernelKept) {
      // The kernel-mode driver opened its device, so the WinUSB driver was not opened.
      EXPECT_NE(kernel->GetProtocol(), nullptr);
      EXPECT_EQ(usb->GetProtocol(), nullptr);
      EXPECT_EQ(theApp.GetDriver(DRIVER_NONE), kernel);
    } else if (usb) {
      EXPECT_NE(usb->GetProtocol(), nullptr);
      EXPECT_EQ(usb->usbEnabled, c.useUsb);
      EXPECT_EQ(theApp.GetDriver(DRIVER_NONE), usb);
    }
    zel::Dispose();
    theApp.useUsb = true;
  }
}

TEST_F(Exports, ResetLogsTheDisposeLineOnlyWhenSomethingExisted) {
  {
    DriverFactories none = theApp.GetFactories();
    none.createWinusbDriver = nullptr;
    theApp.SetFactories(none);
    LogCapture log;
    EXPECT_FALSE(zel::Reset());
    EXPECT_EQ(log.Count(kDisposeLine), 0u);
    EXPECT_EQ(log.Count("Driver Init Failed " + kVersionText), 1u);
  }
  DriverFactories fakes = theApp.GetFactories();
  fakes.createWinusbDriver = [this](DevNotificationManager*) { return MakeDriver(); };
  theApp.SetFactories(fakes);
  ASSERT_TRUE(zel::Init(nullptr));
  LogCapture log;
  EXPECT_TRUE(zel::Reset());
  EXPECT_EQ(log.Count(kDisposeLine), 1u);
  EXPECT_EQ(log.Count("Winusb Mode Init Ok " + kVersionText), 1u);
  EXPECT_EQ(created, 2);
  zel::Dispose();
  EXPECT_EQ(log.Count(kDisposeLine), 2u);
  zel::Dispose();
  EXPECT_EQ(log.Count(kDisposeLine), 2u);
}

TEST_F(Exports, InitKeepsTheStoredPortForNoNameAndClearsItWithSerialOff) {
  const struct {
    bool useSerial;
    const char* given;
    const char* stored;
  } cases[] = {
      {true, nullptr, "ttyZEL9"}, {true, "", "ttyZEL9"}, {true, " ttyZEL8 ", "ttyZEL8"}, {false, "ttyZEL8", ""},
      {false, nullptr, ""},
  };
  for (const auto& c : cases) {
    theApp.SetSerialPort("ttyZEL9");
    theApp.useSerial = c.useSerial;
    zel::Init(c.given);
    EXPECT_EQ(theApp.GetSerialPort(), c.stored) << (c.given ? c.given : "(null)") << ' ' << c.useSerial;
    zel::Dispose();
  }
}

TEST_F(Exports, SerialPortNameCopiedWithinTheBuffer) {
  ASSERT_TRUE(ptyDevice.StartPty());
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_FALSE(zel::IsSerial2(buffer, sizeof buffer));
  EXPECT_EQ(buffer[0], '\0');
  buffer[0] = '#';
  EXPECT_FALSE(zel::IsSerial2(buffer, 0));
  EXPECT_EQ(buffer[0], '#') << "a buffer of no size is not written";

  ASSERT_TRUE(zel::Init(ptyDevice.PortName().c_str()));
  const std::string name = ptyDevice.PortName();
  const struct {
    int size;
    std::string copied;
  } cases[] = {{1, ""}, {4, name.substr(0, 3)}, {static_cast<int>(name.size()) + 1, name}, {200, name}};
  for (const auto& c : cases) {
    std::vector<char> out(210, '#');
    EXPECT_TRUE(zel::IsSerial2(out.data(), c.size)) << c.size;
    EXPECT_EQ(std::string(out.data()), c.copied) << c.size;
    EXPECT_EQ(out[c.copied.size() + 1], '#') << c.size;
  }
  EXPECT_TRUE(zel::IsSerial2(nullptr, 16));
  for (const int size : {0, -1, INT32_MIN}) {
    char untouched = '#';
    EXPECT_TRUE(zel::IsSerial2(&untouched, size)) << size;
    EXPECT_EQ(untouched, '#') << size;
  }
  theApp.useSerial = false;  // read at once by the state exports
  EXPECT_FALSE(zel::IsSerial());
  EXPECT_EQ(zel::GetConnType(), CONN_NONE);
}

TEST_F(Exports, TcpConnectsByAddressAndChangesOnlyForANewOne) {
  peers::FiscalDeviceSimulator first, second;
  ASSERT_TRUE(first.StartTcp());
  ASSERT_TRUE(second.StartTcp());

  // Refused without storing anything.
  const struct {
    const char* host;
    uint32_t port;
  } refused[] = {{nullptr, first.TcpPort()}, {"", first.TcpPort()}, {"127.0.0.1", 0}, {"127.0.0.1", 0x10000}};
  for (const auto& r : refused) EXPECT_FALSE(zel::NetConnect(r.host, r.port)) << r.port;
  std::string host, port;
  theApp.GetNetAddress(host, port);
  EXPECT_EQ(host, "");
  EXPECT_EQ(port, "");
  EXPECT_FALSE(theApp.useNet);

  ASSERT_TRUE(zel::NetConnect("127.0.0.1", first.TcpPort()));
  EXPECT_TRUE(theApp.useNet);
  EXPECT_EQ(Request(0x31, "tcp").answer, "tcp");

  ASSERT_TRUE(zel::NetConnect("127.0.0.1", second.TcpPort()));
  EXPECT_EQ(Request(0x31, "moved").answer, "moved");
  EXPECT_EQ(first.RequestCount(), 1u);
  EXPECT_EQ(second.RequestCount(), 1u);

  // The same address again (only the port's low 16 bits count) keeps the connection: the
  // next request goes out on it. A device takes its connections in turn, so a new one
  // would have counted before that request was answered.
  ASSERT_TRUE(zel::NetConnect("127.0.0.1", 0x10000u | second.TcpPort()));
  EXPECT_EQ(Request(0x31, "kept").answer, "kept");
  EXPECT_EQ(second.TcpConnections(), 1u);
  EXPECT_EQ(first.TcpConnections(), 1u);

  zel::NetClose();
  EXPECT_EQ(zel::GetConnType(), CONN_NONE);
  EXPECT_FALSE(Protocol().HasNet());
  // The test of the connection connects again to the stored address.
  EXPECT_TRUE(zel::TestConnection());
  EXPECT_TRUE(WaitFor([&] { return second.TcpConnections() == 2; }));
}

TEST_F(Exports, RawAccessPausesTheReceiveThreadUntilStopReadingFalse) {
  attachNew = true;
  ASSERT_TRUE(zel::Init(nullptr));
  EXPECT_EQ(zel::GetConnType(), CONN_USB);

  uint8_t buffer[16] = {};
  EXPECT_EQ(zel::UsbWrite(buffer, 0), 0);
  EXPECT_EQ(zel::UsbRead(buffer, 0, 10), 0);
  EXPECT_EQ(zel::UsbWrite(buffer, -3), 0);
  EXPECT_FALSE(Protocol().IsPaused());

  // Over USB the result is the byte count. The receive thread is inside a read meanwhile.
  ASSERT_TRUE(WaitFor([&] { return !Driver().ReadLengths().empty(); }));
  const uint8_t raw[] = {'R', 'A', 'W'};
  EXPECT_EQ(zel::UsbWrite(raw, 3), 3);
  EXPECT_EQ(Driver().Writes().back(), "RAW");
  EXPECT_TRUE(Protocol().IsPaused());

  // The receive thread has stopped reading by the time usb_write returns: whatever the
  // device sends now is usb_read's, bytes outside frames too ...
  for (const std::string sent : {"PING", "BYTES\x7f"}) {
    Driver().Deliver(sent);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(zel::UsbRead(buffer, sizeof buffer, 200), static_cast<int>(sent.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), sent);
  }
  EXPECT_EQ(zel::ExBufferElements(), 0);
  EXPECT_EQ(Driver().MostReadsAtOnce(), 1);
  // ... until reading is let go again.
  zel::StopReading(false);
  Driver().Deliver("BYTES\x7f");
  ASSERT_TRUE(WaitFor([] { return zel::ExBufferElements() == 6; }));
  std::memset(buffer, 0, sizeof buffer);
  test_support::LogCapture log;
  EXPECT_EQ(zel::ExBufferRead(buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "BYTES\x7f");
  EXPECT_EQ(log.Count("==> BYTES\\x7F"), 1) << "device bytes are escaped in the log";
  EXPECT_EQ(zel::ExBufferRead(buffer, sizeof buffer), 0);
  EXPECT_EQ(zel::ExBufferRead(nullptr, 4), 0);

  // Without an open USB device the ExBuffer is out of reach.
  Driver().Deliver("MORE");
  ASSERT_TRUE(WaitFor([] { return zel::ExBufferElements() == 4; }));
  Driver().attached = false;
  EXPECT_EQ(zel::ExBufferElements(), 0);
  EXPECT_EQ(zel::ExBufferRead(buffer, sizeof buffer), 0);
  EXPECT_EQ(zel::UsbWrite(raw, 3), 0);
}

// Raw reads over the serial line on two threads while the device keeps sending and a
// third thread lets the receive thread go again and again: the port's ring has one
// consumer at a time, so every byte lands once, in a usb_read buffer or (taken by the
// receive thread) in the ExBuffer. Two consumers at once would hand a byte to both, or lose one; the thread
// sanitizer also reports them, as two writers of the ring's read index.
TEST_F(Exports, RawReadsOverTheSerialLineNeverShareItsRingWithTheReceiveThread) {
  // A line of our own: the test writes the device's bytes at the pace the library takes
  // them. The library lets go of it before the line closes.
  struct Line {
    int master = -1;
    std::string path;
    Line() {
      char name[128];
      int slave = -1;
      if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
      ::close(slave);
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
      path = name;
    }
    ~Line() {
      zel::Dispose();
      if (master >= 0) ::close(master);
    }
  } line;
  ASSERT_FALSE(line.path.empty());
  theApp.SetSerialPort(line.path.c_str());
  ASSERT_TRUE(zel::Init(nullptr));
  ASSERT_EQ(zel::GetConnType(), CONN_SERIAL);

  // Outside frames all: what the receive thread takes goes to the ExBuffer. The first
  // 64 bytes come while raw access holds the line, the last 64 after it let go.
  constexpr size_t kSent = 40000, kEdge = 64;
  std::string sent;
  for (size_t i = 0; i < kSent; ++i) sent.push_back(static_cast<char>(0x20 + i * 7 % 0xE0));
  const auto send = [&](size_t from, size_t to) {
    for (size_t at = from; at < to;) {
      pollfd room{line.master, POLLOUT, 0};
      if (poll(&room, 1, 10000) != 1) return false;  // the library stopped taking bytes
      const ssize_t n = ::write(line.master, sent.data() + at, to - at);
      if (n > 0) at += static_cast<size_t>(n);
    }
    return true;
  };
  std::string raw[2];
  const auto rawRead = [](std::string& into) {
    uint8_t buffer[kEdge];
    const int n = zel::UsbRead(buffer, sizeof buffer, 0);
    into.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(n, 0)));
  };
  rawRead(raw[0]);
  ASSERT_TRUE(send(0, kEdge));
  ASSERT_TRUE(WaitFor([&] { return rawRead(raw[0]), raw[0].size() == kEdge; }));

  std::atomic<bool> done{false};
  {
    const auto stop = [&] { done = true; };
    test_support::JoiningThread first([&] { while (!done) rawRead(raw[0]); }, stop);
    test_support::JoiningThread second([&] { while (!done) rawRead(raw[1]); }, stop);
    test_support::JoiningThread releaser([&] { while (!done) zel::StopReading(false); }, stop);
    ASSERT_TRUE(send(kEdge, kSent - kEdge));
    done = true;
  }
  zel::StopReading(false);
  ASSERT_TRUE(send(kSent - kEdge, kSent));
  std::string exBuffer;
  const auto landed = [&] {
    uint8_t buffer[4096];
    for (int n; (n = Protocol().ExBufferRead(buffer, sizeof buffer)) > 0;)
      exBuffer.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    return raw[0].size() + raw[1].size() + exBuffer.size();
  };
  ASSERT_TRUE(WaitFor([&] { return landed() >= kSent; }, 10000ms)) << landed();
  EXPECT_EQ(landed(), kSent);
  EXPECT_EQ(raw[0].substr(0, kEdge), sent.substr(0, kEdge));
  EXPECT_EQ(exBuffer.substr(exBuffer.size() - kEdge), sent.substr(kSent - kEdge));
  std::string all = raw[0] + raw[1] + exBuffer;
  std::sort(all.begin(), all.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_TRUE(all == sent) << "a byte was handed out twice, or lost";
}

// A device that sends more bytes outside frames than the ExBuffer holds (65535) before
// anybody reads them: the first 65535 stay, and each overflow is one log line with its
// count, written when a reader next takes from the buffer, or when the buffer goes.
TEST_F(Exports, ExBufferOverflowsAreLoggedOnceEachWithTheirCount) {
  responder = test_support::EchoReply;
  attachNew = true;
  ASSERT_TRUE(zel::Init(nullptr));
  std::string outside;
  for (int i = 0; i < 70000; ++i) outside.push_back(static_cast<char>(0x20 + i % 95));
  std::vector<uint8_t> buffer(70000);
  const auto read = [&] { return zel::ExBufferRead(buffer.data(), static_cast<int>(buffer.size())); };
  const auto overflow = [](size_t dropped) {
    return ">> ExBuffer overflow, " + std::to_string(dropped) + " bytes dropped";
  };
  test_support::LogCapture log;

  // The request's reply comes after the bytes: once it is answered, all were parsed.
  Driver().Deliver(outside);
  ASSERT_EQ(Request(0x30, "after").answer, "after");
  EXPECT_EQ(zel::ExBufferElements(), 65535);
  EXPECT_EQ(log.CountContaining("ExBuffer overflow"), 0) << "not before the overflow ends";
  ASSERT_EQ(read(), 65535);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 65535, outside.begin()));
  EXPECT_EQ(log.Count(overflow(70000 - 65535)), 1);
  EXPECT_EQ(read(), 0);

  // A second overflow, taken in two reads: one line, at the first.
  Driver().Deliver(outside.substr(0, 65545));
  ASSERT_EQ(Request(0x30, "again").answer, "again");
  ASSERT_EQ(zel::ExBufferRead(buffer.data(), 100), 100);
  ASSERT_EQ(read(), 65435);
  EXPECT_EQ(log.Count(overflow(10)), 1);

  // One that nobody reads is logged when the buffer goes.
  Driver().Deliver(outside.substr(0, 65536));
  ASSERT_EQ(Request(0x30, "last").answer, "last");
  zel::Dispose();
  EXPECT_EQ(log.Count(overflow(1)), 1);
  EXPECT_EQ(log.CountContaining("ExBuffer overflow"), 3);
}

// A disposal that lands after an ExBuffer call found the open device and before it used
// it: the call still holds the driver, whose protocol object the disposal took out.
TEST_F(Exports, ExBufferCallsSurviveADisposalBetweenFindingTheDeviceAndUsingIt) {
  struct DisposedWhenFound : FakeComDriver {
    cZELProtocol* GetProtocol() override {
      cZELProtocol* const found = FakeComDriver::GetProtocol();
      if (found != nullptr && disposeWhenFound.exchange(false)) zel::Dispose();
      return found;
    }
    std::atomic<bool> disposeWhenFound{false};
  };
  std::atomic<DisposedWhenFound*> made{nullptr};
  DriverFactories fakes;
  fakes.createWinusbDriver = [&](DevNotificationManager*) {
    auto driver = std::make_unique<DisposedWhenFound>();
    driver->attached = true;
    made = driver.get();
    return driver;
  };
  theApp.SetFactories(fakes);

  uint8_t buffer[8] = {};
  const std::function<int()> calls[] = {
      [] { return zel::ExBufferElements(); },
      [&] { return zel::ExBufferRead(buffer, sizeof buffer); },
  };
  for (const auto& call : calls) {
    ASSERT_TRUE(zel::Init(nullptr));
    made.load()->Deliver("ABC");
    ASSERT_TRUE(WaitFor([] { return zel::ExBufferElements() == 3; }));
    made.load()->disposeWhenFound = true;
    // The bytes the device sent before it went.
    EXPECT_EQ(call(), 3);
    EXPECT_TRUE(NoDrivers());
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "ABC");
}

TEST_F(Exports, DiscoveryNamesAreHandedOutAndTakenBack) {
  const std::vector<UpnpDevice> devices = {
      {"uuid:1", "Printer A", "192.0.2.1", "80"},
      {"uuid:2", "", "192.0.2.2", "80"},
      {"uuid:3", "ECR", "192.0.2.3", "8080"},
  };
  const std::vector<std::string> names = zel::DeviceNames(devices);
  EXPECT_EQ(names, (std::vector<std::string>{"Printer A", "uuid:2", "ECR"}));

  char** array = nullptr;
  int count = -1;
  ASSERT_TRUE(zel::FillNameArray(names, &array, &count));
  ASSERT_EQ(count, 3);
  ASSERT_NE(array, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(array[i], names[static_cast<size_t>(i)].c_str());
  zel::FreeUpnpDevices(array, count);  // the sanitizer sees a leak or a double free

  // An empty list leaves the array pointer alone.
  array = nullptr;
  count = -1;
  ASSERT_TRUE(zel::FillNameArray({}, &array, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(array, nullptr);

  // The caller's own array is filled in place.
  char* own[3] = {};
  char** ownArray = own;
  ASSERT_TRUE(zel::FillNameArray(names, &ownArray, &count));
  EXPECT_EQ(ownArray, own);
  EXPECT_STREQ(own[1], "uuid:2");
  for (char* name : own) std::free(name);

  // Null entries and a null array are passed over.
  auto** partial = static_cast<char**>(std::calloc(3, sizeof(char*)));
  partial[0] = strdup("one");
  zel::FreeUpnpDevices(partial, 3);
  zel::FreeUpnpDevices(nullptr, 3);
}

// Discovery end to end, on a private network: the device announces itself, the list
// names it, and a TCP connection to it is made by that name.
TEST_F(Exports, DiscoveredDeviceIsListedAndConnectedByName) {
  RUN_IN_PRIVATE_NETWORK([] {
    test_support::LogCapture log;
    peers::DescriptionServer description;
    description.SetAnswer(peers::DescriptionServer::HttpAnswer(
        peers::DescriptionServer::Description("Kelmora ECR", "uuid:ecr-1")));
    peers::FiscalDeviceSimulator sim;
    ASSERT_TRUE(sim.StartTcp());
    peers::SsdpAnnouncer announcer;
    const std::string location = "http://127.0.0.1:" + description.PortText() + "/description.xml";

    // The first call starts the search; a null array address asks for nothing more.
    EXPECT_TRUE(zel::GetUpnpDevices(nullptr, nullptr));
    EXPECT_TRUE(theApp.useNet);
    char** names = nullptr;
    int count = -1;
    ASSERT_TRUE(WaitFor([&] {
      announcer.SendAlive("uuid:ecr-1::upnp:rootdevice", location);
      std::this_thread::sleep_for(50ms);
      zel::FreeUpnpDevices(names, count);
      names = nullptr;
      return zel::GetUpnpDevices(&names, &count) && count == 1;
    }, 5000ms));
    EXPECT_STREQ(names[0], "Kelmora ECR");
    zel::FreeUpnpDevices(names, count);
    // Names without their count could never be given back.
    names = nullptr;
    EXPECT_FALSE(zel::GetUpnpDevices(&names, nullptr));
    EXPECT_EQ(names, nullptr);

    EXPECT_FALSE(zel::UpnpConnect("Other Device", sim.TcpPort()));
    EXPECT_FALSE(zel::UpnpConnect("Kelmora ECR", 0));
    EXPECT_FALSE(zel::UpnpConnect("", sim.TcpPort()));
    ASSERT_TRUE(zel::UpnpConnect("kelmora ecr", sim.TcpPort()));
    EXPECT_EQ(log.Count("upnp connect 'kelmora ecr'  host '127.0.0.1:" + std::to_string(sim.TcpPort()) + "'"), 1);
    EXPECT_EQ(zel::GetConnType(), CONN_TCP);
    EXPECT_EQ(Request(0x30, "found").answer, "found");

    zel::Dispose();
    theApp.ReleaseUpnp();
  });
}

// Disposals racing the wait for a connected driver: each ends the wait, which creates no
// drivers again.
TEST_F(Exports, DisposalsRacingTheWaitForADriver) {
  std::atomic<bool> done{false};
  std::thread requester([&] {
    EXPECT_EQ(Request(0x30, "x").result, -1);
    done = true;
  });
  while (!done) {
    zel::Dispose();
    std::this_thread::sleep_for(3ms);
  }
  requester.join();
}

// A request waits on a device that never answers, or on one that keeps it waiting with a
// SYN every 50 ms (each starts the wait again), while another thread lets go of its line.
// On the library's own drivers, over a pseudo-terminal and over TCP.
class WaitingRequest : public Exports {
 protected:
  enum class Link { Pty, Tcp };

  void SetUp() override {
    Exports::SetUp();
    theApp.SetFactories(DefaultDriverFactories());
  }

  // Opens the line and runs one exchange on it; false when that failed.
  bool Open(Link link) {
    if (link == Link::Pty) {
      if (!sim.StartPty()) return false;
      theApp.SetSerialPort(sim.PortName().c_str());
      if (!zel::Init(nullptr)) return false;
    } else {
      theApp.SetSerialPort(nullptr);
      if (!sim.StartTcp() || !zel::NetConnect("127.0.0.1", sim.TcpPort())) return false;
    }
    return Request(0x30, "warm").answer == "warm";
  }

  // Starts a request that the device keeps waiting, and returns once the device has its
  // frame: from then on the request waits for the answer.
  void StartWaiting(bool synDrip) {
    SimResponse response;
    for (int i = 0; synDrip && i < 200; ++i) response.Syn().Wait(50ms);
    sim.Script(response);
    const size_t before = sim.RequestCount();
    requester = std::thread([this] {
      reply = Request(0x31, "waits");
      ended = std::chrono::steady_clock::now();
    });
    ASSERT_TRUE(sim.WaitForRequests(before + 1, 3000ms));
  }

  // Ends the waiting request with `end`; how long after it began the request returned.
  long EndWaiting(const std::function<void()>& end) {
    const auto start = std::chrono::steady_clock::now();
    end();
    const long callMs = test_support::ElapsedMs(start);
    requester.join();
    // The device stops too: the next request is answered at once.
    sim.Hush();
    const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - start).count();
    std::printf("request ended %ld ms after the call began, which took %ld ms\n", ms, callMs);
    return ms;
  }

  void TearDown() override {
    if (requester.joinable()) {
      zel::Dispose();
      requester.join();
    }
    Exports::TearDown();
  }

  peers::FiscalDeviceSimulator sim;
  std::thread requester;
  Reply reply;
  std::chrono::steady_clock::time_point ended;
};

// Well above what the ending takes (a few ms), so that a busy machine stays within it.
constexpr long kEndsAtOnceMs = 1000;

TEST_F(WaitingRequest, DisposeEndsItAndFreesTheLineForTheNextInit) {
  for (const Link link : {Link::Pty, Link::Tcp}) {
    for (const bool synDrip : {false, true}) {
      SCOPED_TRACE(std::string(link == Link::Pty ? "pty" : "tcp") + (synDrip ? ", SYN" : ", silent"));
      ASSERT_TRUE(Open(link));
      const int threads = test_support::LibraryThreadCount();
      StartWaiting(synDrip);
      EXPECT_LT(EndWaiting([] { zel::Dispose(); }), kEndsAtOnceMs);
      EXPECT_EQ(reply.result, -1);
      EXPECT_TRUE(NoDrivers());
      EXPECT_EQ(test_support::LibraryThreadCount(), 0);

      // The old driver let go of the line: the next initialisation opens it at once, and
      // the next request is answered on one set of threads.
      ASSERT_TRUE(zel::Init(nullptr));
      if (link == Link::Pty) {
        EXPECT_EQ(zel::GetConnType(), CONN_SERIAL);
      }
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Request(0x32, "next").answer, "next");
      EXPECT_LT(test_support::ElapsedMs(start), kEndsAtOnceMs);
      EXPECT_EQ(test_support::LibraryThreadCount(), threads);
      zel::Dispose();
      sim.Stop();
    }
  }
}

TEST_F(WaitingRequest, ResetEndsItAndTheNextRequestIsAnswered) {
  for (const Link link : {Link::Pty, Link::Tcp}) {
    SCOPED_TRACE(link == Link::Pty ? "pty" : "tcp");
    ASSERT_TRUE(Open(link));
    const size_t connections = sim.TcpConnections();
    const int threads = test_support::LibraryThreadCount();
    StartWaiting(true);
    EXPECT_LT(EndWaiting([] { EXPECT_TRUE(zel::Reset()); }), kEndsAtOnceMs);
    EXPECT_EQ(reply.result, -1);
    // Over TCP the new driver connects again by itself, once.
    EXPECT_EQ(Request(0x32, "next").answer, "next");
    EXPECT_EQ(test_support::LibraryThreadCount(), threads);
    if (link == Link::Tcp) {
      EXPECT_EQ(sim.TcpConnections(), connections + 1);
    }
    zel::Dispose();
    sim.Stop();
  }
}

// The caller's zel_net_close ends a request on that link, and the link stays closed until
// the caller connects again.
TEST_F(WaitingRequest, NetCloseEndsItAndKeepsTheLinkClosedUntilAConnect) {
  ASSERT_TRUE(Open(Link::Tcp));
  StartWaiting(true);
  EXPECT_LT(EndWaiting([] { zel::NetClose(); }), kEndsAtOnceMs);
  EXPECT_EQ(reply.result, -1);

  const size_t connections = sim.TcpConnections();
  const size_t requests = sim.RequestCount();
  EXPECT_EQ(Request(0x32, "closed").result, -1);
  EXPECT_EQ(zel::GetConnType(), CONN_NONE);
  EXPECT_TRUE(zel::Reset());
  EXPECT_EQ(Request(0x32, "closed").result, -1);

  EXPECT_TRUE(zel::TestConnection());
  EXPECT_EQ(Request(0x32, "open").answer, "open");
  // The device accepts connections in turn: had a request connected behind the caller's
  // back, that connection would count by now.
  EXPECT_EQ(sim.TcpConnections(), connections + 1);
  EXPECT_EQ(sim.RequestCount(), requests + 1);
}

// A device that closes the TCP link once it has answered: each later request finds the
// link down and connects it again, with USB on as by default and nothing else between.
TEST_F(WaitingRequest, ALinkTheDeviceClosedComesBackForTheNextRequest) {
  sim.SetDefault(SimResponse().Reply().Close());
  ASSERT_TRUE(Open(Link::Tcp));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Closed while idle: the library has seen it go.
    ASSERT_TRUE(WaitFor([] { return zel::GetConnType() == CONN_NONE; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Request(0x33, "again").answer, "again");
    std::printf("connected again and answered in %ld ms\n", test_support::ElapsedMs(start));
  }
  EXPECT_EQ(sim.TcpConnections(), 4u);
}
