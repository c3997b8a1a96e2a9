/*
 * Plays the network side of an SSDP device with plain sockets. The announcer sends from the
 * caller's thread, while the group listener and the description server each run one thread that
 * polls its socket together with an eventfd. What those threads collect or answer with is shared
 * with the test under a mutex. Both destructors signal the eventfd, join the thread and only then
 * close the descriptors.
 */
#include "SsdpAnnouncer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peers {

namespace {

sockaddr_in Ipv4(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// Makes the eventfd readable. Nothing here reads it back, so it stays readable and later polls see
// the signal too.
void Signal(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that could end the test process.
bool SendAllBytes(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// ---- SsdpAnnouncer ----

SsdpAnnouncer::SsdpAnnouncer(std::string group, uint16_t port, const std::string& source)
    : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), group_(std::move(group)), port_(port) {
  // Loop delivers the datagrams to group members on this host as well; a TTL of 1 keeps them from
  // being routed beyond the local network.
  int loop = 1, ttl = 1;
  setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // A device announces from an address of its own; the loopback route alone would
  // leave the source empty.
  const sockaddr_in from = Ipv4(source, 0);
  bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

SsdpAnnouncer::~SsdpAnnouncer() {
  if (fd_ >= 0) close(fd_);
}

std::string SsdpAnnouncer::Notify(std::string_view nts, std::string_view usn,
                                  std::string_view location) {
  std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                     "CACHE-CONTROL: max-age=1800\r\n";
  if (!location.empty()) text += "LOCATION: " + std::string(location) + "\r\n";
  text += "NT: upnp:rootdevice\r\nNTS: " + std::string(nts) + "\r\n";
  text += "SERVER: Linux/6 UPnP/1.0 test/1\r\nUSN: " + std::string(usn) + "\r\n\r\n";
  return text;
}

bool SsdpAnnouncer::SendAlive(std::string_view usn, std::string_view location) {
  return SendRaw(Notify("ssdp:alive", usn, location));
}

bool SsdpAnnouncer::SendByebye(std::string_view usn, std::string_view location) {
  return SendRaw(Notify("ssdp:byebye", usn, location));
}

bool SsdpAnnouncer::SendRaw(std::string_view datagram) {
  sockaddr_in to = Ipv4(group_, port_);
  ssize_t n = sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
  // The comparison also turns sendto's -1 into false.
  return n == static_cast<ssize_t>(datagram.size());
}

// ---- SsdpGroupListener ----

SsdpGroupListener::SsdpGroupListener(std::string group, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // Address reuse must be set before bind to have an effect on it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = Ipv4("0.0.0.0", port);
  ip_mreq join{};
  inet_pton(AF_INET, group.c_str(), &join.imr_multiaddr);
  join.imr_interface.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) < 0) {
    close(fd);
    return;
  }
  // fd_ is set only once bind and join have succeeded, which is what Ok() reports. Both
  // descriptors must be in place before the thread starts, as Run reads them without a lock.
  fd_ = fd;
  wake_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread(&SsdpGroupListener::Run, this);
}

SsdpGroupListener::~SsdpGroupListener() {
  // No thread exists if the constructor gave up early. Joining before the closes keeps Run from
  // polling a closed descriptor.
  if (thread_.joinable()) {
    Signal(wake_);
    thread_.join();
  }
  if (fd_ >= 0) close(fd_);
  if (wake_ >= 0) close(wake_);
}

std::vector<SsdpGroupListener::Datagram> SsdpGroupListener::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void SsdpGroupListener::Run() {
  // Large enough for any UDP datagram over IPv4, so none is cut short.
  std::vector<char> buffer(65536);
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake-up is looked at first: datagrams still queued when the listener ends are dropped.
    if (p[1].revents) return;
    // Linux may report a socket readable and then discard the datagram, for instance on a bad
    // checksum. A blocking recv would then sit here, deaf to the wake-up.
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) continue;
    // Taken only for the append, so Received() is never held up by a wait for traffic.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({std::string(buffer.data(), static_cast<size_t>(n)),
                         std::chrono::steady_clock::now()});
  }
}

// ---- DescriptionServer ----

DescriptionServer::DescriptionServer(std::string bindAddress, Mode mode, uint16_t port)
    : mode_(mode) {
  answer_ = HttpAnswer(Description("Test Device", "uuid:00000000-0000-0000-0000-000000000001"));
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = Ipv4(bindAddress, port);
  socklen_t length = sizeof local;
  // With port 0 the kernel picks the port at bind; getsockname writes the chosen one back into
  // local, from where Port() gets it.
  if (bind(listen_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 || listen(listen_, 64) < 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&local), &length) < 0) {
    close(listen_);
    // Makes Ok() false and keeps the destructor from closing the descriptor again.
    listen_ = -1;
    return;
  }
  port_ = ntohs(local.sin_port);
  wake_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread(&DescriptionServer::Run, this);
}

DescriptionServer::~DescriptionServer() {
  // The signal also ends the waits inside Serve, so a connection held in Silent mode does not keep
  // join waiting.
  if (thread_.joinable()) {
    Signal(wake_);
    thread_.join();
  }
  if (listen_ >= 0) close(listen_);
  if (wake_ >= 0) close(wake_);
}

// Both texts go in as given, without XML escaping, so a caller passes characters such as & already
// escaped.
std::string DescriptionServer::Description(std::string_view friendlyName, std::string_view udn) {
  return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
         "<specVersion><major>1</major><minor>0</minor></specVersion>\r\n<device>\r\n"
         "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\r\n<friendlyName>" +
         std::string(friendlyName) + "</friendlyName>\r\n<manufacturer>Test</manufacturer>\r\n<UDN>" +
         std::string(udn) + "</UDN>\r\n</device>\r\n</root>\r\n";
}

std::string DescriptionServer::HttpAnswer(std::string_view body) {
  // Content-Length counts bytes, not characters: a two-byte UTF-8 letter adds 2. Connection: close
  // matches Run, which closes after each answer.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

void DescriptionServer::SetAnswer(std::string answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(answer);
}

void DescriptionServer::SetMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

std::vector<std::string> DescriptionServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// True only when fd has something to report and no wake-up is pending; the wake-up wins when both
// are ready. An interrupted poll starts again with the full timeout.
bool DescriptionServer::WaitReadable(int fd, int timeoutMs) const {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = poll(p, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && !p[1].revents;
  }
}

void DescriptionServer::Run() {
  for (;;) {
    if (!WaitReadable(listen_, -1)) return;
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before serving, so connections closed at once are included although they leave no
    // entry in Requests().
    ++connections_;
    Serve(fd);
    close(fd);
  }
}

void DescriptionServer::Serve(int fd) {
  Mode mode;
  std::string answer;
  {
    // Works on copies: SetMode or SetAnswer during a connection affects the next one, and the lock
    // is not held during network traffic.
    std::lock_guard<std::mutex> lock(mutex_);
    mode = mode_;
    answer = answer_;
  }
  if (mode == Mode::CloseAtOnce) return;

  std::string request;
  char buffer[1024];
  // Searching all the text so far finds an empty line that is split across two reads. Without one,
  // reading stops at 8192 bytes or slightly more, since the last read can add up to 1024.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
    // The 3 seconds apply to each wait, not to the whole request.
    if (!WaitReadable(fd, 3000)) return;
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    request.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any answer goes out, so a client that has its answer can already find its
    // request in Requests().
    requests_.push_back(request);
  }

  if (mode == Mode::Silent) {
    // Hold the connection until the client gives up or the server ends.
    while (WaitReadable(fd, -1)) {
      // Further bytes are read and thrown away; left unread, they would make each poll return at
      // once.
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
    return;
  }
  if (mode == Mode::Split) {
    size_t headerEnd = answer.find("\r\n\r\n");
    // The + 4 keeps the empty line with the header. An answer without one is cut in the middle: 10
    // bytes go as 5 and 5.
    size_t cut = headerEnd == std::string::npos ? answer.size() / 2 : headerEnd + 4;
    if (!SendAllBytes(fd, std::string_view(answer).substr(0, cut))) return;
    // A pause long enough that the two parts arrive apart.
    pollfd p{wake_, POLLIN, 0};
    // Serves as a sleep that can be cut short: 0 means the 200 ms passed, anything else ends the
    // connection without the second part.
    if (poll(&p, 1, 200) != 0) return;
    SendAllBytes(fd, std::string_view(answer).substr(cut));
    return;
  }
  SendAllBytes(fd, answer);
}

}  // namespace peers
