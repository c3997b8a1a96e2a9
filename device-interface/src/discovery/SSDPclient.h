#pragma once
// UPnP discovery: listens on the SSDP group for the devices' NOTIFY announcements, sends
// a search to the group at the start of every cycle, fetches each announcing device's
// description for its friendly name, and keeps at most 256 devices keyed by host.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "discovery/CServerSock.h"
#include "discovery/SsdpMessage.h"
#include "platform/EventGroup.h"

class CClientSock;

// One discovered device.
struct UpnpDevice {
  std::string udn;           // from the USN header, e.g. "uuid:..."
  std::string friendlyName;  // the description's friendlyName element
  std::string host;          // host of the LOCATION URL; the record's key
  std::string port;          // port of the LOCATION URL; "80" when it gives none
};

class SSDPclient {
 public:
  static constexpr const char* kGroup = "239.255.255.250";
  static constexpr const char* kPort = "1900";
  static constexpr int32_t kMaxDevices = 256;
  static constexpr std::chrono::milliseconds kPeriod{40000};       // between search cycles
  static constexpr std::chrono::milliseconds kSendPause{1000};     // between the three searches
  static constexpr int kSearchSends = 3;
  static constexpr std::chrono::milliseconds kFetchTimeout{6000};  // description connect and answer
  // The most of a description answer that is looked at for the friendlyName.
  static constexpr size_t kMaxAnswer = 64 * 1024;
  static const char* const kSearchTargets[19];

  using Announcement = ssdp::Announcement;

  SSDPclient();
  virtual ~SSDPclient();  // Stop
  SSDPclient(const SSDPclient&) = delete;
  SSDPclient& operator=(const SSDPclient&) = delete;

  // Starts the search thread (IPv4 multicast, search target "ssdp:all"). True when it
  // runs: a thread that is still searching is kept, one that has ended is joined and
  // replaced. False when no thread could be started.
  bool StartSearch();
  // Ends the search: cuts short a description fetch, joins the search thread (which
  // closes the socket and so joins its listen thread) and empties the list.
  void Stop();
  // True while a search thread has been started and has not ended.
  bool IsSearching() const;

  // Appends a copy of every listed device in list order; true when devices is not
  // empty afterwards.
  bool CopyDevices(std::vector<UpnpDevice>& devices) const;

  // The socket's callback, run on its listen thread with the socket's lock held.
  // data is terminated after length bytes; only the length bytes are read. sender is
  // the numeric address the datagram came from.
  static void OnDatagram(const char* data, uint32_t length, const char* sender, void* user);
  // Reads one announcement and updates the list (an alive one after fetching the
  // description). Its LOCATION counts only when it names the sender itself, by number:
  // nobody on the network can point the list, or a fetch, at another host.
  void ProcessAnnouncement(std::string_view datagram, Announcement kind, std::string_view sender);

  // Tests only: called as a description fetch is about to connect, its client handed over
  // to Stop. Set before any announcement comes.
  void SetFetchConnectingHook(std::function<void()> hook) { fetchConnecting_ = std::move(hook); }

 private:
  int32_t FindByHost(std::string_view host) const;  // caller holds listLock_
  void SearchThreadProc();
  // The description's text, or empty when it could not be had within kFetchTimeout.
  std::string FetchDescription(const std::string& host, const std::string& port,
                               const std::string& path);

  int32_t socketType_ = 2;
  int32_t searchTarget_ = 0;
  const std::string group_ = kGroup;
  const std::string port_ = kPort;
  CServerSock socket_;

  static constexpr uint32_t kStopBit = 1u;
  platform::EventGroup stopEvent_{kStopBit};  // manual reset

  std::mutex threadMutex_;  // StartSearch and Stop one at a time
  std::thread searchThread_;
  std::atomic<bool> searchStarted_{false};
  std::atomic<bool> searchDone_{false};

  mutable std::mutex listLock_;
  std::vector<UpnpDevice> devices_;

  // A running description fetch, so that Stop can cut it short.
  std::mutex fetchMutex_;
  std::condition_variable fetchCv_;
  bool fetchAbort_ = false;
  bool fetchData_ = false;
  std::shared_ptr<CClientSock> fetchClient_;
  std::function<void()> fetchConnecting_;
};
