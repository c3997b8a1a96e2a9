#pragma once
// What discovery reads from the network: the headers of an SSDP announcement and
// the friendly name in a device description. Any host on the LAN can send them:
// every reader stays inside the text it is given, and no text it returns holds a
// line end.

#include <optional>
#include <string>
#include <string_view>

namespace ssdp {

enum class Announcement { Alive, Byebye };

// A NOTIFY request is an announcement when it says "ssdp:alive" or "ssdp:byebye",
// ignoring case. Anything else is none: replies to the search start with a status line.
std::optional<Announcement> AnnouncementOf(std::string_view datagram);

// The unique device name of the USN header: "uuid:<id>::urn:..." gives "uuid:<id>".
std::string UdnOf(std::string_view datagram);

// The host is empty without a LOCATION header or a host in it, and all three are
// when its port is not a decimal number from 1 to 65535.
struct Location {
  std::string host;
  std::string port;  // "80" when the URL gives none
  std::string path;  // "/" when the URL gives none
};
Location LocationOf(std::string_view datagram);

// Both are the same IPv4 address in numbers; a host name never is.
bool SameNumericAddress(std::string_view host, std::string_view sender);

// The friendlyName element's text, trimmed; empty without both marks.
std::string FriendlyNameOf(std::string_view answer);
bool HasFriendlyName(std::string_view answer);
// The answer holds its whole body by its Content-Length: no more will come that matters.
bool AnswerComplete(std::string_view answer);

}  // namespace ssdp

// Discovery compares names and hosts ignoring ASCII case only, whatever the locale.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
