// UPnP discovery: a description fetch that gets no answer is bounded by 6000 ms.
// labels: slow

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../support/TestSupport.h"
#include "discovery/SSDPclient.h"
#include "SsdpAnnouncer.h"

namespace {

using peers::DescriptionServer;
using peers::SsdpAnnouncer;
using test_support::ElapsedMs;

TEST(SsdpFetchLimit, SilentDescriptionServerIsGivenUpAfter6000Ms) {
  DescriptionServer server("127.0.0.1", DescriptionServer::Mode::Silent);
  SSDPclient client;
  const std::string datagram = SsdpAnnouncer::Notify(
      "ssdp:alive", "uuid:slow", "http://127.0.0.1:" + server.PortText() + "/description.xml");
  const auto start = std::chrono::steady_clock::now();
  // The datagram goes straight to the handler, with no multicast socket. Only this call is timed,
  // so the fetch has to finish inside it.
  SSDPclient::OnDatagram(datagram.c_str(), static_cast<uint32_t>(datagram.size()), "127.0.0.1", &client);
  const long elapsed = ElapsedMs(start);
  // The lower bound rules out a fetch that fails at once; the upper one leaves 1000 ms over the
  // limit for a busy machine.
  EXPECT_GE(elapsed, 5900);
  EXPECT_LE(elapsed, 7000);
  std::vector<UpnpDevice> devices;
  EXPECT_FALSE(client.CopyDevices(devices));
  // Exactly one request: the server was reached, and the fetch was not repeated after the
  // time-out.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
