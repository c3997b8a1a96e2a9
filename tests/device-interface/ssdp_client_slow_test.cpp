// UPnP discovery: a description fetch that gets no usable answer is bounded by 6000 ms.
// labels: slow

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "SSDPclient.h"
#include "SsdpAnnouncer.h"

namespace {

using peers::DescriptionServer;
using peers::SsdpAnnouncer;
using test_support::ElapsedMs;

TEST(SsdpFetchLimit, AnswerlessDescriptionServersAreGivenUpAfter6000Ms) {
  struct Case {
    const char* name;
    DescriptionServer::Mode mode;
    std::string answer;
    long atLeastMs;  // a close seen at once may end the wait early
  };
  // A silent server must use up the whole limit, so its lower bound is 6000 ms less 100 ms of
  // slack for timing.
  const Case cases[] = {
      {"never answers", DescriptionServer::Mode::Silent, "", 5900},
      {"answers without a length or a name, then closes", DescriptionServer::Mode::Answer,
       std::string(300, '\x01'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DescriptionServer server("127.0.0.1", c.mode);
    if (!c.answer.empty()) server.SetAnswer(c.answer);
    SSDPclient client;
    const std::string datagram = SsdpAnnouncer::Notify(
        "ssdp:alive", "uuid:slow", "http://127.0.0.1:" + server.PortText() + "/description.xml");
    const auto start = std::chrono::steady_clock::now();
    // The announcement is handed over directly, with no multicast involved. The description fetch
    // runs inside this call, so the time taken around it is the length of the fetch.
    SSDPclient::OnDatagram(datagram.c_str(), static_cast<uint32_t>(datagram.size()), &client);
    const long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, c.atLeastMs);
    EXPECT_LE(elapsed, 7000);
    std::vector<UpnpDevice> devices;
    EXPECT_FALSE(client.CopyDevices(devices));
    // One request shows that the announcement did lead to a fetch, so the missing device is not
    // due to an ignored datagram, and that the fetch was not repeated.
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

}  // namespace
