// UPnP discovery: announcements read, descriptions fetched, the device list kept; the
// search end to end on a private network.
// labels: concurrency

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../support/Loopback.h"
#include "../../support/TestSupport.h"
#include "PrivateNetwork.h"
#include "discovery/SSDPclient.h"
#include "SsdpAnnouncer.h"

namespace {

using namespace std::chrono_literals;
using peers::DescriptionServer;
using peers::SsdpAnnouncer;
using test_support::ElapsedMs;
using test_support::LogCapture;
using test_support::LibraryThreadCount;
using test_support::WaitFor;
using Clock = std::chrono::steady_clock;

// The tests expect the device id to be the part of this text before the "::", so kUsn has to start
// with exactly the text of kUdn.
constexpr const char* kUsn =
    "uuid:2fac1234-31f8-11b4-a222-08002b34c003::urn:schemas-upnp-org:device:Basic:1";
constexpr const char* kUdn = "uuid:2fac1234-31f8-11b4-a222-08002b34c003";

// Hands the datagram over as the socket does, but in a buffer of exactly its length,
// so that a read past the end shows under ASan.
void Deliver(SSDPclient& client, const std::string& text, const std::string& sender = "127.0.0.1") {
  // A vector has no terminating NUL after its last byte, unlike the string, so code that relies on
  // one instead of the length reads outside the allocation.
  std::vector<char> exact(text.begin(), text.end());
  // An empty vector may return a null data pointer, so the empty datagram passes a valid pointer
  // with length 0. Tests look at the device list right after this call, so they depend on the
  // description fetch being finished when OnDatagram returns.
  SSDPclient::OnDatagram(exact.empty() ? "" : exact.data(), static_cast<uint32_t>(exact.size()),
                         sender.c_str(), &client);
}

// CopyDevices appends, so starting from an empty vector makes the result exactly the current list.
// It is a snapshot: call this again after a further datagram.
std::vector<UpnpDevice> Devices(const SSDPclient& client) {
  std::vector<UpnpDevice> devices;
  client.CopyDevices(devices);
  return devices;
}

// The default host equals the default sender in Deliver. A test that changes one without the other
// gets an announcement the client ignores, because the LOCATION must name its sender.
std::string Url(const DescriptionServer& server, const std::string& host = "127.0.0.1") {
  return "http://" + host + ":" + server.PortText() + "/description.xml";
}

// ---- Announcements, read without multicast ----

TEST(SsdpAnnouncement, AliveListsTheDeviceUnderItsFriendlyName) {
  // Declared before the client, so the capture outlives it.
  LogCapture log;
  DescriptionServer server;
  server.SetAnswer(DescriptionServer::HttpAnswer(DescriptionServer::Description("Kitchen Printer", kUdn)));
  SSDPclient client;
  Deliver(client, SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server)));

  auto devices = Devices(client);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].udn, kUdn);
  EXPECT_EQ(devices[0].friendlyName, "Kitchen Printer");
  EXPECT_EQ(devices[0].host, "127.0.0.1");
  EXPECT_EQ(devices[0].port, server.PortText());
  ASSERT_EQ(server.Requests().size(), 1u);
  // The whole request is compared, so a changed header, order or blank line fails here. The Host
  // header carries no port, although the server listens on one that the URL names.
  EXPECT_EQ(server.Requests()[0],
            "GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Cache-Control: no-cache, no-store, max-age=0\r\n\r\n");
  // The number in brackets is the length of the list once the device is in it, here 1. It is not a
  // running count of announcements.
  EXPECT_EQ(log.Count(std::string("upnp [1] added udn ") + kUdn +
                      "  fr-name 'Kitchen Printer'  host '127.0.0.1:" + server.PortText() + "'"),
            1);
}

TEST(SsdpAnnouncement, NamesFromTheNetworkReachTheLogEscaped) {
  struct Case {
    std::string name;
    std::string logged;
  };
  // Some literals are split before "31m" because a hex escape takes in as many hex digits as
  // follow: "\x9b31" would be read as one oversized character. In the expected text a control byte
  // becomes a backslash, an x and two upper-case digits, so the line feed turns into \x0A and the
  // forged "upnp [9]" stays inside the real log line.
  const Case cases[] = {
      // 0x9B and 0x85 are a control sequence and a line end to a terminal of 8-bit
      // controls; the Greek letters of code page 1253 (0xA0 on) stay readable.
      {"Till\x1b[2J\nupnp [9] added udn forged\x7f\x80\x9b" "31m\x85\x9f\xA0\xD4\xE1\xEC\xE5\xDF\xEF\xFF",
       "Till\\x1B[2J\\x0Aupnp [9] added udn forged\\x7F\\x80\\x9B" "31m\\x85\\x9F"
       "\xA0\xD4\xE1\xEC\xE5\xDF\xEF\xFF"},
      // A UTF-8 name stays whole, though half its letters have a second byte in 0x80-0x9F;
      // the same controls in UTF-8 are escaped.
      {"Μηχανή ταμείου ΖΕΛ\xC2\x9B" "31m\xC2\x85", "Μηχανή ταμείου ΖΕΛ\\xC2\\x9B" "31m\\xC2\\x85"},
  };
  // A fresh log, server and client for each name keep the bracketed number at 1 and let the exact
  // count of 1 refer to this name alone.
  for (const Case& c : cases) {
    LogCapture log;
    DescriptionServer server;
    server.SetAnswer(DescriptionServer::HttpAnswer(DescriptionServer::Description(c.name, kUdn)));
    SSDPclient client;
    Deliver(client, SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server)));
    ASSERT_EQ(Devices(client).size(), 1u);
    EXPECT_EQ(Devices(client)[0].friendlyName, c.name);  // kept as it came
    EXPECT_EQ(log.Count(std::string("upnp [1] added udn ") + kUdn + "  fr-name '" + c.logged +
                        "'  host '127.0.0.1:" + server.PortText() + "'"),
              1);
  }
}

// One server serves the whole table, while each case gets its own client, so a device listed by
// one form cannot hide a failure of the next.
TEST(SsdpAnnouncement, ReadsTheFormsAnAnnouncementComesIn) {
  DescriptionServer server;
  const std::string port = server.PortText();
  struct Case {
    const char* name;
    std::string datagram;
    std::string udn;
    std::string requestLine;
  };
  const Case cases[] = {
      {"lower-case request line, upper-case NTS",
       "notify * HTTP/1.1\r\nLOCATION: http://127.0.0.1:" + port + "/d.xml\r\nNTS: SSDP:ALIVE\r\nUSN: " +
           kUsn + "\r\n\r\n",
       kUdn, "GET /d.xml HTTP/1.1"},
      {"LF line ends only",
       "NOTIFY * HTTP/1.1\nLOCATION: http://127.0.0.1:" + port + "/d.xml\nNTS: ssdp:alive\nUSN: " + kUsn +
           "\n\n",
       kUdn, "GET /d.xml HTTP/1.1"},
      {"a USN that is only the UDN",
       SsdpAnnouncer::Notify("ssdp:alive", "uuid:only-the-udn", "http://127.0.0.1:" + port + "/x"),
       "uuid:only-the-udn", "GET /x HTTP/1.1"},
      {"no scheme, no path",
       SsdpAnnouncer::Notify("ssdp:alive", kUsn, "127.0.0.1:" + port), kUdn, "GET / HTTP/1.1"},
      {"no blank after the colon, path with a query",
       "NOTIFY * HTTP/1.1\r\nLocation:http://127.0.0.1:" + port +
           "/a/b.xml?x=1 \r\nNTS: ssdp:alive\r\nUSN:: " + kUsn + "\r\n\r\n",
       kUdn, "GET /a/b.xml?x=1 HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests pile up on the shared server, so the count is taken first; before + 1 afterwards
    // proves that one datagram caused exactly one fetch.
    const size_t before = server.Requests().size();
    SSDPclient client;
    Deliver(client, c.datagram);
    auto devices = Devices(client);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].udn, c.udn);
    // No answer was set on this server, so this is the name in its default description.
    EXPECT_EQ(devices[0].friendlyName, "Test Device");
    EXPECT_EQ(devices[0].host, "127.0.0.1");
    EXPECT_EQ(devices[0].port, port);
    ASSERT_EQ(server.Requests().size(), before + 1);
    // Only the beginning is compared, since the headers after the request line are the same for
    // these forms and are checked in full elsewhere.
    EXPECT_EQ(server.Requests().back().substr(0, c.requestLine.size()), c.requestLine);
  }
}

TEST(SsdpAnnouncement, WhatIsNotAUsableAnnouncementChangesNothing) {
  DescriptionServer server;
  const std::string url = Url(server);
  struct Case {
    const char* name;
    std::string datagram;
    // Rows that leave this out come from the host their URL names, so they fail for the reason in
    // their name and not for a foreign sender.
    std::string sender = "127.0.0.1";
  };
  // Most rows use the live server's URL, so a wrongly accepted one would show up as a connection.
  // The noise row is 7 + 65529 = 65536 bytes. The port row adds 65536: 40000 becomes 105536, which
  // cut to 16 bits is 40000 again and would reach the server. The NUL row gives its length, 9 + 1
  // + 4 = 14, because a string built from the bare literal would stop at the NUL and be a valid
  // address.
  const Case cases[] = {
      {"reply to the search",
       "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nST: upnp:rootdevice\r\nUSN: " +
           std::string(kUsn) + "\r\nLOCATION: " + url + "\r\nNTS: ssdp:alive\r\n\r\n"},
      {"the search itself",
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 6\r\n"
       "ST: ssdp:all\r\n\r\n"},
      {"neither alive nor byebye", SsdpAnnouncer::Notify("ssdp:update", kUsn, url)},
      {"empty", ""},
      {"shorter than the request word", "NOT"},
      {"request word only", "NOTIFY "},
      {"alive without LOCATION", SsdpAnnouncer::Notify("ssdp:alive", kUsn, "")},
      {"alive with an empty LOCATION", "NOTIFY * HTTP/1.1\r\nLOCATION:   \r\nNTS: ssdp:alive\r\nUSN: " +
                                           std::string(kUsn) + "\r\n\r\n"},
      {"alive without USN", "NOTIFY * HTTP/1.1\r\nLOCATION: " + url + "\r\nNTS: ssdp:alive\r\n\r\n"},
      {"cut after the LOCATION name", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nUSN: uuid:x\r\nLOCATION"},
      {"cut after the USN name", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nLOCATION: " + url + "\r\nUSN"},
      {"a location that is only separators", SsdpAnnouncer::Notify("ssdp:alive", kUsn, "http://:/")},
      {"64 KiB of noise", "NOTIFY " + std::string(65529, 'A')},
      {"byebye of a host never listed", SsdpAnnouncer::Notify("ssdp:byebye", kUsn, url)},
      // A LOCATION counts only for the host that sent it, named by its number.
      {"LOCATION of another host", SsdpAnnouncer::Notify("ssdp:alive", kUsn, url), "192.0.2.7"},
      {"LOCATION by a name", SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server, "localhost"))},
      {"LOCATION with a number of another form", SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server, "0x7f.1"))},
      // A socket would take the port modulo 65536, or look a name up.
      {"LOCATION port past 65535",
       SsdpAnnouncer::Notify("ssdp:alive", kUsn,
                             "http://127.0.0.1:" + std::to_string(std::stoi(server.PortText()) + 65536) + "/d.xml")},
      {"LOCATION port 0", SsdpAnnouncer::Notify("ssdp:alive", kUsn, "http://127.0.0.1:0/d.xml")},
      {"LOCATION port with a sign", SsdpAnnouncer::Notify("ssdp:alive", kUsn, "http://127.0.0.1:+" + server.PortText())},
      {"LOCATION port by name", SsdpAnnouncer::Notify("ssdp:alive", kUsn, "http://127.0.0.1:http/d.xml")},
      {"LOCATION whose host goes on behind a NUL",
       SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server, std::string("127.0.0.1\0evil", 14)))},
      {"no sender address", SsdpAnnouncer::Notify("ssdp:alive", kUsn, url), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SSDPclient client;
    Deliver(client, c.datagram, c.sender);
    EXPECT_TRUE(Devices(client).empty());
  }
  // None of them is worth a description fetch.
  EXPECT_EQ(server.Connections(), 0);
}

TEST(SsdpAnnouncement, DescriptionWithoutAUsableNameListsNothing) {
  struct Case {
    const char* name;
    std::string answer;
  };
  // The fetch itself works in these rows; what fails is finding a name. The closing mark must
  // match the opening one in case, and a name of blanks, tabs and line ends counts as empty. No
  // fallback to the UDN takes place: the device is left out.
  const Case cases[] = {
      {"no friendlyName element",
       DescriptionServer::HttpAnswer("<root><device><UDN>uuid:x</UDN></device></root>")},
      {"element never closed", DescriptionServer::HttpAnswer("<root><friendlyName>Half")},
      {"closing mark of another case", DescriptionServer::HttpAnswer("<friendlyName>A</FRIENDLYNAME>")},
      {"empty name", DescriptionServer::HttpAnswer("<friendlyName> \r\n\t </friendlyName>")},
      {"a large body without the element",
       DescriptionServer::HttpAnswer("<root>" + std::string(100000, 'x') + "</root>")},
      {"no length and no name, then the peer closes", std::string(300, '\x01')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DescriptionServer server;
    server.SetAnswer(c.answer);
    SSDPclient client;
    const auto start = Clock::now();
    Deliver(client, SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server)));
    EXPECT_TRUE(Devices(client).empty());
    // A whole answer by its Content-Length, or the peer's close, ends the fetch; no
    // time-out is waited out.
    EXPECT_LT(ElapsedMs(start), 2000);
  }
}

TEST(SsdpAnnouncement, NameInALaterPieceOfTheAnswerIsRead) {
  // Split mode sends the answer in pieces, so a client that searched only what its first read
  // returned would find no name and list nothing.
  DescriptionServer server("127.0.0.1", DescriptionServer::Mode::Split);
  server.SetAnswer(DescriptionServer::HttpAnswer(DescriptionServer::Description("Late Name", kUdn)));
  SSDPclient client;
  Deliver(client, SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server)));
  auto devices = Devices(client);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].friendlyName, "Late Name");
}

// ---- The list ----

TEST(SsdpList, OneRecordPerHostRewrittenByTheLastAlive) {
  LogCapture log;
  DescriptionServer server;
  server.SetAnswer(DescriptionServer::HttpAnswer(DescriptionServer::Description("First", kUdn)));
  SSDPclient client;
  const auto alive = SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server));
  Deliver(client, alive);
  // The same announcement again must neither add a record nor write a second "added" line, which
  // is what the two checks below count. Devices repeat their announcements, so the log would
  // otherwise fill up.
  Deliver(client, alive);
  ASSERT_EQ(Devices(client).size(), 1u);
  EXPECT_EQ(log.CountContaining("upnp ["), 1);

  // Another device behind the same host takes the record over.
  server.SetAnswer(DescriptionServer::HttpAnswer(DescriptionServer::Description("Second", "uuid:other")));
  // A new UDN and path from the same address: the host is the key of the list, not the UDN. The
  // record is replaced in place, and since nothing was added the log count stays at 1.
  Deliver(client, SsdpAnnouncer::Notify("ssdp:alive", "uuid:other::upnp:rootdevice",
                                        "http://127.0.0.1:" + server.PortText() + "/other.xml"));
  auto devices = Devices(client);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].udn, "uuid:other");
  EXPECT_EQ(devices[0].friendlyName, "Second");
  EXPECT_EQ(log.CountContaining("upnp ["), 1);

  // CopyDevices appends, and says whether the result holds anything.
  std::vector<UpnpDevice> copy(2);
  EXPECT_TRUE(client.CopyDevices(copy));
  // Two blank entries made beforehand plus the one listed device make 3; a copy that replaced the
  // contents would leave 1.
  EXPECT_EQ(copy.size(), 3u);
}

TEST(SsdpList, ByebyeWithTheHostsLocationRemovesWithoutAFetch) {
  DescriptionServer server;
  SSDPclient client;
  Deliver(client, SsdpAnnouncer::Notify("ssdp:alive", kUsn, Url(server)));
  ASSERT_EQ(Devices(client).size(), 1u);
  // Taken after the alive, which needed a fetch, so that any later increase could only come from a
  // goodbye.
  const int fetches = server.Connections();

  Deliver(client, SsdpAnnouncer::Notify("ssdp:byebye", kUsn, ""));  // no LOCATION
  EXPECT_EQ(Devices(client).size(), 1u);
  Deliver(client, SsdpAnnouncer::Notify("ssdp:byebye", kUsn, "http://127.0.0.2:1/"), "127.0.0.2");  // another host
  EXPECT_EQ(Devices(client).size(), 1u);
  // Nobody says goodbye for another host.
  Deliver(client, SsdpAnnouncer::Notify("ssdp:byebye", kUsn, Url(server)), "127.0.0.2");
  EXPECT_EQ(Devices(client).size(), 1u);
  // Only the host is compared, in any case, whatever port or path.
  Deliver(client, SsdpAnnouncer::Notify("ssdp:byebye", "uuid:any", "HTTP://127.0.0.1:9/gone"));
  EXPECT_TRUE(Devices(client).empty());
  EXPECT_EQ(server.Connections(), fetches);
}

// ---- On a private network: multicast, the search thread, the 256 limit ----

TEST(SsdpSearch, SearchesThreeTimesListsAnnouncedDevicesAndForgetsThemOnByebye) {
  RUN_IN_PRIVATE_NETWORK([] {
    // Measured before anything is started and compared after the inner block, when the client's
    // destructor has run. The search restarted near the end is still on at that point, so the
    // destructor has to stop and join it.
    const int baseline = LibraryThreadCount();
    {
      // Has to be listening before StartSearch: multicast is not kept for late joiners, and a
      // missed first search would shift the ones checked below.
      peers::SsdpGroupListener group;
      ASSERT_TRUE(group.Ok());
      DescriptionServer server;
      server.SetAnswer(DescriptionServer::HttpAnswer(DescriptionServer::Description("Till 1", kUdn)));
      SsdpAnnouncer announcer;
      SSDPclient client;
      EXPECT_FALSE(client.IsSearching());
      ASSERT_TRUE(client.StartSearch());
      EXPECT_TRUE(client.IsSearching());
      EXPECT_TRUE(client.StartSearch());  // keeps the running search

      // The group also carries the announcements sent by this test, so only datagrams that begin
      // with M-SEARCH are kept.
      auto searches = [&] {
        std::vector<peers::SsdpGroupListener::Datagram> found;
        for (auto& d : group.Received())
          if (d.text.rfind("M-SEARCH", 0) == 0) found.push_back(d);
        return found;
      };
      // Searches go out about a second apart, so the third is due some 2 s after the first; 4 s
      // leaves room for a busy machine.
      ASSERT_TRUE(WaitFor([&] { return searches().size() >= 3; }, 4000ms));
      auto sent = searches();
      EXPECT_EQ(sent[0].text,
                "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                "MX: 6\r\nST: ssdp:all\r\n\r\n");
      // Two gaps are checked, first to second and second to third. A second search started by the
      // repeated StartSearch would put extra datagrams in between and push a gap below 900 ms.
      for (size_t i = 1; i < 3; ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(sent[i].at - sent[i - 1].at);
        EXPECT_GE(gap.count(), 900);
        EXPECT_LE(gap.count(), 1500);
      }

      // Another host naming this one's LOCATION is not heard; its own announcement is.
      SsdpAnnouncer forger("239.255.255.250", 1900, "127.0.0.2");
      // Sent ahead of the genuine announcement, so it has been handled by the time the list fills.
      // Had it been accepted, its fetch would raise the connection count to 2.
      ASSERT_TRUE(forger.SendAlive("uuid:forged::upnp:rootdevice", Url(server)));
      ASSERT_TRUE(announcer.SendAlive(kUsn, Url(server)));
      ASSERT_TRUE(WaitFor([&] { return !Devices(client).empty(); }));
      auto devices = Devices(client);
      ASSERT_EQ(devices.size(), 1u);
      EXPECT_EQ(devices[0].udn, kUdn);
      EXPECT_EQ(devices[0].friendlyName, "Till 1");
      EXPECT_EQ(devices[0].host, "127.0.0.1");
      EXPECT_EQ(server.Connections(), 1) << "a description fetched for the forged announcement";

      ASSERT_TRUE(announcer.SendByebye(kUsn, Url(server)));
      EXPECT_TRUE(WaitFor([&] { return Devices(client).empty(); }));

      // A stopped client forgets its list and searches again when asked.
      ASSERT_TRUE(announcer.SendAlive(kUsn, Url(server)));
      // The list must hold something before the stop, or its being empty afterwards would prove
      // nothing.
      ASSERT_TRUE(WaitFor([&] { return !Devices(client).empty(); }));
      const auto stopStart = Clock::now();
      client.Stop();
      EXPECT_LT(ElapsedMs(stopStart), 500);  // the stop wakes the 40 s wait
      EXPECT_FALSE(client.IsSearching());
      EXPECT_TRUE(Devices(client).empty());
      ASSERT_TRUE(client.StartSearch());
      // Announced until the new search's socket is there to hear it.
      EXPECT_TRUE(WaitFor([&] {
        announcer.SendAlive(kUsn, Url(server));
        return !Devices(client).empty();
      }));
    }
    EXPECT_EQ(LibraryThreadCount(), baseline);
  });
}

TEST(SsdpSearch, StopCutsShortADescriptionFetchAndJoinsEveryThread) {
  RUN_IN_PRIVATE_NETWORK([] {
    const int baseline = LibraryThreadCount();
    DescriptionServer silent("127.0.0.1", DescriptionServer::Mode::Silent);
    SsdpAnnouncer announcer;
    {
      SSDPclient client;
      ASSERT_TRUE(client.StartSearch());
      // The request reaching the server shows that the fetch is past its connect and waiting for
      // an answer that never comes, which is the state Stop has to break off. Announcements are
      // repeated because the first may go out before the client's socket has joined the group.
      ASSERT_TRUE(WaitFor([&] {
        announcer.SendAlive(kUsn, Url(silent));
        return !silent.Requests().empty();
      }));
      const auto start = Clock::now();
      client.Stop();
      EXPECT_LT(ElapsedMs(start), 1000);
    }
    EXPECT_EQ(LibraryThreadCount(), baseline);
  });
}

// A Stop that comes as a description fetch has handed its client over, before the connect
// has begun: the connect, to a device that never takes it, ends at once.
TEST(SsdpSearch, StopAsAFetchBeginsToConnectEndsTheConnect) {
  test_support::FullBacklog silent;
  SSDPclient client;
  // No search is started, so the fetch runs on the test's own thread inside Deliver, and Stop is
  // called from within it. A Stop that waited for the running fetch to finish would therefore
  // never return.
  client.SetFetchConnectingHook([&client] { client.Stop(); });
  const auto start = Clock::now();
  Deliver(client, SsdpAnnouncer::Notify("ssdp:alive", kUsn,
                                        "http://127.0.0.1:" + silent.listener.port + "/description.xml"));
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_TRUE(Devices(client).empty());
}

TEST(SsdpList, KeepsAtMost256DevicesAndStillUpdatesThem) {
  RUN_IN_PRIVATE_NETWORK([] {
    LogCapture log;
    // Bound to every local address, so one server answers for all the 127.0.x.y hosts the test
    // makes up.
    DescriptionServer server("0.0.0.0");
    ASSERT_TRUE(server.Ok());
    auto host = [](int i) { return "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); };
    auto alive = [&](int i, const std::string& usn) {
      return SsdpAnnouncer::Notify("ssdp:alive", usn, "http://" + host(i) + ":" + server.PortText() + "/");
    };
    SSDPclient client;
    // Indexes 0 to 256 are 257 hosts, one more than fits. The sender is passed along because it
    // must match the host in the LOCATION. The last one is turned away and no older record makes
    // room for it.
    for (int i = 0; i < 257; ++i) Deliver(client, alive(i, "uuid:device-" + std::to_string(i)), host(i));
    auto devices = Devices(client);
    ASSERT_EQ(devices.size(), 256u);
    EXPECT_EQ(devices.front().host, host(0));
    EXPECT_EQ(devices.back().host, host(255));
    EXPECT_EQ(log.CountContaining("upnp ["), 256);
    EXPECT_EQ(log.CountContaining("upnp [257]"), 0);

    // A full list still rewrites and removes listed devices.
    Deliver(client, alive(7, "uuid:renamed"), host(7));
    // Updating keeps the position: index 7 is still the eighth host announced.
    EXPECT_EQ(Devices(client)[7].udn, "uuid:renamed");
    Deliver(client, SsdpAnnouncer::Notify("ssdp:byebye", "uuid:device-0", "http://" + host(0) + "/"), host(0));
    devices = Devices(client);
    ASSERT_EQ(devices.size(), 255u);
    // Removal closes the gap and keeps the order, so the second host moves to the front.
    EXPECT_EQ(devices.front().host, host(1));
    // The host refused earlier gets in now that a place is free; being turned away leaves no mark
    // against it.
    Deliver(client, alive(256, "uuid:device-256"), host(256));
    EXPECT_EQ(Devices(client).size(), 256u);
    // 255 records plus this one give 256, though it is the 257th device that was announced.
    EXPECT_EQ(log.CountContaining("upnp [256] added udn uuid:device-256"), 1);
  });
}

TEST(SsdpList, LocationWithoutPortMeansPort80) {
  RUN_IN_PRIVATE_NETWORK([] {
    // The port is fixed here, so the private network matters: a web server on the machine itself
    // cannot be holding it. Ok is checked first, since the bind can still fail.
    DescriptionServer server("127.0.0.1", DescriptionServer::Mode::Answer, 80);
    ASSERT_TRUE(server.Ok());
    SSDPclient client;
    Deliver(client, SsdpAnnouncer::Notify("ssdp:alive", kUsn, "http://127.0.0.1/desc"));
    auto devices = Devices(client);
    ASSERT_EQ(devices.size(), 1u);
    // The default is stored in the record as text, so whoever reads the list never has to handle
    // an empty port.
    EXPECT_EQ(devices[0].port, "80");
  });
}

}  // namespace
