// An SSDP device for tests: announces itself on the multicast group (NOTIFY alive and
// byebye with a LOCATION), serves its description over HTTP, and can listen on the
// group for what others send there. Only for private network namespaces and loopback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace peers {

// Sends datagrams to the SSDP group from its own UDP socket (multicast loop on), from
// the source address given.
class SsdpAnnouncer {
 public:
  explicit SsdpAnnouncer(std::string group = "239.255.255.250", uint16_t port = 1900,
                         const std::string& source = "127.0.0.1");
  ~SsdpAnnouncer();
  SsdpAnnouncer(const SsdpAnnouncer&) = delete;
  SsdpAnnouncer& operator=(const SsdpAnnouncer&) = delete;

  // A NOTIFY with CR LF line ends; nts is "ssdp:alive" or "ssdp:byebye"; an empty
  // location leaves the LOCATION header out.
  static std::string Notify(std::string_view nts, std::string_view usn, std::string_view location);

  bool SendAlive(std::string_view usn, std::string_view location);
  bool SendByebye(std::string_view usn, std::string_view location);
  // Any datagram, sent whole; true when it went.
  bool SendRaw(std::string_view datagram);

 private:
  int fd_ = -1;
  std::string group_;
  uint16_t port_;
};

// Receives what is sent to the SSDP group (bound to its port with address reuse).
class SsdpGroupListener {
 public:
  explicit SsdpGroupListener(std::string group = "239.255.255.250", uint16_t port = 1900);
  ~SsdpGroupListener();
  SsdpGroupListener(const SsdpGroupListener&) = delete;
  SsdpGroupListener& operator=(const SsdpGroupListener&) = delete;

  bool Ok() const { return fd_ >= 0; }
  struct Datagram {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Datagram> Received() const;

 private:
  void Run();
  int fd_ = -1;
  int wake_ = -1;
  mutable std::mutex mutex_;
  std::vector<Datagram> received_;
  std::thread thread_;
};

// An HTTP server for device descriptions. It serves one connection at a time.
class DescriptionServer {
 public:
  enum class Mode {
    Answer,      // the whole answer in one write
    Split,       // the header, a pause, then the body
    Silent,      // reads the request and never answers (holds the connection)
    CloseAtOnce  // closes the connection without a byte
  };

  // Listens on bindAddress ("127.0.0.1", or "0.0.0.0" inside a private namespace) and
  // port (0: a free one).
  explicit DescriptionServer(std::string bindAddress = "127.0.0.1", Mode mode = Mode::Answer,
                             uint16_t port = 0);
  bool Ok() const { return listen_ >= 0; }
  ~DescriptionServer();
  DescriptionServer(const DescriptionServer&) = delete;
  DescriptionServer& operator=(const DescriptionServer&) = delete;

  // The description: a UPnP root device with this friendlyName and UDN.
  static std::string Description(std::string_view friendlyName, std::string_view udn);
  // An HTTP 200 answer carrying body, with its Content-Length.
  static std::string HttpAnswer(std::string_view body);

  void SetAnswer(std::string answer);  // the whole HTTP answer, sent as given
  void SetMode(Mode mode);
  uint16_t Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  // Every request received, in order (each up to its empty line).
  std::vector<std::string> Requests() const;
  int Connections() const { return connections_.load(); }

 private:
  void Run();
  void Serve(int fd);
  bool WaitReadable(int fd, int timeoutMs) const;  // false when woken to end or timed out

  int listen_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  Mode mode_;
  std::string answer_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace peers
