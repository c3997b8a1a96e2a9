/*
 * Keeps a list of UPnP devices current from the announcements they multicast. The search thread
 * reopens the socket and sends searches each cycle, while the socket's listen thread calls
 * OnDatagram, whose ProcessAnnouncement fetches a description and changes the list. The fetch runs
 * inside the callback, so closing the socket waits for it, and Stop has to abort it before
 * joining. threadMutex_ orders StartSearch and Stop, fetchMutex_ guards the state of the fetch,
 * and listLock_ guards the devices but is not held during a fetch, so CopyDevices need not wait
 * for the network.
 */
#include "SSDPclient.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "tcp/CClientSock.h"
#include "support/Log.h"
#include "platform/ThreadName.h"

// A request carries the entry at searchTarget_, which StartSearch sets to 0. A change in the
// number of entries needs the size in the header changed too.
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

SSDPclient::SSDPclient() {
  std::lock_guard<platform::CriticalSection> callbackLock(socket_.lock);
  socket_.callback = &SSDPclient::OnDatagram;
  socket_.user = this;
}

SSDPclient::~SSDPclient() { Stop(); }

bool SSDPclient::StartSearch() {
  std::lock_guard<std::mutex> threadLock(threadMutex_);
  if (searchStarted_ && !searchDone_) return true;
  // searchDone_ is the last thing the old thread sets, so this join is short. It is still needed,
  // as assigning to a joinable std::thread ends the program.
  if (searchThread_.joinable()) searchThread_.join();
  socketType_ = 2;
  searchTarget_ = 0;
  {
    std::lock_guard<std::mutex> fetchLock(fetchMutex_);
    // Stop leaves this flag set; without the reset, each fetch of the new search would return
    // empty at once.
    fetchAbort_ = false;
  }
  // Cleared here rather than by the thread, so that a Stop right after this is never lost.
  stopEvent_.Reset(kStopBit);
  // Written before the thread exists; clearing it afterwards could wipe out the true of a thread
  // that had already ended.
  searchDone_ = false;
  searchStarted_ = true;
  try {
    searchThread_ = std::thread(&SSDPclient::SearchThreadProc, this);
    platform::NameThread(searchThread_, "ZEL upnp");
  } catch (const std::system_error&) {
    searchStarted_ = false;
    searchDone_ = true;
    return false;
  }
  return true;
}

void SSDPclient::Stop() {
  std::lock_guard<std::mutex> threadLock(threadMutex_);
  // The search thread may be inside socket_.Close, waiting for a callback that is fetching. The
  // fetch is therefore aborted before the join, which could otherwise last until the fetch timed
  // out.
  stopEvent_.Set(kStopBit);
  std::shared_ptr<CClientSock> fetching;
  {
    std::lock_guard<std::mutex> fetchLock(fetchMutex_);
    fetchAbort_ = true;
    // The copy keeps the client alive if FetchDescription drops its own reference meanwhile. It
    // also lets Close run without fetchMutex_, which the connect's stopped check takes.
    fetching = fetchClient_;
  }
  fetchCv_.notify_all();
  if (fetching) fetching->Close();  // cuts short a connect that is under way
  if (searchThread_.joinable()) searchThread_.join();
  socket_.Close();
  // Emptied after the listen thread has been joined, so no late announcement can fill the list
  // again.
  std::lock_guard<std::mutex> listGuard(listLock_);
  devices_.clear();
}

bool SSDPclient::IsSearching() const { return searchStarted_ && !searchDone_; }

bool SSDPclient::CopyDevices(std::vector<UpnpDevice>& devices) const {
  std::lock_guard<std::mutex> listGuard(listLock_);
  devices.insert(devices.end(), devices_.begin(), devices_.end());
  return !devices.empty();
}

int32_t SSDPclient::FindByHost(std::string_view host) const {
  // The test comes before the decrement, so index 0 is still looked at and an empty list ends at
  // once without the unsigned index wrapping.
  for (size_t i = devices_.size(); i-- > 0;)
    if (EqualIgnoringAsciiCase(devices_[i].host, host)) return static_cast<int32_t>(i);
  return -1;
}

void SSDPclient::SearchThreadProc() {
  const std::string request = "M-SEARCH * HTTP/1.1\r\nHOST: " + group_ + ":" + port_ +
                              "\r\nMAN: \"ssdp:discover\"\r\nMX: 6\r\nST: " +
                              kSearchTargets[searchTarget_] + "\r\n\r\n";
  // Three sends with a second after each and then the 40-second wait make a cycle of about 43
  // seconds. The socket stays open and receives during the wait. If Open fails, the next attempt
  // comes after that same wait.
  for (;;) {
    if (socket_.IsOpen()) socket_.Close();
    if (socket_.Open(group_.c_str(), port_.c_str(), socketType_)) {
      for (int i = 0; i < kSearchSends; ++i) {
        int error = 0;
        long sent = socket_.SendToGroup(request.data(), request.size(), error);
        if (sent < 0) LogMessage("send failed with error: %d", error);
        // Also catches a partial send. The closed socket then hears nothing until the next cycle
        // opens it again.
        if (sent != static_cast<long>(request.size())) {
          socket_.Close();
          break;
        }
        // Leaves only the send loop. The stop bit stays set, so the wait below returns at once and
        // ends the outer loop.
        if (stopEvent_.Wait(kStopBit, kSendPause)) break;
      }
    }
    if (stopEvent_.Wait(kStopBit, kPeriod)) break;
  }
  socket_.Close();
  // Set after the socket is closed, so a StartSearch that sees it does not meet a socket still in
  // use.
  searchDone_ = true;
}

void SSDPclient::OnDatagram(const char* data, uint32_t length, const char* sender, void* user) {
  auto* self = static_cast<SSDPclient*>(user);
  if (self == nullptr || data == nullptr || sender == nullptr) return;
  const std::string_view datagram(data, length);
  if (const auto kind = ssdp::AnnouncementOf(datagram)) self->ProcessAnnouncement(datagram, *kind, sender);
}

void SSDPclient::ProcessAnnouncement(std::string_view datagram, Announcement kind, std::string_view sender) {
  const std::string udn = ssdp::UdnOf(datagram);
  const ssdp::Location location = ssdp::LocationOf(datagram);
  if (location.host.empty() || !ssdp::SameNumericAddress(location.host, sender)) return;
  const bool alive = kind == Announcement::Alive;

  std::string friendlyName;
  if (alive) {
    // Nothing to fetch for an announcement that could never be listed.
    if (udn.empty()) return;
    friendlyName = ssdp::FriendlyNameOf(FetchDescription(location.host, location.port, location.path));
    if (friendlyName.empty()) return;
  } else if (udn.empty()) {
    return;
  }

  // Taken only after the fetch, which may last seconds. The index must be found and used under the
  // same lock, or another change could shift it.
  std::lock_guard<std::mutex> listGuard(listLock_);
  int32_t index = FindByHost(location.host);
  // The host alone identifies a record. An alive announcement replaces it in place, even when the
  // list is full, and a byebye removes it without comparing the udn.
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
    // Check and hand-over share one lock, so a Stop either came first and ends the fetch here, or
    // finds fetchClient_ and closes it.
    if (fetchAbort_) return {};
    fetchClient_ = client;
    fetchData_ = false;
  }
  if (fetchConnecting_) fetchConnecting_();
  // A Stop between the hand-over above and the connect's own count of closes is seen here.
  const auto stopped = [this] {
    std::lock_guard<std::mutex> fetchLock(fetchMutex_);
    return fetchAbort_;
  };
  std::string answer;
  if (client->Connect(host.c_str(), port.c_str(), static_cast<uint32_t>(kFetchTimeout.count()), stopped)) {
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
        // The subtraction cannot wrap, because the loop ends once the answer reaches kMaxAnswer.
        // With 65000 bytes held, a piece of 1000 adds only 536.
        answer.append(piece, 0, std::min(piece.size(), kMaxAnswer - answer.size()));
        if (ended || answer.size() >= kMaxAnswer || ssdp::HasFriendlyName(answer) ||
            ssdp::AnswerComplete(answer))
          break;
        std::unique_lock<std::mutex> fetchLock(fetchMutex_);
        // Data that arrives after ReadAll has already set fetchData_, so the wait returns at once.
        // When the deadline passes, the part gathered so far is still returned.
        if (!fetchCv_.wait_until(fetchLock, deadline, [this] { return fetchAbort_ || fetchData_; }))
          break;
        if (fetchAbort_) break;
        fetchData_ = false;
      }
    }
    // The hook captures this, and a Stop in progress may hold the client a little longer, so it is
    // removed before the fetch lets go.
    client->SetReceiveHook(nullptr);
  }
  client->Close();
  std::lock_guard<std::mutex> fetchLock(fetchMutex_);
  fetchClient_.reset();
  return answer;
}
