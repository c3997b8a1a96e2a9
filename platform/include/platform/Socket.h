#pragma once
// Thin helpers over POSIX sockets for the library's TCP and UDP sockets. Error results
// are errno values (getaddrinfo's own codes for resolving). Nothing here logs.

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// One resolved address, ready for socket() and connect().
struct SocketAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // "host:port" in numeric form ("[v6]:port" for IPv6).
  std::string Text() const;
  // The host alone in numeric form; empty for another family.
  std::string HostText() const;
};

// Resolves host and service (a port number or a service name; empty means none) into
// addresses of any family, in getaddrinfo's order. Returns 0, or getaddrinfo's error
// code (EAI_*, negative on Linux), leaving out empty.
int ResolveAddresses(const std::string& host, const std::string& service, int type,
                     int protocol, std::vector<SocketAddress>& out, int flags = 0);
// Replaces out with the usable addresses of a getaddrinfo result, in its order.
void CopyAddresses(const addrinfo* list, std::vector<SocketAddress>& out);

// A wake-up signal that a poll can wait on beside a socket (an eventfd). It stays
// signalled until cleared.
class WakeEvent {
 public:
  WakeEvent();  // throws std::system_error when no eventfd can be made
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Signal();
  void Clear();
  bool IsSignalled() const;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// The outcome of ConnectWithin: a connected blocking socket (fd >= 0), or the error of
// the step that failed. socketFailed tells that no socket could be made at all, so
// trying another address of the same kind is pointless.
struct ConnectResult {
  int fd = -1;
  int error = 0;
  bool socketFailed = false;
};

// Makes a socket for the address and connects it without blocking for longer than
// limit: ETIMEDOUT when the limit passes, ECANCELED when abort is signalled, otherwise
// the connect's own error (a refused connect is seen through SO_ERROR, since it also
// reports writable). On success the socket is back in blocking mode.
ConnectResult ConnectWithin(const SocketAddress& address, std::chrono::milliseconds limit,
                            const WakeEvent* abort = nullptr);

// setsockopt wrappers: 0 or the errno.
int SetReuseAddress(int fd, bool on);
int SetLinger(int fd, bool on, int seconds);
int SetSendTimeout(int fd, std::chrono::milliseconds timeout);
int SetReceiveTimeout(int fd, std::chrono::milliseconds timeout);

// Sends every byte unless an error stops it (a send time-out shows as EAGAIN). Never
// raises SIGPIPE. Returns the count sent; error is 0 only when all went.
size_t SendAll(int fd, const void* data, size_t length, int& error);

enum class WaitResult { Ready, Woken, TimedOut, Failed };
// Waits until fd has data to read (or an error or hang-up to report) or wake is
// signalled; wake wins when both hold. A negative timeout waits without limit.
// error is set on Failed.
WaitResult WaitReadable(int fd, const WakeEvent* wake, std::chrono::milliseconds timeout,
                        int& error);

// Receives what is there without waiting: the count, 0 at the peer's orderly close,
// -1 with error (EAGAIN when nothing is there).
long ReceiveNow(int fd, void* buffer, size_t length, int& error);
// ReceiveNow for a datagram, with the address it came from.
long ReceiveFromNow(int fd, void* buffer, size_t length, SocketAddress& from, int& error);

// ResolveAddresses limited to one address family (AF_UNSPEC for any).
int ResolveAddressesOfFamily(int family, const std::string& host, const std::string& service,
                             int type, int protocol, std::vector<SocketAddress>& out,
                             int flags = 0);

// socket(2) for the address's family, type and protocol (close-on-exec): the socket,
// or -1 with error.
int CreateSocket(const SocketAddress& address, int& error);
// bind(2), listen(2): 0 or the errno.
int BindSocket(int fd, const SocketAddress& address);
int ListenSocket(int fd, int backlog);
// O_NONBLOCK on or off: 0 or the errno.
int SetNonBlocking(int fd, bool on);
// accept(2) (close-on-exec) on a listening socket made non-blocking, so that it never
// waits: the new socket, in blocking mode, or -1 with error (EAGAIN when none is there).
int AcceptNow(int fd, int& error);

// Multicast options: 0 or the errno. A group of the wrong family gives EAFNOSUPPORT.
// The IPv4 ones use the wildcard interface 0.0.0.0, the IPv6 ones the interface index
// given (0 = the system's choice).
int JoinGroupV4(int fd, const SocketAddress& group);
int LeaveGroupV4(int fd, const SocketAddress& group);
int SetMulticastInterfaceV4Any(int fd);
int SetMulticastTtlV4(int fd, int ttl);
int JoinGroupV6(int fd, const SocketAddress& group, unsigned interfaceIndex);
int LeaveGroupV6(int fd, const SocketAddress& group, unsigned interfaceIndex);
int SetMulticastInterfaceV6(int fd, unsigned interfaceIndex);
int SetMulticastHopsV6(int fd, int hops);

// sendto(2) of one datagram without waiting (never raising SIGPIPE): the count, or -1
// with error.
long SendDatagram(int fd, const void* data, size_t length, const SocketAddress& to, int& error);

// Waits up to timeout for wake alone: true when it is signalled.
bool WaitWake(const WakeEvent& wake, std::chrono::milliseconds timeout);

// shutdown(2); errors (such as ENOTCONN) are of no interest to the callers.
void ShutdownSocket(int fd, int how);
// Closes fd when valid and makes it -1.
void CloseSocket(int& fd);

}  // namespace platform
