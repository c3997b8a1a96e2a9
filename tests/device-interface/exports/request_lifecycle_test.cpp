// A request that a reset or a disposal ended, and what comes after it, through the
// library's exports on a pseudo-terminal, TCP and both USB paths (the emulated bus; the
// kernel-mode path under ZEL_WDU=1): the device's late answer to the ended request never
// becomes the next request's answer, not even beside a stream of resets; and a request
// that waits for a device that is not there ends with the disposal, which leaves no
// thread behind and opens nothing that turns up later. ZEL_STRESS_REQUESTS sets the
// number of requests the stress sends per path; the figures are printed.
// labels: concurrency

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../support/EchoReply.h"
#include "../../support/TestSupport.h"
#include "../usb/UmockdevPreload.h"
#include "../usb/UsbFiscalEmulator.h"
#include "FiscalDeviceSimulator.h"
#include "LibraryExports.h"
#include "SimFrame.h"

namespace {

using namespace std::chrono_literals;
using library_exports::Bind;
using library_exports::DebugLines;
using library_exports::Reply;
using library_exports::Request;
using peers::SimFrame;
using peers::SimResponse;
using test_support::JoiningThread;
using test_support::LibraryThreadCount;
using test_support::WaitFor;
using Clock = std::chrono::steady_clock;

enum class Link { Pty, Tcp, Libusb, KernelMode };

const char* Name(Link link) {
  switch (link) {
    case Link::Pty:
      return "Pty";
    case Link::Tcp:
      return "Tcp";
    case Link::Libusb:
      return "Libusb";
    case Link::KernelMode:
      return "KernelMode";
  }
  return "?";
}

std::string LinkName(const testing::TestParamInfo<Link>& param) { return Name(param.param); }
void PrintTo(Link link, std::ostream* out) { *out << Name(link); }

bool IsUsb(Link link) { return link == Link::Libusb || link == Link::KernelMode; }

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

void Dispose() { Bind<zel_dispose_fn>("zel_dispose")(); }
bool Init() { return Bind<zel_init_fn>("zel_init")(nullptr) == 1; }
bool Reset() { return Bind<zel_reset_fn>("zel_reset")() == 1; }
int ConnType() { return Bind<zel_get_conn_type_fn>("zel_get_conn_type")(); }

// The library's transports set for one kind of link, and the device on it: the
// simulator on a pseudo-terminal or TCP, or the emulated USB bus. Its end disposes of the
// drivers and restores the defaults.
class Rig {
 public:
  explicit Rig(Link link) : link_(link) {
    // The environment changes below: no thread of the library may read it meanwhile.
    EXPECT_EQ(LibraryThreadCount(), 0);
    if (link == Link::KernelMode) ::setenv("ZEL_WDU", "1", 1);
    if (IsUsb(link)) {
      // The kernel-mode path moves data on its fixed pipes 0x03 and 0x81.
      emulator = std::make_unique<UsbFiscalEmulator>(
          UsbFiscalEmulator::Descriptors(0x5740, 64, link == Link::KernelMode ? 0x03 : 0x01));
      EXPECT_TRUE(emulator->Ready());
    }
    Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(IsUsb(link) ? 1 : 0);
    Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(link == Link::Pty ? 1 : 0);
  }
  ~Rig() {
    Dispose();
    Bind<zel_set_serial_port_fn>("zel_set_serial_port")(nullptr);
    Bind<zel_use_net_connection_fn>("zel_use_net_connection")(0);
    Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(1);
    Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(1);
    EXPECT_TRUE(WaitFor([] { return LibraryThreadCount() == 0; }, 3000ms));
    ::unsetenv("ZEL_WDU");
    emulator.reset();
    sim.Stop();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Link link() const { return link_; }

  // Starts the device and the library on it; true once a request can go out.
  bool Open() {
    switch (link_) {
      case Link::Pty:
        if (!sim.StartPty()) return false;
        Bind<zel_set_serial_port_fn>("zel_set_serial_port")(sim.PortName().c_str());
        return Init() && ConnType() == ZEL_CONN_SERIAL;
      case Link::Tcp:
        return sim.StartTcp() && Init() && Bind<zel_net_connect_fn>("zel_net_connect")("127.0.0.1", sim.TcpPort()) == 1;
      case Link::Libusb:
      case Link::KernelMode:
        return Init() && Connected();
    }
    return false;
  }
  // The link is up again after a reset or a new initialisation: at once on the serial
  // line, at the next request on TCP, once the device is attached again on USB.
  bool Connected() {
    if (link_ == Link::Pty) return ConnType() == ZEL_CONN_SERIAL;
    if (link_ == Link::Tcp) return true;
    return WaitFor([] { return ConnType() == ZEL_CONN_USB; }, 10000ms);
  }

  // The device keeps its answer to the request with this data, and sends it just before
  // it answers the next request: late, and at the worst moment, when that request's own
  // frame has gone out. HeldAnswerReady() returns once the device has the request.
  void HoldAnswerTo(const std::string& data) {
    if (IsUsb(link_)) {
      emulator->SetResponder([this, data](const std::string& frame) {
        const auto request = SimFrame::ReadRequest(frame);
        if (request && request->data == data) {
          held_ = test_support::EchoReply(frame);
          return std::string();
        }
        return std::exchange(held_, std::string()) + test_support::EchoReply(frame);
      });
    } else {
      sim.Script(SimResponse::Silence());
      requestsBefore_ = sim.RequestCount();
    }
    heldData_ = data;
  }
  bool HeldAnswerReady() {
    if (IsUsb(link_)) {
      return WaitFor([&] { return !SentFrames(heldData_).empty(); }, 5000ms);
    }
    if (!sim.WaitForRequests(requestsBefore_ + 1, 5000ms)) return false;
    const peers::SimReceived held = sim.Requests().back();
    sim.Script(SimResponse().Bytes(SimFrame::Reply(held.seq, held.cmd, held.data, peers::kSimDefaultStatus)).Reply());
    return true;
  }
  // The sequence numbers of the frames the device received with this data.
  std::vector<uint8_t> SentFrames(const std::string& data) {
    std::vector<uint8_t> seqs;
    if (IsUsb(link_)) {
      for (const std::string& frame : emulator->Frames()) {
        const auto request = SimFrame::ReadRequest(frame);
        if (request && request->data == data) seqs.push_back(request->seq);
      }
    } else {
      for (const peers::SimReceived& request : sim.Requests())
        if (request.valid && request.data == data) seqs.push_back(request.seq);
    }
    return seqs;
  }

  peers::FiscalDeviceSimulator sim;
  std::unique_ptr<UsbFiscalEmulator> emulator;

 private:
  const Link link_;
  std::string heldData_;
  size_t requestsBefore_ = 0;
  std::string held_;  // the emulator's thread only
};

// ---------------------------------------------------------------- the late answer

enum class Ending { Reset, DisposeInit };

struct LateCase {
  Link link;
  Ending ending;
};

void PrintTo(const LateCase& c, std::ostream* out) {
  *out << Name(c.link) << (c.ending == Ending::Reset ? " reset" : " dispose and init");
}

std::string LateCaseName(const testing::TestParamInfo<LateCase>& param) {
  return std::string(Name(param.param.link)) + (param.param.ending == Ending::Reset ? "Reset" : "DisposeInit");
}

class LateAnswer : public testing::TestWithParam<LateCase> {};

INSTANTIATE_TEST_SUITE_P(Links, LateAnswer,
                         testing::Values(LateCase{Link::Pty, Ending::Reset}, LateCase{Link::Pty, Ending::DisposeInit},
                                         LateCase{Link::Tcp, Ending::Reset}, LateCase{Link::Tcp, Ending::DisposeInit},
                                         LateCase{Link::Libusb, Ending::Reset},
                                         LateCase{Link::Libusb, Ending::DisposeInit},
                                         LateCase{Link::KernelMode, Ending::Reset},
                                         LateCase{Link::KernelMode, Ending::DisposeInit}),
                         LateCaseName);

// The ended request is the first on its drivers and the next one the first on the new
// drivers, with the same command: numbered alike, the late answer would pass for the
// next one's.
TEST_P(LateAnswer, TheNextRequestGetsItsOwnAnswer) {
  Rig rig(GetParam().link);
  ASSERT_TRUE(rig.Open());
  rig.HoldAnswerTo("ended");
  Reply ended;
  {
    JoiningThread requester([&] { ended = Request(0x30, "ended"); });
    ASSERT_TRUE(rig.HeldAnswerReady());
    if (GetParam().ending == Ending::Reset) {
      EXPECT_TRUE(Reset());
    } else {
      Dispose();
      EXPECT_TRUE(Init());
    }
  }
  EXPECT_EQ(ended.result, -1);
  ASSERT_TRUE(rig.Connected());

  const Reply next = Request(0x30, "next");
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(next.answer, "next");
  // The late answer did come, ahead of the next one, and only its number told them apart.
  const std::vector<uint8_t> first = rig.SentFrames("ended"), second = rig.SentFrames("next");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(Request(0x30, "after").answer, "after");
}

// ---------------------------------------------------------------- resets beside requests

int Count(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? std::min(count, 100000) : fallback;
}

// How late the device answers a request with this text: 0 to 150 ms, so that some
// answers come after the next drivers have opened the line, others before.
std::chrono::milliseconds LateBy(const std::string& data) {
  return std::chrono::milliseconds(std::hash<std::string>{}(data) % 150);
}

// A USB device whose answers come late: each reply goes onto the bus when its time has
// come, from a thread of its own, as the device's work ends.
class LateUsbDevice {
 public:
  explicit LateUsbDevice(UsbFiscalEmulator& emulator)
      : emulator_(emulator), sender_([this] { Send(); }, [this] { Stop(); }) {
    emulator_.SetResponder([this](const std::string& frame) {
      const auto request = SimFrame::ReadRequest(frame);
      const auto delay = request ? LateBy(request->data) : Clock::duration{};
      {
        std::lock_guard guard(mutex_);
        due_.push_back({Clock::now() + delay, test_support::EchoReply(frame)});
      }
      wake_.notify_all();
      return std::string();
    });
  }
  ~LateUsbDevice() { emulator_.SetResponder(nullptr); }

 private:
  void Send() {
    std::unique_lock guard(mutex_);
    while (!stop_) {
      if (due_.empty()) {
        wake_.wait(guard);
        continue;
      }
      const auto [at, reply] = due_.front();
      if (wake_.wait_until(guard, at) != std::cv_status::timeout) continue;
      due_.pop_front();
      guard.unlock();
      emulator_.Deliver(reply);
      guard.lock();
    }
  }
  void Stop() {
    {
      std::lock_guard guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
  }

  UsbFiscalEmulator& emulator_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<Clock::time_point, std::string>> due_;
  bool stop_ = false;
  JoiningThread sender_;
};

class ResetStress : public testing::TestWithParam<Link> {};

INSTANTIATE_TEST_SUITE_P(Links, ResetStress, testing::Values(Link::Pty, Link::Libusb, Link::KernelMode),
                         LinkName);

// One thread sends requests, each with a text of its own, to a device that answers each
// 0 to 150 ms late; beside it one thread resets the library again and again, another
// disposes of it and initialises it. Many requests end with a late answer on the way,
// which arrives on the next drivers; none may be taken for another request's answer.
TEST_P(ResetStress, NoAnswerGoesToAnotherRequest) {
  // At least this many requests, and on until enough were answered and enough ended.
  const int requests = Count("ZEL_STRESS_REQUESTS", 40);
  constexpr int kEnough = 5;
  Rig rig(GetParam());
  std::unique_ptr<LateUsbDevice> usbDevice;
  if (IsUsb(GetParam())) {
    usbDevice = std::make_unique<LateUsbDevice>(*rig.emulator);
  } else {
    rig.sim.SetResponder([](uint8_t, const std::string& data) -> std::optional<SimResponse> {
      return SimResponse().Wait(LateBy(data)).Reply();
    });
  }
  ASSERT_TRUE(rig.Open());

  int answered = 0, ended = 0, wrong = 0;
  std::string failed;
  std::atomic<bool> sending{true};
  {
    const auto stop = [&] { sending = false; };
    JoiningThread resetter([&] {
      for (int i = 0; sending; ++i) {
        (void)Reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + i * 13 % 60));
      }
    }, stop);
    JoiningThread disposer([&] {
      for (int i = 0; sending; ++i) {
        Dispose();
        (void)Init();
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + i * 17 % 80));
      }
    }, stop);
    // A thread of its own, not the test's main one: the asan preset's leak check (GCC 12)
    // can crash at exit on the main thread's record of the loaded library's thread-local
    // storage after such churn.
    int sent = 0;
    JoiningThread sender([&] {
      for (; (sent < requests || answered < kEnough || ended < kEnough) && sent < 20 * requests; ++sent) {
        const std::string data = "r" + std::to_string(sent);
        const Reply reply = Request(0x30, data.c_str());
        if (reply.result != 0) {
          ++ended;
          if (!reply.answer.empty()) ++wrong, failed += " " + data + "(-1)=" + reply.answer;
        } else if (reply.answer == data) {
          ++answered;
        } else {
          ++wrong, failed += " " + data + "=" + reply.answer;
        }
      }
    });
    sender.join();
    sending = false;
    std::printf("%s: %d requests beside resets and disposals: %d answered, %d ended, %d wrong\n", Name(GetParam()),
                sent, answered, ended, wrong);
  }
  EXPECT_EQ(wrong, 0) << failed;
  // Both happened: a stress that never ended a request, or never let one through, shows nothing.
  EXPECT_GE(answered, kEnough);
  EXPECT_GE(ended, kEnough);
}

// ---------------------------------------------------------------- waiting for a device

// What a request waits for: a serial port that is missing, a TCP server that refuses, or
// (with USB on) a device that is not plugged in, on either USB path; each turns up later.
class Absent {
 public:
  explicit Absent(Rig& rig) : rig_(rig) {}
  ~Absent() {
    if (listener_ >= 0) ::close(listener_);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  Absent(const Absent&) = delete;
  Absent& operator=(const Absent&) = delete;

  // The library set to use it; no drivers exist afterwards.
  bool Prepare() {
    switch (rig_.link()) {
      case Link::Pty:
        folder_ = test_support::MakeTempFolder("zel-absent-");
        port_ = folder_ + "/ttyLATER";
        Bind<zel_set_serial_port_fn>("zel_set_serial_port")(port_.c_str());
        return true;
      case Link::Tcp: {
        // Bound, not listening: a connect is refused until it listens.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
          return false;
        // Refused; it stores the address all the same. The lookup made drivers: gone again.
        const bool connected = Bind<zel_net_connect_fn>("zel_net_connect")("127.0.0.1", ntohs(address.sin_port)) == 1;
        Dispose();
        return !connected;
      }
      case Link::Libusb:
      case Link::KernelMode:
        rig_.emulator->Unplug();
        claims_ = rig_.emulator->claims.load();
        return true;
    }
    return false;
  }

  // It turns up: the port's name leads to a line with a device on it, the server
  // listens, the device is plugged in.
  bool Appear() {
    switch (rig_.link()) {
      case Link::Pty:
        return rig_.sim.StartPty() && ::symlink(rig_.sim.PortName().c_str(), port_.c_str()) == 0;
      case Link::Tcp:
        return ::listen(listener_, 4) == 0;
      case Link::Libusb:
      case Link::KernelMode:
        return rig_.emulator->Plug(3);
    }
    return false;
  }

  // The library has opened it.
  bool Opened(const DebugLines& log) {
    switch (rig_.link()) {
      case Link::Pty:
        return log.CountContaining("Serial '" + port_ + "' opened") > 0;
      case Link::Tcp: {
        pollfd pending{listener_, POLLIN, 0};
        return ::poll(&pending, 1, 0) > 0;
      }
      case Link::Libusb:
      case Link::KernelMode:
        return rig_.emulator->claims.load() > claims_;
    }
    return false;
  }

 private:
  Rig& rig_;
  std::string folder_, port_;
  int listener_ = -1;
  int claims_ = 0;
};

class WaitForADevice : public testing::TestWithParam<Link> {};

INSTANTIATE_TEST_SUITE_P(Absent, WaitForADevice, testing::Values(Link::Pty, Link::Tcp, Link::Libusb, Link::KernelMode),
                         LinkName);

// The request creates the drivers and waits up to 1 s for a connected one; zel_dispose
// from another thread meanwhile ends it, and brings nothing back.
TEST_P(WaitForADevice, DisposeEndsTheWaitAndNothingComesBack) {
  Rig rig(GetParam());
  Absent absent(rig);
  ASSERT_TRUE(absent.Prepare());
  ASSERT_EQ(LibraryThreadCount(), 0);
  DebugLines log;
  Reply reply;
  Clock::time_point ended;
  long disposeMs = 0;
  {
    JoiningThread requester([&] {
      reply = Request(0x30, "waits");
      ended = Clock::now();
    });
    // The request's own initialisation, which holds the lock a disposal takes: the
    // disposal below comes after it, while the request waits.
    ASSERT_TRUE(WaitFor([&] { return log.CountContaining("=== usb ") == 1; }, 5000ms)) << log.Last();
    const Clock::time_point start = Clock::now();
    Dispose();
    disposeMs = Ms(Clock::now() - start);
    requester.join();
    std::printf("%s: zel_dispose took %ld ms; the request ended %ld ms after it began\n", Name(GetParam()), disposeMs,
                Ms(ended - start));
  }
  EXPECT_EQ(reply.result, -1);
  EXPECT_EQ(reply.answer, "");
  EXPECT_TRUE(WaitFor([] { return LibraryThreadCount() == 0; }, 2000ms)) << LibraryThreadCount() << " threads";

  ASSERT_TRUE(absent.Appear());
  // Long enough for a serial port's reader to try its port twice, had one been left.
  EXPECT_FALSE(WaitFor([&] { return absent.Opened(log); }, 1000ms));
  EXPECT_EQ(log.CountContaining("=== usb "), 1) << log.Last();
  EXPECT_EQ(LibraryThreadCount(), 0);
}

}  // namespace
