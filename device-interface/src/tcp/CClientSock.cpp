#include "CClientSock.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "support/Log.h"
#include "platform/NameLookup.h"
#include "platform/ThreadName.h"

CClientSock::CClientSock(const char* name, size_t queueLimit)
    : name_(name ? name : ""),
      ring_(std::max<size_t>(queueLimit, 1)),
      buffer_(new uint8_t[kReceiveBufferSize]) {}

CClientSock::~CClientSock() { Close(); }

bool CClientSock::Connect(const char* host, const char* service, uint32_t timeoutMs,
                          const std::function<bool()>& closedSinceBegun) {
  const std::string hostText = host ? host : "";
  const std::string serviceText = service ? service : "";
  const std::string hostPort = hostText + ":" + serviceText;

  std::unique_lock<std::mutex> linkLock(linkMutex_);
  const uint64_t closes = closes_;
  // A close that came before this count: every later one changes it.
  if (closedSinceBegun && closedSinceBegun()) return Cancelled(hostText, serviceText);
  turnFree_.wait(linkLock, [&] { return !connecting_ || closes_ != closes; });
  if (closes_ != closes) return Cancelled(hostText, serviceText);
  // Under the lock that Close counts under: a Close from here on signals after this.
  abortConnect_.Clear();
  // Two users racing to bring up the same link: the second finds it standing.
  if (connected_ && GetHostPort() == hostPort) return true;
  // A link the peer closed, or one to elsewhere: never leave its socket or thread behind.
  if (thread_.joinable() || socket_ >= 0) Teardown();
  {
    std::lock_guard<std::mutex> textLock(textMutex_);
    hostPort_ = hostPort;
  }
  threadStarted_ = false;
  connecting_ = true;
  linkLock.unlock();

  // The turn goes to the next Connect however this one ends.
  struct TurnEnd {
    CClientSock& self;
    std::unique_lock<std::mutex>& lock;
    ~TurnEnd() {
      if (!lock.owns_lock()) lock.lock();
      self.connecting_ = false;
      lock.unlock();
      self.turnFree_.notify_all();
    }
  } turnEnd{*this, linkLock};

  std::vector<platform::SocketAddress> addresses;
  const int rc = platform::ResolveAddressesUnlessAborted(hostText, serviceText, SOCK_STREAM, IPPROTO_TCP,
                                                         addresses, abortConnect_);
  if (rc == EAI_CANCELED) return Cancelled(hostText, serviceText);
  if (rc != 0) {
    LogMessage("GetAddrInfo failed with error: %d", rc);
    return false;
  }

  int fd = -1;
  int error = 0;
  for (const auto& address : addresses) {
    auto result = platform::ConnectWithin(address, kConnectLimit, &abortConnect_);
    if (result.fd >= 0) {
      fd = result.fd;
      break;
    }
    error = result.error;
    if (result.socketFailed || error == ECANCELED) break;
  }
  if (fd < 0) {
    LogMessage("unable to connect to server %s:%s with error %u", LogText(hostText).c_str(),
               LogText(serviceText).c_str(), static_cast<unsigned>(error));
    return false;
  }

  if (int e = platform::SetReuseAddress(fd, true))
    LogMessage("setsockopt SO_REUSEADDR failed with error: %d", e);
  if (int e = platform::SetLinger(fd, true, 1))
    LogMessage("setsockopt SO_LINGER failed with error: %d", e);
  if (timeoutMs != 0) {
    if (int e = platform::SetSendTimeout(fd, std::chrono::milliseconds(timeoutMs)))
      LogMessage("setsockopt SO_SNDTIMEO failed with error: %d", e);
    if (int e = platform::SetReceiveTimeout(fd, std::chrono::milliseconds(timeoutMs)))
      LogMessage("setsockopt SO_RCVTIMEO failed with error: %d", e);
  }

  linkLock.lock();
  // A Close that came after the connect completed: the link never stands.
  if (closes_ != closes) {
    platform::CloseSocket(fd);
    return Cancelled(hostText, serviceText);
  }
  {
    std::lock_guard<std::mutex> sendLock(sendMutex_);
    socket_ = fd;
  }
  {
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    stopping_ = false;
  }
  stopEvent_.Clear();
  lastReceiveError_ = 0;
  threadEnded_ = false;
  // Set before the thread starts, so that it never sees them clear on a new link.
  connected_ = true;
  threadStarted_ = true;
  try {
    thread_ = std::thread(&CClientSock::RecvThreadProc, this, hostPort);
    platform::NameThread(thread_, "ZEL tcp");
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> sendLock(sendMutex_);
    platform::CloseSocket(socket_);
    connected_ = false;
    threadStarted_ = false;
    return false;
  }
  return true;
}

bool CClientSock::Cancelled(const std::string& host, const std::string& service) {
  LogMessage("unable to connect to server %s:%s with error %u", LogText(host).c_str(),
             LogText(service).c_str(), static_cast<unsigned>(ECANCELED));
  return false;
}

void CClientSock::Close() {
  {
    std::lock_guard<std::mutex> linkLock(linkMutex_);
    ++closes_;
    abortConnect_.Signal();
    Teardown();
  }
  turnFree_.notify_all();
}

void CClientSock::Teardown() {
  connected_ = false;
  {
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    stopping_ = true;
  }
  roomCv_.notify_all();
  stopEvent_.Signal();
  // Ends a blocked send as well as the receive wait; the number itself stays valid
  // until the thread is joined and no send holds it.
  platform::ShutdownSocket(socket_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> sendLock(sendMutex_);
  platform::CloseSocket(socket_);
}

void CClientSock::RecvThreadProc(std::string hostPort) {
  int endError = 0;
  for (;;) {
    size_t room;
    {
      std::unique_lock<std::mutex> queueLock(queueMutex_);
      roomCv_.wait(queueLock, [this] { return stopping_ || queued_ < ring_.size(); });
      if (stopping_) break;
      room = std::min(ring_.size() - queued_, kReceiveBufferSize);
    }

    int error = 0;
    auto wait = platform::WaitReadable(socket_, &stopEvent_, std::chrono::milliseconds(-1), error);
    if (wait == platform::WaitResult::Woken) break;
    long n = -1;
    if (wait == platform::WaitResult::Ready)
      n = platform::ReceiveNow(socket_, buffer_.get(), room, error);

    if (n > 0) {
      {
        std::lock_guard<std::mutex> queueLock(queueMutex_);
        Append(buffer_.get(), static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> hookLock(hookMutex_);
        if (hook_) hook_();
      }
      continue;  // a Close meanwhile shows as stopping_ at the top
    }
    if (n == 0) {
      if (connected_) {
        platform::ShutdownSocket(socket_, SHUT_RD);
        LogMessage("remote server connection %s closed", LogText(hostPort).c_str());
      }
      // The link is gone: users must see it as not connected and connect again.
      connected_ = false;
      endError = -1;
      break;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) continue;
    if (!connected_) break;  // being closed
    LogMessage("recv from server %s failed with error: %d", LogText(hostPort).c_str(), error);
    connected_ = false;
    endError = error;
    break;
  }
  lastReceiveError_ = endError;
  threadEnded_ = true;
  // The end is news too: a consumer waiting for more learns that none will come.
  std::lock_guard<std::mutex> hookLock(hookMutex_);
  if (hook_) hook_();
}

void CClientSock::Append(const uint8_t* data, size_t length) {
  const size_t capacity = ring_.size();
  size_t tail = (head_ + queued_) % capacity;
  size_t first = std::min(length, capacity - tail);
  std::memcpy(ring_.data() + tail, data, first);
  std::memcpy(ring_.data(), data + first, length - first);
  queued_ += length;
}

size_t CClientSock::TakeFront(uint8_t* destination, size_t max) {
  const size_t capacity = ring_.size();
  size_t n = std::min(max, queued_);
  size_t first = std::min(n, capacity - head_);
  std::memcpy(destination, ring_.data() + head_, first);
  std::memcpy(destination + first, ring_.data(), n - first);
  head_ = (head_ + n) % capacity;
  queued_ -= n;
  return n;
}

int32_t CClientSock::Read(uint8_t* destination, bool& ended) {
  if (!threadStarted_) {
    ended = true;
    return 0;
  }
  // Looked at before the queue: once ended shows, every byte the thread got is queued,
  // so "0 bytes and ended" never hides a last reply.
  ended = threadEnded_ || lastReceiveError_ != 0;
  size_t n;
  {
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    n = TakeFront(destination, kReadChunk);
  }
  if (n > 0) roomCv_.notify_all();
  return static_cast<int32_t>(n);
}

int32_t CClientSock::ReadAll(std::string& text, bool& ended) {
  text.clear();
  if (!threadStarted_) {
    ended = true;
    return 0;
  }
  ended = lastReceiveError_ != 0;
  {
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    text.resize(queued_);
    TakeFront(reinterpret_cast<uint8_t*>(text.data()), text.size());
  }
  if (!text.empty()) roomCv_.notify_all();
  return static_cast<int32_t>(text.size());
}

size_t CClientSock::Send(const void* data, size_t length, int& error) {
  std::lock_guard<std::mutex> sendLock(sendMutex_);
  if (socket_ < 0 || !connected_) {
    error = ENOTCONN;
    return 0;
  }
  return platform::SendAll(socket_, data, length, error);
}

size_t CClientSock::Pending() const {
  if (!threadStarted_) return 0;
  std::lock_guard<std::mutex> queueLock(queueMutex_);
  return queued_;
}

std::string CClientSock::GetHostPort() const {
  std::lock_guard<std::mutex> textLock(textMutex_);
  return hostPort_;
}

void CClientSock::SetReceiveHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> hookLock(hookMutex_);
  hook_ = std::move(hook);
}
