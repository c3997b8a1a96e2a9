/*
 * Wraps Linux sockets behind plain descriptors: names resolve to a list of SocketAddress, and one
 * of these then goes to ConnectWithin, or to CreateSocket and BindSocket. Waiting is kept apart
 * from transfer: WaitReadable blocks until there is input, a wake-up or the deadline, and
 * ReceiveNow or ReceiveFromNow then take what is there without blocking. Another thread can end a
 * wait through a WakeEvent, which stays signalled until Clear. Failed socket calls are reported as
 * errno values, while name resolution returns getaddrinfo's own codes.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left for poll, never below 0; -1 (no limit) stays -1.
int RemainingMs(Clock::time_point deadline, bool unlimited) {
  if (unlimited) return -1;
  // Rounds up, so 0.3 ms left becomes 1 and not 0, which would end the wait before its deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  if (left > INT32_MAX) return INT32_MAX;
  return static_cast<int>(left);
}

int SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  // Changes one bit of the flags just read, so other status flags on the descriptor survive.
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
}

// Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. Zero means no
// timeout to the kernel, not an immediate one.
int SetTimeval(int fd, int name, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv) < 0 ? errno : 0;
}

}  // namespace

// The port is stored in network order, hence ntohs. IPv6 hosts get brackets because their own
// colons would run into the port, as in "[::1]:80".
std::string SocketAddress::Text() const {
  if (family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    return HostText() + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    return "[" + HostText() + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

// The buffer fits the longest IPv6 text, so IPv4 fits too. It starts zeroed, so an unknown family
// gives an empty string.
std::string SocketAddress::HostText() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, host, sizeof host);
  } else if (family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, host, sizeof host);
  }
  return host;
}

int ResolveAddresses(const std::string& host, const std::string& service, int type,
                     int protocol, std::vector<SocketAddress>& out, int flags) {
  return ResolveAddressesOfFamily(AF_UNSPEC, host, service, type, protocol, out, flags);
}

// Returns 0 or a getaddrinfo code, which is not an errno value and needs gai_strerror for its
// text. An empty service is passed as null, which leaves the port unset.
int ResolveAddressesOfFamily(int family, const std::string& host, const std::string& service,
                             int type, int protocol, std::vector<SocketAddress>& out,
                             int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = type;
  hints.ai_protocol = protocol;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  // An empty host means "any address" only for a passive (listening) socket; for an
  // outgoing one it is left to fail rather than quietly meaning the loopback.
  const char* node = (host.empty() && (flags & AI_PASSIVE)) ? nullptr : host.c_str();
  int rc = getaddrinfo(node, service.empty() ? nullptr : service.c_str(), &hints, &list);
  if (rc != 0) return rc;
  // Reached only on success, so a failed lookup leaves the caller's list as it was.
  CopyAddresses(list, out);
  freeaddrinfo(list);
  return 0;
}

// Replaces the contents of out and keeps the resolver's order. The addresses are copied by value,
// so the list can be freed afterwards.
void CopyAddresses(const addrinfo* list, std::vector<SocketAddress>& out) {
  out.clear();
  for (const addrinfo* a = list; a; a = a->ai_next) {
    // A longer address would overrun storage in the memcpy below, so it is left out.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    address.family = a->ai_family;
    address.type = a->ai_socktype;
    address.protocol = a->ai_protocol;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    out.push_back(address);
  }
}

// Non-blocking, so that Clear on an unsignalled event returns instead of hanging. A failure
// throws, so the destructor only sees a valid descriptor.
WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeEvent::~WakeEvent() { close(fd_); }

void WakeEvent::Signal() {
  uint64_t one = 1;
  // EAGAIN only when the counter is near overflow, and then it is signalled anyway.
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read takes the whole counter back to zero, so a single Clear undoes any number of Signal
// calls. With nothing signalled the read fails with EAGAIN, which ends the loop.
void WakeEvent::Clear() {
  uint64_t value;
  while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// Polls with a zero timeout and does not read, so the event stays signalled for other waiters.
bool WakeEvent::IsSignalled() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Connects in non-blocking mode so that the wait can be bounded and aborted, then hands back a
// blocking socket the caller must close. A negative limit waits without end. The abort event is
// looked at only if connect does not finish at once, and it is left signalled.
ConnectResult ConnectWithin(const SocketAddress& address, std::chrono::milliseconds limit,
                            const WakeEvent* abort) {
  ConnectResult result;
  int fd = socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
  if (fd < 0) {
    result.error = errno;
    result.socketFailed = true;
    return result;
  }
  // The error comes in by value, so errno is read before close can change it.
  auto fail = [&](int error) {
    close(fd);
    result.error = error;
    return result;
  };
  if (int e = SetBlocking(fd, false)) return fail(e);

  if (connect(fd, address.Address(), address.length) < 0) {
    // After EINTR the connection attempt goes on in the background, just as with EINPROGRESS; both
    // are waited for below.
    if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
    const bool unlimited = limit.count() < 0;
    // Fixed once, before the loop, so that interrupted polls do not stretch the total wait.
    const auto deadline = Clock::now() + (unlimited ? std::chrono::milliseconds(0) : limit);
    for (;;) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {abort ? abort->Fd() : -1, POLLIN, 0}};
      int n = poll(p, abort ? 2 : 1, RemainingMs(deadline, unlimited));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      if (n == 0) return fail(ETIMEDOUT);
      // Checked before the socket, so an abort wins even when the connection completes in the same
      // poll.
      if (abort && (p[1].revents & POLLIN)) return fail(ECANCELED);
      if (p[0].revents) break;
    }
    // Writable also means "failed": the outcome is in SO_ERROR.
    int pending = 0;
    socklen_t len = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) < 0) return fail(errno);
    if (pending != 0) return fail(pending);
  }
  if (int e = SetBlocking(fd, true)) return fail(e);
  result.fd = fd;
  return result;
}

int SetReuseAddress(int fd, bool on) {
  int value = on ? 1 : 0;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) < 0 ? errno : 0;
}

// With on set and 0 seconds, closing a TCP connection drops unsent data and resets it.
int SetLinger(int fd, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0 ? errno : 0;
}

int SetSendTimeout(int fd, std::chrono::milliseconds timeout) {
  return SetTimeval(fd, SO_SNDTIMEO, timeout);
}

int SetReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
  return SetTimeval(fd, SO_RCVTIMEO, timeout);
}

// Loops because send may take only part of the data. On failure the count sent so far is still
// returned with error set, so a result below length means an error. If a send timeout runs out,
// that error is EAGAIN.
size_t SendAll(int fd, const void* data, size_t length, int& error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t sent = 0;
  error = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE; without it SIGPIPE could end the process.
    ssize_t n = send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  return sent;
}

// A negative timeout waits without end and zero checks once. The wake event is reported ahead of
// input when both are ready, and it is not cleared here, so the next wait returns Woken again
// until someone calls Clear.
WaitResult WaitReadable(int fd, const WakeEvent* wake, std::chrono::milliseconds timeout,
                        int& error) {
  const bool unlimited = timeout.count() < 0;
  const auto deadline = Clock::now() + (unlimited ? std::chrono::milliseconds(0) : timeout);
  error = 0;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    int n = poll(p, wake ? 2 : 1, RemainingMs(deadline, unlimited));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return WaitResult::Failed;
    }
    if (n == 0) return WaitResult::TimedOut;
    if (wake && (p[1].revents & POLLIN)) return WaitResult::Woken;
    // poll does not fail for a descriptor that is not open but flags it here, so the matching
    // errno is filled in by hand.
    if (p[0].revents & POLLNVAL) {
      error = EBADF;
      return WaitResult::Failed;
    }
    return WaitResult::Ready;  // POLLIN, POLLERR or POLLHUP: the next receive tells which
  }
}

// Returns the byte count, 0 when a stream peer has closed, or -1 with error set; EAGAIN means
// nothing has arrived yet.
long ReceiveNow(int fd, void* buffer, size_t length, int& error) {
  error = 0;
  for (;;) {
    ssize_t n = recv(fd, buffer, length, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    return static_cast<long>(n);
  }
}

long ReceiveFromNow(int fd, void* buffer, size_t length, SocketAddress& from, int& error) {
  error = 0;
  for (;;) {
    // recvfrom overwrites the length with the sender's real size, so the full capacity must be set
    // again before each try.
    from.length = sizeof from.storage;
    ssize_t n = recvfrom(fd, buffer, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from.storage), &from.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    // On failure the family becomes 0, so Text gives "?" and not a stale sender.
    from.family = n >= 0 ? from.storage.ss_family : 0;
    return static_cast<long>(n);
  }
}

int CreateSocket(const SocketAddress& address, int& error) {
  int fd = socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
  error = fd < 0 ? errno : 0;
  return fd;
}

int BindSocket(int fd, const SocketAddress& address) {
  return bind(fd, address.Address(), address.length) < 0 ? errno : 0;
}

int ListenSocket(int fd, int backlog) { return listen(fd, backlog) < 0 ? errno : 0; }

int SetNonBlocking(int fd, bool on) { return SetBlocking(fd, !on); }

// Has no don't-wait flag of its own: with no client pending it blocks unless the listening socket
// was made non-blocking. The caller owns the returned descriptor.
int AcceptNow(int fd, int& error) {
  for (;;) {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0 && errno == EINTR) continue;
    error = client < 0 ? errno : 0;
    return client;
  }
}

namespace {

// Serves both join and leave, so the two name the same group and interface. INADDR_ANY lets the
// kernel pick the interface. The family is checked first because the storage is then read as an
// IPv4 address.
int GroupRequestV4(int fd, int option, const SocketAddress& group) {
  if (group.family != AF_INET) return EAFNOSUPPORT;
  ip_mreq request{};
  request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(&group.storage)->sin_addr;
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  return setsockopt(fd, IPPROTO_IP, option, &request, sizeof request) < 0 ? errno : 0;
}

// Here the caller picks the interface by index, and 0 leaves the choice to the kernel. Leave with
// the index used to join.
int GroupRequestV6(int fd, int option, const SocketAddress& group, unsigned interfaceIndex) {
  if (group.family != AF_INET6) return EAFNOSUPPORT;
  ipv6_mreq request{};
  request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(&group.storage)->sin6_addr;
  request.ipv6mr_interface = interfaceIndex;
  return setsockopt(fd, IPPROTO_IPV6, option, &request, sizeof request) < 0 ? errno : 0;
}

int SetIntOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) < 0 ? errno : 0;
}

}  // namespace

int JoinGroupV4(int fd, const SocketAddress& group) {
  return GroupRequestV4(fd, IP_ADD_MEMBERSHIP, group);
}

int LeaveGroupV4(int fd, const SocketAddress& group) {
  return GroupRequestV4(fd, IP_DROP_MEMBERSHIP, group);
}

int SetMulticastInterfaceV4Any(int fd) {
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof any) < 0 ? errno : 0;
}

int SetMulticastTtlV4(int fd, int ttl) { return SetIntOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl); }

int JoinGroupV6(int fd, const SocketAddress& group, unsigned interfaceIndex) {
  return GroupRequestV6(fd, IPV6_ADD_MEMBERSHIP, group, interfaceIndex);
}

int LeaveGroupV6(int fd, const SocketAddress& group, unsigned interfaceIndex) {
  return GroupRequestV6(fd, IPV6_DROP_MEMBERSHIP, group, interfaceIndex);
}

int SetMulticastInterfaceV6(int fd, unsigned interfaceIndex) {
  return setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &interfaceIndex, sizeof interfaceIndex) < 0
             ? errno
             : 0;
}

int SetMulticastHopsV6(int fd, int hops) {
  return SetIntOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops);
}

// Never waits for buffer space: a full send buffer gives -1 with EAGAIN, and the caller decides
// whether to drop or retry.
long SendDatagram(int fd, const void* data, size_t length, const SocketAddress& to, int& error) {
  error = 0;
  for (;;) {
    ssize_t n = sendto(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, to.Address(), to.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    return static_cast<long>(n);
  }
}

// Waits on the event's own descriptor as if it were a socket, so a signal shows up as Ready, not
// Woken. A timeout and a failure both give false.
bool WaitWake(const WakeEvent& wake, std::chrono::milliseconds timeout) {
  int error = 0;
  return WaitReadable(wake.Fd(), nullptr, timeout, error) == WaitResult::Ready;
}

void ShutdownSocket(int fd, int how) {
  if (fd >= 0) shutdown(fd, how);
}

// Takes the descriptor by reference and sets it to -1, so a second call cannot close a number the
// system has since reused.
void CloseSocket(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace platform
