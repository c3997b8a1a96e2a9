// What discovery reads from the LAN: any datagram as an announcement and any
// answer as a device description, within their bounds and without a line end in
// any text taken from them; and announcements and descriptions written from
// chosen fields (header case, line ends, order, blanks, URL forms) read back as
// those fields.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "discovery/SsdpMessage.h"

namespace {

bool HasLineEnd(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The input taken as a datagram and as a description answer.
void CheckAnyText(std::string_view text) {
  ssdp::AnnouncementOf(text);

  const std::string udn = ssdp::UdnOf(text);
  FUZZ_CHECK(!HasLineEnd(udn));
  FUZZ_CHECK(udn.empty() || (udn.front() != ':' && udn.back() != ':'));

  const ssdp::Location location = ssdp::LocationOf(text);
  FUZZ_CHECK(!HasLineEnd(location.host) && !HasLineEnd(location.port) && !HasLineEnd(location.path));
  FUZZ_CHECK(location.host.find_first_of(":/") == std::string::npos);
  FUZZ_CHECK(location.host.empty() || (!IsWhite(location.host.front()) && !IsWhite(location.host.back())));
  if (!location.host.empty()) {
    // A port a socket takes as it stands: decimal, 1 to 65535.
    FUZZ_CHECK(!location.port.empty() && location.port.find_first_not_of("0123456789") == std::string::npos);
    const size_t digits = location.port.size() - std::min(location.port.find_first_not_of('0'), location.port.size());
    FUZZ_CHECK(digits > 0 && (digits < 5 || (digits == 5 && location.port.substr(location.port.size() - 5) <= "65535")));
    FUZZ_CHECK(!location.path.empty() && location.path.front() == '/');
  }
  // A host is the sender only when it is the sender's address in numbers.
  if (ssdp::SameNumericAddress(location.host, "192.168.1.20")) FUZZ_CHECK(location.host == "192.168.1.20");

  const std::string name = ssdp::FriendlyNameOf(text);
  FUZZ_CHECK(name.empty() || (!IsWhite(name.front()) && !IsWhite(name.back())));
  FUZZ_CHECK(name.empty() || text.find(name) != std::string_view::npos);
  FUZZ_CHECK(name.empty() || ssdp::HasFriendlyName(text));
  ssdp::AnswerComplete(text);
}

// Letters in the case the input picks.
std::string Cased(std::string_view text, fuzz::Input& in) {
  std::string out(text);
  uint8_t bits = in.Byte();
  for (size_t i = 0; i < out.size(); ++i, bits = static_cast<uint8_t>(bits >> 1 | bits << 7))
    if ((bits & 1) && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  return out;
}

// Characters from a set, as many as the input says, at least one.
std::string From(std::string_view alphabet, fuzz::Input& in, size_t most) {
  std::string out;
  const size_t count = 1 + in.Byte() % most;
  for (size_t i = 0; i < count; ++i) out += alphabet[in.Byte() % alphabet.size()];
  return out;
}

void CheckWrittenAnnouncement(fuzz::Input& in) {
  const bool alive = in.Bool();
  const std::string eol = in.Bool() ? "\r\n" : "\n";
  const std::string blank(in.Byte() % 3, ' ');

  const std::string udn = "uuid:" + From("0123456789abcdef-", in, 36);
  const bool withUrn = in.Bool();
  std::string host;
  const bool numeric = in.Bool();
  if (numeric) {
    host = std::to_string(in.Byte()) + "." + std::to_string(in.Byte()) + "." + std::to_string(in.Byte()) + "." +
           std::to_string(in.Byte());
  } else {
    host = From("abcdefghijkmnopqrsuvwxyz0123456789-.", in, 20);
  }
  const uint32_t portNumber = in.U32() % 0x20000;  // past 65535 about half the time
  const std::string port = in.Bool() ? std::to_string(portNumber) : "";
  const bool usable = port.empty() || (portNumber >= 1 && portNumber <= 65535);
  const std::string path = in.Bool() ? "/" + From("abcdefghijkmnopqrsuvwxyz0123456789._-/", in, 30) : "";
  const std::string url = (in.Bool() ? "http://" : "") + host + (port.empty() ? "" : ":" + port) + path;

  std::vector<std::string> headers = {
      Cased("host", in) + ":" + blank + "239.255.255.250:1900",
      Cased("nt", in) + ":" + blank + "upnp:rootdevice",
      Cased("nts", in) + ":" + blank + Cased(alive ? "ssdp:alive" : "ssdp:byebye", in),
      "USN:" + blank + udn + (withUrn ? "::urn:schemas-upnp-org:device:Basic:1" : ""),
      Cased("location", in) + ":" + blank + url + blank,
      Cased("cache-control", in) + ":" + blank + "max-age=" + From("0123456789", in, 5),
  };
  // Any order: the headers are found by name, wherever they stand.
  for (size_t i = headers.size(); i > 1; --i) std::swap(headers[i - 1], headers[in.Byte() % i]);
  std::string datagram = Cased("notify", in) + " * HTTP/1.1" + eol;
  for (const auto& header : headers) datagram += header + eol;
  datagram += eol;

  const auto kind = ssdp::AnnouncementOf(datagram);
  FUZZ_CHECK(kind && *kind == (alive ? ssdp::Announcement::Alive : ssdp::Announcement::Byebye));
  FUZZ_CHECK(ssdp::UdnOf(datagram) == udn);
  const ssdp::Location location = ssdp::LocationOf(datagram);
  if (!usable) {
    // A port that a socket would wrap: no location at all.
    FUZZ_CHECK(location.host.empty() && location.port.empty() && location.path.empty());
  } else {
    FUZZ_CHECK(location.host == host);
    FUZZ_CHECK(location.port == (port.empty() ? "80" : port));
    FUZZ_CHECK(location.path == (path.empty() ? "/" : path));
    // A name never stands for an address, however it resolves.
    if (numeric || host.find_first_not_of("0123456789.") != std::string::npos)
      FUZZ_CHECK(ssdp::SameNumericAddress(location.host, host) == numeric);
  }

  // A reply to the search is no announcement, whatever it holds.
  FUZZ_CHECK(!ssdp::AnnouncementOf("HTTP/1.1 200 OK" + eol + datagram.substr(datagram.find(eol) + eol.size())));
}

void CheckWrittenDescription(fuzz::Input& in) {
  std::string name = in.Text(64);
  std::replace(name.begin(), name.end(), '<', '>');
  std::string body = "<?xml version=\"1.0\"?>\r\n<root><device>\r\n<" + Cased("friendlyname", in) + ">" + name +
                     "</friendlyName>\r\n<UDN>uuid:1</UDN></device></root>\r\n";
  const size_t declared = body.size() + in.Byte() % 3;
  const std::string answer = "HTTP/1.1 200 OK\r\n" + Cased("content-length", in) + ":" + std::string(in.Byte() % 3, ' ') +
                             std::to_string(declared) + "\r\nContent-Type: text/xml\r\n\r\n" + body;

  const auto white = [](char c) { return IsWhite(c); };
  const auto first = std::find_if_not(name.begin(), name.end(), white);
  const auto last = std::find_if_not(name.rbegin(), name.rend(), white).base();
  const std::string trimmed = first < last ? std::string(first, last) : std::string();
  FUZZ_CHECK(ssdp::FriendlyNameOf(answer) == trimmed);
  FUZZ_CHECK(ssdp::HasFriendlyName(answer));
  FUZZ_CHECK(ssdp::AnswerComplete(answer) == (declared == body.size()));
  // Cut before the element closes: no name yet, and not complete.
  const std::string cut = answer.substr(0, answer.find("</friendlyName"));
  FUZZ_CHECK(ssdp::FriendlyNameOf(cut).empty() && !ssdp::HasFriendlyName(cut) && !ssdp::AnswerComplete(cut));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckAnyText(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Input announcement(data, size);
  CheckWrittenAnnouncement(announcement);
  fuzz::Input description(data, size);
  CheckWrittenDescription(description);
  return 0;
}
