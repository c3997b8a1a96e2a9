#include "SSDPclient.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "tcp/CClientSock.h"
#include "support/Log.h"

const char* const SSDPclient::kSearchTargets[19] = {
    "ssdp:all",
    "upnp:rootdevice",
    "urn:schemas-upnp-org:device:Basic:1.0",
    "urn:schemas-upnp-org:device:DigitalSecurityCamera:1",
    "urn:schemas-upnp-org:device:HVAC_System:1",
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:device:BinaryLight:1",
    "urn:schemas-upnp-org:device:DimmableLight:1",
    "urn:schemas-upnp-org:device:WLANAccessPointDevice:1",
    "urn:schemas-upnp-org:device:Printer:1",
    "urn:schemas-upnp-org:device:RemoteUIClientDevice:1",
    "urn:schemas-upnp-org:device:RemoteUIServerDevice:1",
    "urn:schemas-upnp-org:device:Scanner:1",
    "urn:schemas-upnp-org:device:MediaServer:1",
    "urn:schemas-upnp-org:device:MediaServer:2",
    "urn:schemas-upnp-org:device:MediaServer:3",
    "urn:schemas-upnp-org:device:MediaRenderer:1",
    "urn:schemas-upnp-org:device:MediaRenderer:2",
    "urn:schemas-upnp-org:device:MediaRenderer:3",
};

namespace {

using std::string_view;
constexpr string_view kWhite = " \t\r\n\v\f";
constexpr string_view kBlank = " \t";  // white space within one header line

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(string_view a, string_view b) { return EqualIgnoringAsciiCase(a, b); }

// Both are the same IPv4 address in numbers; a host name never is.
bool SameNumericAddress(const std::string& host, string_view sender) {
  in_addr a{};
  in_addr b{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 &&
         inet_pton(AF_INET, std::string(sender).c_str(), &b) == 1 && a.s_addr == b.s_addr;
}

// Finds needle in text ignoring ASCII case; never reads past text's end.
size_t FindNoCase(string_view text, string_view needle, size_t from = 0) {
  if (needle.empty() || needle.size() > text.size()) return string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (EqualNoCase(text.substr(i, needle.size()), needle)) return i;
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
  pos = text.find_first_not_of(std::string(kBlank) + ":", pos);
  if (pos == string_view::npos) return {};
  size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == string_view::npos ? string_view::npos : end - pos);
}

// "uuid:<id>::urn:..." gives "uuid:<id>"; a value without a second ':' part stays whole.
std::string UdnOf(string_view datagram) {
  size_t usn = datagram.find("USN");
  if (usn == string_view::npos) return {};
  string_view value = Trim(HeaderValue(datagram, usn + 3), std::string(kBlank) + ":");
  size_t colon = value.find(':');
  if (colon != string_view::npos) {
    size_t past = value.find_first_not_of(std::string(kBlank) + ":", colon + 1);
    size_t further = past == string_view::npos ? string_view::npos : value.find(':', past);
    if (further != string_view::npos) value = Trim(value.substr(0, further), ":");
  }
  return std::string(value);
}

struct Location {
  std::string host;
  std::string port;
  std::string path;
};

Location LocationOf(string_view datagram) {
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
  return location;
}

// The friendlyName element's text, trimmed; empty without both marks.
std::string FriendlyNameOf(string_view answer) {
  static constexpr string_view kOpen = "<friendlyName>";
  size_t open = FindNoCase(answer, kOpen);
  if (open == string_view::npos) return {};
  size_t close = answer.find("</friendlyName", open + kOpen.size());
  if (close == string_view::npos) return {};
  return std::string(Trim(answer.substr(open + kOpen.size(), close - open - kOpen.size()), kWhite));
}

bool HasFriendlyName(string_view answer) {
  size_t open = FindNoCase(answer, "<friendlyName>");
  return open != string_view::npos && answer.find("</friendlyName", open) != string_view::npos;
}

// The answer holds its whole body by its Content-Length: no more will come that matters.
bool AnswerComplete(string_view answer) {
  size_t headerEnd = answer.find("\r\n\r\n");
  if (headerEnd == string_view::npos) return false;
  string_view header = answer.substr(0, headerEnd);
  size_t at = FindNoCase(header, "\nContent-Length:");
  if (at == string_view::npos) return false;
  string_view digits = Trim(HeaderValue(header, at + 16), kWhite);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != string_view::npos)
    return false;
  size_t length = std::stoul(std::string(digits));
  return answer.size() - (headerEnd + 4) >= length;
}

}  // namespace

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

SSDPclient::SSDPclient() {
  std::lock_guard<platform::CriticalSection> callbackLock(socket_.lock);
  socket_.callback = &SSDPclient::OnDatagram;
  socket_.user = this;
}

SSDPclient::~SSDPclient() { Stop(); }

bool SSDPclient::StartSearch() {
  std::lock_guard<std::mutex> threadLock(threadMutex_);
  if (searchStarted_ && !searchDone_) return true;
  if (searchThread_.joinable()) searchThread_.join();
  socketType_ = 2;
  searchTarget_ = 0;
  {
    std::lock_guard<std::mutex> fetchLock(fetchMutex_);
    fetchAbort_ = false;
  }
  // Cleared here rather than by the thread, so that a Stop right after this is never lost.
  stopEvent_.Reset(kStopBit);
  searchDone_ = false;
  searchStarted_ = true;
  try {
    searchThread_ = std::thread(&SSDPclient::SearchThreadProc, this);
  } catch (const std::system_error&) {
    searchStarted_ = false;
    searchDone_ = true;
    return false;
  }
  return true;
}

void SSDPclient::Stop() {
  std::lock_guard<std::mutex> threadLock(threadMutex_);
  stopEvent_.Set(kStopBit);
  std::shared_ptr<CClientSock> fetching;
  {
    std::lock_guard<std::mutex> fetchLock(fetchMutex_);
    fetchAbort_ = true;
    fetching = fetchClient_;
  }
  fetchCv_.notify_all();
  if (fetching) fetching->Close();  // cuts short a connect that is under way
  if (searchThread_.joinable()) searchThread_.join();
  socket_.Close();
  std::lock_guard<platform::CriticalSection> listGuard(listLock_);
  devices_.clear();
}

bool SSDPclient::IsSearching() const { return searchStarted_ && !searchDone_; }

bool SSDPclient::CopyDevices(std::vector<UpnpDevice>& devices) const {
  std::lock_guard<platform::CriticalSection> listGuard(listLock_);
  devices.insert(devices.end(), devices_.begin(), devices_.end());
  return !devices.empty();
}

int32_t SSDPclient::FindByHost(std::string_view host) const {
  for (size_t i = devices_.size(); i-- > 0;)
    if (EqualNoCase(devices_[i].host, host)) return static_cast<int32_t>(i);
  return -1;
}

void SSDPclient::SearchThreadProc() {
  const std::string request = "M-SEARCH * HTTP/1.1\r\nHOST: " + group_ + ":" + port_ +
                              "\r\nMAN: \"ssdp:discover\"\r\nMX: 6\r\nST: " +
                              kSearchTargets[searchTarget_] + "\r\n\r\n";
  for (;;) {
    if (socket_.IsOpen()) socket_.Close();
    if (socket_.Open(group_.c_str(), port_.c_str(), socketType_)) {
      for (int i = 0; i < kSearchSends; ++i) {
        int error = 0;
        long sent = socket_.SendToGroup(request.data(), request.size(), error);
        if (sent < 0) LogMessage("send failed with error: %d", error);
        if (sent != static_cast<long>(request.size())) {
          socket_.Close();
          break;
        }
        if (stopEvent_.Wait(kStopBit, kSendPause)) break;
      }
    }
    if (stopEvent_.Wait(kStopBit, kPeriod)) break;
  }
  socket_.Close();
  searchDone_ = true;
}

void SSDPclient::OnDatagram(const char* data, uint32_t length, const char* sender, void* user) {
  auto* self = static_cast<SSDPclient*>(user);
  if (self == nullptr || data == nullptr || sender == nullptr) return;
  const std::string_view datagram(data, length);
  // Only the devices' own announcements: replies to the search start with a status line.
  if (datagram.size() < 7 || !EqualNoCase(datagram.substr(0, 7), "NOTIFY ")) return;
  if (FindNoCase(datagram, "ssdp:alive") != std::string_view::npos)
    self->ProcessAnnouncement(datagram, Announcement::Alive, sender);
  else if (FindNoCase(datagram, "ssdp:byebye") != std::string_view::npos)
    self->ProcessAnnouncement(datagram, Announcement::Byebye, sender);
}

void SSDPclient::ProcessAnnouncement(std::string_view datagram, Announcement kind, std::string_view sender) {
  const std::string udn = UdnOf(datagram);
  const Location location = LocationOf(datagram);
  if (location.host.empty() || !SameNumericAddress(location.host, sender)) return;
  const bool alive = kind == Announcement::Alive;

  std::string friendlyName;
  if (alive) {
    // Nothing to fetch for an announcement that could never be listed.
    if (udn.empty()) return;
    friendlyName = FriendlyNameOf(FetchDescription(location.host, location.port, location.path));
    if (friendlyName.empty()) return;
  } else if (udn.empty()) {
    return;
  }

  std::lock_guard<platform::CriticalSection> listGuard(listLock_);
  int32_t index = FindByHost(location.host);
  if (index >= 0) {
    if (alive)
      devices_[static_cast<size_t>(index)] = {udn, friendlyName, location.host, location.port};
    else
      devices_.erase(devices_.begin() + index);
    return;
  }
  if (!alive || devices_.size() >= static_cast<size_t>(kMaxDevices)) return;
  devices_.push_back({udn, friendlyName, location.host, location.port});
  LogMessage("upnp [%d] added udn %s  fr-name '%s'  host '%s:%s'", static_cast<int>(devices_.size()),
             LogText(udn).c_str(), LogText(friendlyName).c_str(), LogText(location.host).c_str(),
             LogText(location.port).c_str());
}

std::string SSDPclient::FetchDescription(const std::string& host, const std::string& port,
                                         const std::string& path) {
  auto client = std::make_shared<CClientSock>("");
  {
    std::lock_guard<std::mutex> fetchLock(fetchMutex_);
    if (fetchAbort_) return {};
    fetchClient_ = client;
    fetchData_ = false;
  }
  std::string answer;
  if (client->Connect(host.c_str(), port.c_str(), static_cast<uint32_t>(kFetchTimeout.count()))) {
    client->SetReceiveHook([this] {
      {
        std::lock_guard<std::mutex> fetchLock(fetchMutex_);
        fetchData_ = true;
      }
      fetchCv_.notify_all();
    });
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                "\r\nCache-Control: no-cache, no-store, max-age=0\r\n\r\n";
    int error = 0;
    size_t sent = client->Send(request.data(), request.size(), error);
    if (sent < request.size()) {
      LogMessage("send to %s failed with error: %d", LogText(client->GetHostPort()).c_str(), error);
    } else {
      // The answer may come in several pieces: gather them until the friendlyName is
      // whole, the peer is done, or the time is up.
      const auto deadline = std::chrono::steady_clock::now() + kFetchTimeout;
      for (;;) {
        std::string piece;
        bool ended = false;
        client->ReadAll(piece, ended);
        answer.append(piece, 0, std::min(piece.size(), kMaxAnswer - answer.size()));
        if (ended || answer.size() >= kMaxAnswer || HasFriendlyName(answer) ||
            AnswerComplete(answer))
          break;
        std::unique_lock<std::mutex> fetchLock(fetchMutex_);
        if (!fetchCv_.wait_until(fetchLock, deadline, [this] { return fetchAbort_ || fetchData_; }))
          break;
        if (fetchAbort_) break;
        fetchData_ = false;
      }
    }
    client->SetReceiveHook(nullptr);
  }
  client->Close();
  std::lock_guard<std::mutex> fetchLock(fetchMutex_);
  fetchClient_.reset();
  return answer;
}
