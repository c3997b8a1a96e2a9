/*
 * Picks single values out of SSDP datagrams and HTTP answers by text search, without parsing them
 * in full. The functions share no state and report absent or unusable input as an empty result,
 * nullopt or false. SSDPclient uses UdnOf and LocationOf on an announcement, checks the location
 * against the sender with SameNumericAddress, and takes the name from the fetched answer with
 * FriendlyNameOf. While that answer is still arriving, HasFriendlyName and AnswerComplete tell it
 * when to stop reading.
 */
#include "SsdpMessage.h"

#include <arpa/inet.h>

#include <vector>

namespace {

using std::string_view;
constexpr string_view kWhite = " \t\r\n\v\f";
constexpr string_view kBlank = " \t";  // white space within one header line

// Changes only A to Z, whatever the locale; bytes above 127 pass through as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Finds needle in text ignoring ASCII case; never reads past text's end.
size_t FindNoCase(string_view text, string_view needle, size_t from = 0) {
  if (needle.empty() || needle.size() > text.size()) return string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (EqualIgnoringAsciiCase(text.substr(i, needle.size()), needle)) return i;
  return string_view::npos;
}

string_view Trim(string_view text, string_view chars) {
  size_t first = text.find_first_not_of(chars);
  if (first == string_view::npos) return {};
  size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

// The value of a header whose name ends at pos: the blanks and ':' after the name are
// skipped, and the value runs to the end of that line.
string_view HeaderValue(string_view text, size_t pos) {
  // Line breaks are not skipped, so a header with nothing after its colon gives an empty value and
  // not the text of the next line.
  pos = text.find_first_not_of(std::string(kBlank) + ":", pos);
  if (pos == string_view::npos) return {};
  size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == string_view::npos ? string_view::npos : end - pos);
}

// Decimal digits only, from 1 to 65535.
bool IsPortNumber(string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != string_view::npos) return false;
  const size_t first = text.find_first_not_of('0');
  if (first == string_view::npos) return false;  // zero
  // Without leading zeros the length decides first: "00080" becomes "80" and passes. Five digits
  // compare as text just as they would as numbers, so "65536" fails.
  const string_view digits = text.substr(first);
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

}  // namespace

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

namespace ssdp {

std::optional<Announcement> AnnouncementOf(std::string_view datagram) {
  if (datagram.size() < 7 || !EqualIgnoringAsciiCase(datagram.substr(0, 7), "NOTIFY ")) return std::nullopt;
  // The whole datagram is searched, and alive wins if both words occur.
  if (FindNoCase(datagram, "ssdp:alive") != string_view::npos) return Announcement::Alive;
  if (FindNoCase(datagram, "ssdp:byebye") != string_view::npos) return Announcement::Byebye;
  return std::nullopt;
}

std::string UdnOf(std::string_view datagram) {
  size_t usn = datagram.find("USN");
  if (usn == string_view::npos) return {};
  string_view value = Trim(HeaderValue(datagram, usn + 3), std::string(kBlank) + ":");
  size_t colon = value.find(':');
  // Cuts the value at the first colon after the identifier: "uuid:abc::upnp:rootdevice" has its
  // first colon at 4, the identifier starts at 5 and the next colon is at 8, which leaves
  // "uuid:abc". A plain "uuid:abc" has no further colon and stays whole.
  if (colon != string_view::npos) {
    size_t past = value.find_first_not_of(std::string(kBlank) + ":", colon + 1);
    size_t further = past == string_view::npos ? string_view::npos : value.find(':', past);
    if (further != string_view::npos) value = Trim(value.substr(0, further), ":");
  }
  return std::string(value);
}

Location LocationOf(std::string_view datagram) {
  Location location;
  size_t at = FindNoCase(datagram, "LOCATION");
  if (at == string_view::npos) return location;
  string_view url = Trim(HeaderValue(datagram, at + 8), kWhite);
  if (url.empty()) return location;

  size_t scheme = url.find("://");
  size_t start = scheme == string_view::npos ? 0 : scheme + 3;
  size_t slash = url.find('/', start);
  location.path = slash == string_view::npos ? "/" : std::string(Trim(url.substr(slash), kWhite));
  if (location.path.empty()) location.path = "/";
  string_view hostPort =
      Trim(url.substr(start, slash == string_view::npos ? string_view::npos : slash - start), ":/");

  std::vector<string_view> pieces;
  size_t pos = 0;
  while (pos <= hostPort.size() && pieces.size() < 2) {
    size_t colon = hostPort.find(':', pos);
    string_view piece = hostPort.substr(pos, colon == string_view::npos ? string_view::npos : colon - pos);
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == string_view::npos) break;
    pos = colon + 1;
  }
  if (!pieces.empty()) location.host = std::string(Trim(pieces[0], kWhite));
  if (pieces.size() > 1) location.port = std::string(Trim(pieces[1], kWhite));
  if (location.port.empty()) location.port = "80";
  // A socket would take a larger number modulo 65536, and look a name up.
  if (!IsPortNumber(location.port)) return {};
  return location;
}

bool SameNumericAddress(std::string_view host, std::string_view sender) {
  // inet_pton would stop at a NUL and take the text before it for the whole.
  if (host.find('\0') != string_view::npos || sender.find('\0') != string_view::npos) return false;
  in_addr a{};
  in_addr b{};
  // inet_pton returns 1 only for a complete dotted IPv4 address, so a host name or an IPv6 address
  // does not match, not even itself.
  return inet_pton(AF_INET, std::string(host).c_str(), &a) == 1 &&
         inet_pton(AF_INET, std::string(sender).c_str(), &b) == 1 && a.s_addr == b.s_addr;
}

std::string FriendlyNameOf(std::string_view answer) {
  static constexpr string_view kOpen = "<friendlyName>";
  size_t open = FindNoCase(answer, kOpen);
  if (open == string_view::npos) return {};
  // Unlike the opening tag, the closing one must match in case. The text between is returned
  // trimmed but with XML entities left as they are.
  size_t close = answer.find("</friendlyName", open + kOpen.size());
  if (close == string_view::npos) return {};
  return std::string(Trim(answer.substr(open + kOpen.size(), close - open - kOpen.size()), kWhite));
}

bool HasFriendlyName(std::string_view answer) {
  size_t open = FindNoCase(answer, "<friendlyName>");
  // True for an empty element too: the fetch then stops, and the empty name makes
  // ProcessAnnouncement drop the announcement.
  return open != string_view::npos && answer.find("</friendlyName", open) != string_view::npos;
}

bool AnswerComplete(std::string_view answer) {
  size_t headerEnd = answer.find("\r\n\r\n");
  if (headerEnd == string_view::npos) return false;
  string_view header = answer.substr(0, headerEnd);
  // The leading line break keeps the name from matching inside another header's name; with it and
  // the colon the needle is 16 long.
  size_t at = FindNoCase(header, "\nContent-Length:");
  if (at == string_view::npos) return false;
  string_view digits = Trim(HeaderValue(header, at + 16), kWhite);
  // Nine digits at most keep std::stoul within range even where unsigned long has 32 bits.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != string_view::npos)
    return false;
  size_t length = std::stoul(std::string(digits));
  // The 4 is the blank line's "\r\n\r\n". With headerEnd at 100 and a length of 50, the answer is
  // complete from 154 bytes on.
  return answer.size() - (headerEnd + 4) >= length;
}

}  // namespace ssdp
