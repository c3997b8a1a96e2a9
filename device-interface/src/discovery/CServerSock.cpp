/*
 * Receives on one socket that is either a multicast UDP member or a TCP listener, as the type
 * given to Open decides. Open resolves the addresses, prepares a socket and starts the listen
 * thread, which reads datagrams itself or hands an accepted connection to a thread of its own.
 * Both kinds of thread pass their chunks through Deliver to the owner's callback. Close signals
 * stopEvent_, joins the threads and only then closes the socket. openMutex_ makes Open, Close and
 * SendToGroup exclude one another, while connectionsMutex_ guards the list of connections.
 */
#include "CServerSock.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "support/Log.h"
#include "platform/ThreadName.h"

namespace {

// A receive that found nothing after all counts as the socket's time-out: no failure,
// not logged.
bool IsTimeout(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Type 1 and above join a group; the rest listen for TCP connections.
bool IsMulticast(int32_t type) { return type >= 1; }

// Types 2 and 3 fix the family. Type 1, or 4 and above, gives AF_UNSPEC, so PrepareAddress picks
// the kind of join from the family of the local address it is trying.
int FamilyForType(int32_t type) {
  if (type == 2) return AF_INET;
  if (type == 3) return AF_INET6;
  return AF_UNSPEC;
}

// Passive addresses for the mode the type chooses: UDP of the type's family for a group,
// TCP of any family for a listener.
int ResolvePassive(int32_t type, const std::string& host, const std::string& service,
                   std::vector<platform::SocketAddress>& out) {
  if (IsMulticast(type))
    return platform::ResolveAddressesOfFamily(FamilyForType(type), host, service, SOCK_DGRAM,
                                              IPPROTO_UDP, out, AI_PASSIVE);
  return platform::ResolveAddressesOfFamily(AF_UNSPEC, host, service, SOCK_STREAM, IPPROTO_TCP,
                                            out, AI_PASSIVE);
}

// The local wildcard addresses for the service.
bool ResolveLocalAddresses(const std::string& service, int32_t type,
                           std::vector<platform::SocketAddress>& locals) {
  int rc = ResolvePassive(type, "", service, locals);
  if (rc == 0) return true;
  LogMessage("getaddrinfo failed with error: %d", rc);
  return false;
}

// Non-blocking mode matters because a caller may leave between the wait and the accept; a blocking
// accept would then hold the listen thread, deaf to stopEvent_.
bool Listen(int fd, const std::string& service) {
  int e = platform::ListenSocket(fd, CServerSock::kBacklog);
  if (e == 0) e = platform::SetNonBlocking(fd, true);
  if (e == 0) return true;
  LogMessage("listen on port %s failed with error: %d", service.c_str(), e);
  return false;
}

// Failures only log: the socket serves without them.
void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
  if (int e = platform::SetSendTimeout(fd, timeout))
    LogMessage("setsockopt SO_SNDTIMEO failed with error: %d", e);
  if (int e = platform::SetReceiveTimeout(fd, timeout))
    LogMessage("setsockopt SO_RCVTIMEO failed with error: %d", e);
}

// One buffer per thread, with room for the zero after the largest chunk.
std::unique_ptr<char[]> MakeBuffer() { return std::make_unique<char[]>(CServerSock::kMaxChunk + 1); }

}  // namespace

CServerSock::CServerSock() = default;

// The threads use the members, and destroying a std::thread that is still joinable ends the
// program, so they must be joined before the members go.
CServerSock::~CServerSock() { Close(); }

bool CServerSock::Open(const char* host, const char* service, int32_t type) {
  // Held through the whole of Open, so that two callers cannot both pass the check for a closed
  // socket.
  std::lock_guard<std::mutex> openLock(openMutex_);
  // Only a closed socket opens: a second listen thread would orphan the first.
  if (listenThread_.joinable() || socket_ >= 0) return false;
  const std::string serviceText = service ? service : "";
  const bool multicast = IsMulticast(type);
  // JoinIpv6Group only sets this flag, so each open starts it at false. Close reads it to choose
  // between the IPv6 and IPv4 leave calls.
  ipv6Group_ = false;

  // The group comes before any socket, because the join calls read group_. A null host or service
  // is treated as an empty string.
  if (multicast && !ResolveGroup(host ? host : "", serviceText, type)) return false;
  std::vector<platform::SocketAddress> locals;
  if (!ResolveLocalAddresses(serviceText, type, locals)) return false;
  const int fd = PrepareFirstAddress(locals, serviceText, multicast);
  if (fd < 0) return false;
  // This covers the listening socket only. Accepted connections get their time-outs from
  // timeoutMs_ in AcceptConnection, for type 0 and negative types alike.
  if (type == 0) SetTimeouts(fd, std::chrono::milliseconds(kTimeoutMs));
  return StartListenThread(fd);
}

bool CServerSock::ResolveGroup(const std::string& host, const std::string& service, int32_t type) {
  std::vector<platform::SocketAddress> groups;
  int rc = ResolvePassive(type, host, service, groups);
  // A lookup that succeeds with no address is refused too, so front() below has an element to
  // return. Further results are ignored.
  if (rc != 0 || groups.empty()) {
    LogMessage("getaddrinfo group address failed with error: %s",
               rc != 0 ? gai_strerror(rc) : "no address");
    return false;
  }
  group_ = groups.front();
  return true;
}

// Tries the addresses in the resolver's order. A socket that cannot be created, or that fails to
// listen or join, leads on to the next address, but a failed bind ends the search. With two
// addresses, a first one whose family the system lacks leaves the second to be tried; a first one
// whose port is taken makes Open fail at once.
int CServerSock::PrepareFirstAddress(const std::vector<platform::SocketAddress>& locals,
                                     const std::string& service, bool multicast) {
  for (const auto& local : locals) {
    int fd = -1;
    switch (PrepareAddress(local, service, multicast, fd)) {
      case Prepared::Ready: return fd;
      case Prepared::GiveUp: return -1;
      case Prepared::TryNext: break;
    }
  }
  return -1;
}

// The number left in fd may be used only with Ready; with the other results the socket was never
// created or is closed already.
CServerSock::Prepared CServerSock::PrepareAddress(const platform::SocketAddress& local,
                                                  const std::string& service, bool multicast,
                                                  int& fd) {
  int error = 0;
  fd = platform::CreateSocket(local, error);
  if (fd < 0) {
    LogMessage("server socket on port %s failed with error: %d", service.c_str(), error);
    return Prepared::TryNext;
  }
  // This has to precede the bind, which is where the option takes effect. A failure is only
  // logged, since the bind itself then shows whether the port can be had.
  if (int e = platform::SetReuseAddress(fd, true))
    LogMessage("setsockopt SO_REUSEADDR failed with error: %d", e);
  if (int e = platform::BindSocket(fd, local)) {
    platform::CloseSocket(fd);
    LogMessage("bind on port %s failed with error: %d", service.c_str(), e);
    return Prepared::GiveUp;
  }
  bool ready = false;
  if (!multicast)
    ready = Listen(fd, service);
  else if (local.family == AF_INET6)
    ready = JoinIpv6Group(fd);
  else
    ready = JoinIpv4Group(fd);
  if (ready) return Prepared::Ready;
  platform::CloseSocket(fd);
  return Prepared::TryNext;
}

// Interface index 0 leaves the choice of interface to the system. ipv6Group_ is set only once the
// join and the interface call have worked, and a refused hop limit does not undo the membership.
bool CServerSock::JoinIpv6Group(int fd) {
  int e = platform::JoinGroupV6(fd, *group_, 0);
  if (e == 0) e = platform::SetMulticastInterfaceV6(fd, 0);
  if (e != 0) {
    LogMessage("setsockopt IPV6_MULTICAST failed with error: %d", e);
    return false;
  }
  LogMessage("IPV6 MULTICAST enabled");
  ipv6Group_ = true;
  if (int h = platform::SetMulticastHopsV6(fd, kMulticastTtl))
    LogMessage("setsockopt IP_MULTICAST_TTL failed with error: %d", h);
  return true;
}

// Multicast leaves with a TTL of 1 by default and so stays on the local network. With
// kMulticastTtl at 4, a datagram can pass at most three routers.
bool CServerSock::JoinIpv4Group(int fd) {
  int e = platform::JoinGroupV4(fd, *group_);
  if (e == 0) e = platform::SetMulticastInterfaceV4Any(fd);
  if (e != 0) {
    LogMessage("setsockopt IP_MULTICAST failed with error: %d", e);
    return false;
  }
  LogMessage("IPV4 MULTICAST enabled");
  if (int t = platform::SetMulticastTtlV4(fd, kMulticastTtl))
    LogMessage("setsockopt IP_MULTICAST_TTL failed with error: %d", t);
  return true;
}

bool CServerSock::StartListenThread(int fd) {
  // Stored before the thread starts, because ListenThreadProc reads the number once at its
  // beginning and keeps it.
  socket_ = fd;
  timeoutMs_ = kTimeoutMs;
  // Cleared before the thread starts, so that a Close right after Open is never lost.
  stopEvent_.Clear();
  open = true;
  try {
    listenThread_ = std::thread(&CServerSock::ListenThreadProc, this);
    platform::NameThread(listenThread_, "ZEL ssdp");
  } catch (const std::system_error&) {
    // Without a thread nothing would serve the socket, so it is taken back. The exchange leaves
    // -1, which keeps a later Close from closing the same number again.
    std::lock_guard<platform::CriticalSection> callbackLock(lock);
    int closing = socket_.exchange(-1);
    platform::CloseSocket(closing);
    open = false;
    return false;
  }
  return true;
}

void CServerSock::Close() {
  std::lock_guard<std::mutex> openLock(openMutex_);
  // Lowered before the threads are woken: ReceiveDatagram then logs no error during the shutdown,
  // and ClientThreadProc drops a chunk it has just received.
  open = false;
  stopEvent_.Signal();

  // The threads end at their next wait, after a callback that runs has returned; they
  // are joined before the socket goes, so none of them ever meets a reused number.
  if (listenThread_.joinable()) listenThread_.join();
  {
    // The listen thread, which is the one that adds connections, has been joined, so the list can
    // no longer grow. ClientThreadProc does not take this mutex, so joining while holding it does
    // not block the threads.
    std::lock_guard<std::mutex> connectionsLock(connectionsMutex_);
    for (auto& connection : connections_)
      if (connection->thread.joinable()) connection->thread.join();
    connections_.clear();
  }

  {
    std::lock_guard<platform::CriticalSection> callbackLock(lock);
    // A second Close, such as the destructor's, finds -1 here and skips the block. The group is
    // left first because the leave calls need an open descriptor.
    int fd = socket_.exchange(-1);
    if (fd >= 0) {
      if (group_) {
        if (ipv6Group_) {
          if (int e = platform::LeaveGroupV6(fd, *group_, 0))
            LogMessage("setsockopt IPV6_DROP_MEMBERSHIP failed with error: %d", e);
        } else if (int e = platform::LeaveGroupV4(fd, *group_)) {
          LogMessage("setsockopt IP_DROP_MEMBERSHIP failed with error: %d", e);
        }
      }
      platform::ShutdownSocket(fd, SHUT_RDWR);
      platform::CloseSocket(fd);
    }
  }
  // Reset last, since the leave calls read it. ListenThreadProc takes its mode from it, so a TCP
  // open after this Close starts without a group.
  group_.reset();
}

// The mutex keeps Close from closing the descriptor during the send. For the same reason the
// callback must not call this: Close holds the mutex while it waits for that callback to return,
// and neither would go on.
long CServerSock::SendToGroup(const void* data, size_t length, int& error) {
  std::lock_guard<std::mutex> openLock(openMutex_);
  const int fd = socket_.load();
  if (fd < 0 || !group_) {
    error = ENOTCONN;
    return -1;
  }
  return platform::SendDatagram(fd, data, length, *group_, error);
}

// length may be at most kMaxChunk. A full chunk of 65536 bytes puts the zero at index 65536, the
// last of the 65537 bytes from MakeBuffer. One lock serves all threads, so a slow callback holds
// up the chunks of other connections too.
void CServerSock::Deliver(char* buffer, size_t length, const std::string& sender) {
  std::lock_guard<platform::CriticalSection> callbackLock(lock);
  buffer[length] = '\0';
  if (callback) callback(buffer, static_cast<uint32_t>(length), sender.c_str(), user);
}

void CServerSock::ListenThreadProc() {
  ++activeThreads_;
  auto buffer = MakeBuffer();
  const int fd = socket_.load();
  const bool multicast = group_.has_value();  // fixed while the thread runs

  for (;;) {
    int error = 0;
    auto wait = platform::WaitReadable(fd, &stopEvent_, std::chrono::milliseconds(-1), error);
    if (wait == platform::WaitResult::Woken) break;
    const bool failed = wait == platform::WaitResult::Failed;
    // Stays in force when a TCP wait fails; the 1 ms keeps a wait that fails repeatedly from
    // spinning.
    std::chrono::milliseconds pause = kErrorPause;
    if (multicast)
      pause = ReceiveDatagram(fd, buffer.get(), failed, error);
    else if (!failed)
      pause = AcceptConnection(fd);
    // Checked even when the pause is zero, so that steady traffic cannot keep the thread from
    // noticing a Close.
    if (platform::WaitWake(stopEvent_, pause)) break;
  }
  --activeThreads_;
}

std::chrono::milliseconds CServerSock::ReceiveDatagram(int fd, char* buffer, bool waitFailed,
                                                       int error) {
  long n = -1;
  if (!waitFailed) {
    platform::SocketAddress from;
    n = platform::ReceiveFromNow(fd, buffer, kMaxChunk, from, error);
    // An empty datagram gives n == 0, which is neither delivered nor treated as an error.
    if (n > 0) Deliver(buffer, static_cast<size_t>(n), from.HostText());
  }
  if (n >= 0) return std::chrono::milliseconds(0);
  if (open && !IsTimeout(error))
    LogMessage("accept recv failed with error: %u", static_cast<unsigned>(error));
  return kErrorPause;
}

std::chrono::milliseconds CServerSock::AcceptConnection(int fd) {
  int error = 0;
  int client = platform::AcceptNow(fd, error);
  if (client < 0) {
    // Nothing there: the caller left before we took it.
    if (IsTimeout(error)) return std::chrono::milliseconds(0);
    LogMessage("accept failed with error: %d\n", error);
    // A cause such as too few descriptors can last while the waiting connection keeps the socket
    // readable. The one-second pause stops the loop from filling the log.
    return kAcceptRetry;
  }
  if (int e = platform::SetLinger(client, true, 1))
    LogMessage("setsockopt SO_LINGER failed with error: %d", e);
  if (timeoutMs_ != 0) SetTimeouts(client, std::chrono::milliseconds(timeoutMs_));
  // Ended connections are cleared away only when a new one arrives, or by Close; until then their
  // entries stay in the list.
  ReapConnections();
  StartConnectionThread(client);
  return std::chrono::milliseconds(0);
}

void CServerSock::StartConnectionThread(int client) {
  auto connection = std::make_unique<Connection>();
  connection->fd = client;
  // Moving the unique_ptr into the list leaves the Connection where it is, so the thread's pointer
  // stays valid until the thread has been joined and the entry erased.
  Connection* raw = connection.get();
  std::lock_guard<std::mutex> connectionsLock(connectionsMutex_);
  try {
    connection->thread = std::thread(&CServerSock::ClientThreadProc, this, raw);
    platform::NameThread(connection->thread, "ZEL ssdp peer");
    connections_.push_back(std::move(connection));
  } catch (const std::system_error&) {
    platform::CloseSocket(client);
  }
}

void CServerSock::ClientThreadProc(Connection* connection) {
  ++activeThreads_;
  auto buffer = MakeBuffer();
  for (;;) {
    int error = 0;
    auto wait = platform::WaitReadable(connection->fd, &stopEvent_, std::chrono::milliseconds(-1),
                                       error);
    if (wait == platform::WaitResult::Woken) break;
    long n = -1;
    if (wait == platform::WaitResult::Ready)
      n = platform::ReceiveNow(connection->fd, buffer.get(), kMaxChunk, error);
    if (!open) break;
    if (n == 0) break;  // the peer closed
    if (n > 0) {
      Deliver(buffer.get(), static_cast<size_t>(n), std::string());
    } else if (!IsTimeout(error)) {
      LogMessage("read recv failed with error: %u", static_cast<unsigned>(error));
    }
    if (platform::WaitWake(stopEvent_, n < 0 ? kErrorPause : std::chrono::milliseconds(0))) break;
  }
  // The thread closes its own descriptor, which is why Close only joins it. done comes last, so
  // the join in ReapConnections waits for little more than the return.
  platform::CloseSocket(connection->fd);
  --activeThreads_;
  connection->done = true;
}

void CServerSock::ReapConnections() {
  std::lock_guard<std::mutex> connectionsLock(connectionsMutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}
