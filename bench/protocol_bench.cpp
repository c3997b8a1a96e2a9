// Request round trips against the simulated fiscal device, over TCP on
// 127.0.0.1 and over a pseudo-terminal, beside the wire time of their bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/DllApp.h"
#include "FakeComDriver.h"
#include "FiscalDeviceSimulator.h"
#include "protocol/cZELProtocol.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each line sends 520 requests: the first 20 are untimed in the figures, the other 500 give the
// samples.
constexpr int kWarmUp = 20;
constexpr int kRuns = 500;
constexpr double kBaud = 115200.0;
constexpr double kBitsPerByte = 10.0;  // start, 8 data, stop

struct Figures {
  double median = 0, p90 = 0;
  int failures = 0;
};

// Sends the requests one after another and waits for each reply, so a sample is the whole time of
// one Request call. Failures are counted over the warm-up as well, and a failed request after it
// still adds its time to the samples.
Figures Measure(cZELProtocol& protocol, const std::string& data) {
  DeviceAnswer answer{};
  std::vector<double> ms;
  Figures f;
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    const auto start = Clock::now();
    const int result = protocol.Request(44, data.c_str(), &answer, 0);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (result != 0) ++f.failures;
    if (i >= kWarmUp) ms.push_back(took);
  }
  std::sort(ms.begin(), ms.end());
  // With 500 sorted samples this takes index 250, the 251st smallest, and p90 takes index 450.
  // Both need at least one sample, so kRuns must stay above 0.
  f.median = ms[ms.size() / 2];
  f.p90 = ms[ms.size() * 9 / 10];
  return f;
}

// Request and reply are added because the reply follows the request. For 100 data bytes that is
// 110 + 117 = 227 bytes, 2270 bits, about 19.7 ms.
double WireMs(size_t dataBytes) {
  // The simulator echoes the data: request n + 10 bytes, reply n + 17.
  const double bytes = static_cast<double>(dataBytes + 10 + dataBytes + 17);
  return bytes * kBitsPerByte / kBaud * 1000.0;
}

void Report(const char* transport, size_t dataBytes, const Figures& f, bool serial) {
  const double wire = WireMs(dataBytes);
  std::printf("%-5s data %3zu B: median %7.3f ms  p90 %7.3f ms  wire time at 115200 baud %7.3f ms", transport,
              dataBytes, f.median, f.p90, wire);
  // A serial line cannot beat its wire time, so the pty is judged by what it adds to it; TCP on
  // the loopback has no such floor and gets a fixed limit.
  if (serial)
    std::printf("  (median - wire %+.3f ms; target <= +2 ms: %s)", f.median - wire,
                f.median <= wire + 2.0 ? "met" : "NOT met");
  else
    std::printf("  (target median < 1 ms: %s)", f.median < 1.0 ? "met" : "NOT met");
  if (f.failures) std::printf("  %d FAILED", f.failures);
  std::printf("\n");
}

}  // namespace

int main() {
  // 212 is the longest text a reply can carry, as its LEN byte is 0x2B + text bytes and ends at
  // 0xFF. A request could hold 219, but the echo would not fit.
  const std::vector<size_t> sizes = {1, 100, 212};
  std::printf("%d requests per line, after %d to warm up; the simulator echoes the data.\n", kRuns, kWarmUp);
  {
    peers::FiscalDeviceSimulator sim;
    if (!sim.StartTcp()) return 1;
    // ConnectNet takes no address, so it is stored before the connect.
    theApp.SetNetAddress("127.0.0.1", std::to_string(sim.TcpPort()));
    g_serialEnabled = false;
    g_netEnabled = true;
    FakeComDriver driver;
    driver.usbEnabled = false;
    driver.Open("", 115200);
    if (!driver.GetProtocol()->ConnectNet()) return 1;
    for (const size_t n : sizes) Report("tcp", n, Measure(*driver.GetProtocol(), std::string(n, 'A')), false);
    driver.Dispose();
  }
  {
    peers::FiscalDeviceSimulator sim;
    if (!sim.StartPty()) return 1;
    g_serialEnabled = true;
    g_netEnabled = false;
    FakeComDriver driver;
    driver.usbEnabled = false;
    if (!driver.Open(sim.PortName().c_str(), 115200)) return 1;
    for (const size_t n : sizes) Report("pty", n, Measure(*driver.GetProtocol(), std::string(n, 'A')), true);
    driver.Dispose();
  }
  return 0;
}
