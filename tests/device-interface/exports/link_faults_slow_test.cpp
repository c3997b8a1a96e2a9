// A device, or anything else on the line, that misbehaves: a flood of short frames, and a
// table of faults. Through the library's exports over the simulated device, on a
// pseudo-terminal and on TCP: every request ends within the protocol's bounds, the next
// good exchange succeeds, the log stays short, and no thread or memory is left behind.
// labels: slow timing

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../../support/TestSupport.h"
#include "FiscalDeviceSimulator.h"
#include "LibraryExports.h"

namespace {

using namespace std::chrono_literals;
using library_exports::Bind;
using library_exports::DebugLines;
using library_exports::Request;
using peers::FiscalDeviceSimulator;
using peers::SimReply;
using peers::SimResponse;
using test_support::LibraryThreadCount;
using test_support::WaitFor;
using Clock = std::chrono::steady_clock;

enum class Transport { Pty, Tcp };

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The library on the simulated device, with USB off as on a machine without the device
// (or on, as by default).
class LinkRig {
 public:
  explicit LinkRig(Transport transport, bool usb = false) : transport_(transport) {
    Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(usb ? 1 : 0);
    if (transport == Transport::Pty) {
      EXPECT_TRUE(sim.StartPty());
      Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(1);
      Bind<zel_set_serial_port_fn>("zel_set_serial_port")(sim.PortName().c_str());
      EXPECT_EQ(Bind<zel_init_fn>("zel_init")(nullptr), 1);
      EXPECT_EQ(Bind<zel_get_conn_type_fn>("zel_get_conn_type")(), ZEL_CONN_SERIAL);
    } else {
      EXPECT_TRUE(sim.StartTcp());
      Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(0);
      EXPECT_EQ(Bind<zel_init_fn>("zel_init")(nullptr), 1);
      EXPECT_EQ(Bind<zel_net_connect_fn>("zel_net_connect")("127.0.0.1", sim.TcpPort()), 1);
    }
  }
  ~LinkRig() {
    Bind<zel_dispose_fn>("zel_dispose")();
    Bind<zel_set_serial_port_fn>("zel_set_serial_port")(nullptr);
    Bind<zel_use_net_connection_fn>("zel_use_net_connection")(0);
    Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(1);
    Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(1);
    sim.Stop();
  }

  Transport transport() const { return transport_; }

  FiscalDeviceSimulator sim;

 private:
  Transport transport_;
};

const char* Name(Transport t) { return t == Transport::Pty ? "Pty" : "Tcp"; }

// ---------------------------------------------------------------- flood

class Flood : public testing::TestWithParam<Transport> {};

std::string TransportName(const testing::TestParamInfo<Transport>& param) { return Name(param.param); }

INSTANTIATE_TEST_SUITE_P(Transports, Flood, testing::Values(Transport::Pty, Transport::Tcp), TransportName);

// The device floods as fast as the line takes it: the serial port leaves what its ring
// cannot take in the pseudo-terminal, which then holds the device back after some
// 64 KiB, so the reply behind the flood waits in order behind at most that much.
// Unbounded on TCP, loopback's buffers grow to some 4 MiB, whose drain measures the
// machine rather than the library; at 1 MiB/s, which the library reads several times
// over on 2 busy cores, little is left when the flood ends. Either way the reply comes
// to the first request (a lost one would be waited out and the request sent again),
// and the 2000 ms bound is some twenty times what that takes on 2 busy cores.
TEST_P(Flood, ThreeSecondsOfShortFramesLeaveTheLinkUsableAndTheLogShort) {
  LinkRig rig(GetParam());
  DebugLines log;
  const size_t rate = GetParam() == Transport::Tcp ? 1 : 0;
  rig.sim.Script(SimResponse().Answer("before").Flood(std::string("\x01\x03", 2), 3000ms, rate));
  ASSERT_EQ(Request(0x30, "x").answer, "before");
  ASSERT_TRUE(rig.sim.WaitForFloodEnd(10s));
  const Clock::time_point floodEnd = *rig.sim.FloodEnd();

  const library_exports::Reply reply = Request(0x30, "after");
  const long usableMs = Ms(Clock::now() - floodEnd);
  std::printf("flood on %s: link usable %ld ms after the flood ended; %ld log lines\n", Name(GetParam()),
              usableMs, log.Count());
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.answer, "after");
  EXPECT_EQ(rig.sim.RequestCount(), 2u);
  EXPECT_LT(usableMs, 2000);
  EXPECT_LT(log.Count(), 100) << log.Last();
}

// ---------------------------------------------------------------- faults

// What the device does with one request, what happens meanwhile, and how the request
// must end: its result and the time it may take under the protocol's rules (5250 ms per
// wait for the reply, one device reset and resend after the first, the device closed
// after the second; at most 11 sends on NAKs; a SYN keeps the request waiting).
struct Fault {
  const char* name;
  std::function<void(FiscalDeviceSimulator&)> script;
  std::function<void(LinkRig&)> during;  // once the request has reached the device
  std::function<void(LinkRig&)> after;   // before the next exchange
  int result;
  long minMs;
  long maxMs;
  long tcpMaxMs = 0;  // set: TCP's own bound
};

// 300 bytes of noise without a frame's end or a control byte of the protocol, then an
// unfinished frame.
std::string Garbage() {
  std::string bytes;
  uint32_t state = 12345;
  while (bytes.size() < 300) {
    state = state * 1103515245u + 12345u;
    const auto byte = static_cast<char>(state >> 24);
    if (byte != 0x01 && byte != 0x03 && byte != 0x15 && byte != 0x16) bytes.push_back(byte);
  }
  return bytes + "\x1b[2J\n\x01\x2C";
}

SimReply Cut(size_t bytes) {
  SimReply reply;
  reply.cutAfter = bytes;
  return reply;
}

SimReply WrongSeq() {
  SimReply reply;
  reply.seq = 0x7A;
  return reply;
}

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      // Nothing to either send: the device is closed, the port with it; the caller's
      // reset brings it back.
      {"Silence", [](auto& sim) { sim.Script(SimResponse::Silence(), 2); }, nullptr,
       [](LinkRig& rig) {
         if (rig.transport() == Transport::Pty) {
           EXPECT_EQ(Bind<zel_reset_fn>("zel_reset")(), 1);
         }
       },
       -1, 10400, 12500},
      {"Garbage", [](auto& sim) { sim.Script(SimResponse().Bytes(Garbage())); }, nullptr, nullptr, 0, 5200, 7000},
      {"PartialReplyThenStall", [](auto& sim) { sim.Script(SimResponse().Reply(Cut(9))); }, nullptr, nullptr, 0,
       5200, 7000},
      {"WrongSeq", [](auto& sim) { sim.Script(SimResponse().Reply(WrongSeq())); }, nullptr, nullptr, 0, 5200, 7000},
      {"NakStorm", [](auto& sim) { sim.SetDefault(SimResponse().Bytes(std::string(64, '\x15'))); }, nullptr,
       [](LinkRig& rig) { rig.sim.SetDefault(SimResponse::Echo()); }, -1, 0, 2000},
      // At 1 MiB/s, still some hundred times a serial line: unbounded, the storm would
      // queue in the kernel's buffers as much as the machine's load lets it, and the
      // reply behind it would arrive as late. Nothing of it is dropped: the reply comes
      // behind it, without the reset path.
      {"SynStorm", [](auto& sim) { sim.Script(SimResponse().Flood("\x16", 2000ms, 1).Reply()); }, nullptr,
       nullptr, 0, 2000, 4000},
      // TCP: the connection is reset under the request, half way through the reply; the
      // resend finds the device listening again. Pty: the line drops and comes back.
      {"Reset",
       [](auto& sim) { sim.Script(SimResponse().Reply(Cut(7)).Wait(50ms).Close(true)); },
       [](LinkRig& rig) {
         if (rig.transport() == Transport::Pty) {
           std::this_thread::sleep_for(100ms);
           EXPECT_TRUE(rig.sim.RenewPty());
         }
       },
       nullptr, 0, 0, 7000, 2000},
      {"LostPty", [](auto& sim) { sim.Script(SimResponse::Silence()); },
       [](LinkRig& rig) { rig.sim.DropPty(); },
       [](LinkRig& rig) { EXPECT_TRUE(rig.sim.RenewPty()); }, -1, 5200, 7000},
  };
  return faults;
}

struct FaultCase {
  Transport transport;
  size_t fault;
};

std::vector<FaultCase> FaultCases() {
  std::vector<FaultCase> cases;
  for (size_t i = 0; i < Faults().size(); ++i) {
    cases.push_back({Transport::Pty, i});
    if (std::string(Faults()[i].name) != "LostPty") cases.push_back({Transport::Tcp, i});
  }
  return cases;
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << Name(c.transport) << Faults()[c.fault].name; }

class FaultTable : public testing::TestWithParam<FaultCase> {};

std::string FaultCaseName(const testing::TestParamInfo<FaultCase>& param) {
  return std::string(Name(param.param.transport)) + Faults()[param.param.fault].name;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, testing::ValuesIn(FaultCases()), FaultCaseName);

TEST_P(FaultTable, RequestEndsInBoundsAndTheNextExchangeSucceeds) {
  const Fault& fault = Faults()[GetParam().fault];
  LinkRig rig(GetParam().transport);
  DebugLines log;
  ASSERT_EQ(Request(0x30, "warm").answer, "warm");
  const int threads = LibraryThreadCount();
  const size_t heap = HeapInUse();

  rig.sim.ClearRequests();
  fault.script(rig.sim);
  const Clock::time_point start = Clock::now();
  auto pending = std::async(std::launch::async, [] { return Request(0x31, "fault"); });
  if (fault.during) {
    ASSERT_TRUE(rig.sim.WaitForRequests(1, 3s));
    fault.during(rig);
  }
  const library_exports::Reply reply = pending.get();
  const long elapsedMs = Ms(Clock::now() - start);
  std::printf("%s on %s: %d after %ld ms, %zu frames sent\n", fault.name, Name(GetParam().transport),
              reply.result, elapsedMs, rig.sim.RequestCount());
  EXPECT_EQ(reply.result, fault.result);
  EXPECT_GE(elapsedMs, fault.minMs);
  const bool tcp = GetParam().transport == Transport::Tcp;
  EXPECT_LE(elapsedMs, tcp && fault.tcpMaxMs != 0 ? fault.tcpMaxMs : fault.maxMs);
  if (reply.result == 0) {
    EXPECT_EQ(reply.answer, "fault");
  }

  if (fault.after) fault.after(rig);
  // The serial port is open again. A TCP link that went down is the next request's to
  // connect: the connection test would hide it if it did not.
  if (!tcp) {
    EXPECT_TRUE(WaitFor([] { return Bind<zel_get_conn_type_fn>("zel_get_conn_type")() == ZEL_CONN_SERIAL; }, 3000ms));
  }
  const Clock::time_point next = Clock::now();
  const library_exports::Reply good = Request(0x32, "next");
  EXPECT_EQ(good.result, 0);
  EXPECT_EQ(good.answer, "next");
  EXPECT_LT(Ms(Clock::now() - next), 1000);

  EXPECT_TRUE(WaitFor([&] { return LibraryThreadCount() == threads; }, 2000ms))
      << LibraryThreadCount() << " threads, " << threads << " before";
  EXPECT_LE(HeapInUse(), heap + 256 * 1024);
  EXPECT_LT(log.Count(), 100) << log.Last();
}

// With USB on, as by default, a TCP link that the device resets under a request: the
// request's resend connects again at once and is answered, as with USB off; its reset does
// not look for a USB device that the request never used.
TEST(TcpResetWithUsbOn, TheRequestConnectsAgainAndIsAnswered) {
  LinkRig rig(Transport::Tcp, true);
  ASSERT_EQ(Request(0x30, "warm").answer, "warm");
  rig.sim.Script(SimResponse().Reply(Cut(7)).Wait(50ms).Close(true));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Request(0x31, "reset").answer, "reset");
  const long resetMs = Ms(Clock::now() - start);
  std::printf("reset under the request: answered after %ld ms\n", resetMs);
  // Far below the 3.5 s a look for a USB device takes, whatever the machine's load.
  EXPECT_LT(resetMs, 2500);
  EXPECT_EQ(Request(0x32, "next").answer, "next");
  EXPECT_EQ(rig.sim.TcpConnections(), 2u);
}

}  // namespace
