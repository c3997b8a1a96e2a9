#pragma once
// The library's receiving socket: a UDP socket bound to a port on all local addresses
// and joined to a multicast group, or a TCP listener. Its own threads receive, and hand
// every chunk, under the callback lock, to the one callback that its owner installs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CriticalSection.h"
#include "platform/Socket.h"

class CServerSock {
 public:
  // data is followed by a zero byte, so it may be read as a terminated text. sender is
  // the numeric address a datagram came from; empty for a TCP connection's data.
  using Callback = void (*)(const char* data, uint32_t length, const char* sender, void* user);

  static constexpr size_t kMaxChunk = 65536;          // the most one receive takes
  static constexpr int32_t kTimeoutMs = 5000;         // given to accepted connections
  static constexpr int kMulticastTtl = 4;
  static constexpr int kBacklog = 10;
  static constexpr std::chrono::milliseconds kAcceptRetry{1000};
  static constexpr std::chrono::milliseconds kErrorPause{1};

  CServerSock();
  virtual ~CServerSock();  // Close
  CServerSock(const CServerSock&) = delete;
  CServerSock& operator=(const CServerSock&) = delete;

  // type 0: TCP listener on service (listening socket with 5000 ms time-outs); below 0:
  // the same without them; 2: IPv4 UDP joined to the group host; 3: IPv6 likewise;
  // 1 or above 3: the family of the first local address that works. True when the
  // socket is bound, prepared and its listen thread runs; false at once on an open socket.
  bool Open(const char* host, const char* service, int32_t type);
  // Leaves the group, ends and joins every thread (after a callback that runs has
  // returned), closes the socket and forgets the group. Harmless when closed. Never
  // from inside the callback.
  void Close();

  // Sends one datagram to the stored group address on the open socket: the count
  // sent, or -1 with error (ENOTCONN when the socket is not open).
  long SendToGroup(const void* data, size_t length, int& error);

  bool IsOpen() const { return open.load(); }

  // Installing the callback: the owner writes callback and user while holding lock.
  platform::CriticalSection lock;
  Callback callback = nullptr;
  void* user = nullptr;

  std::atomic<bool> open{false};

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  // What became of one local address.
  enum class Prepared { Ready, TryNext, GiveUp };

  // The steps of Open.
  bool ResolveGroup(const std::string& host, const std::string& service, int32_t type);
  // The first local address that binds and is prepared for the mode: its socket, or -1.
  int PrepareFirstAddress(const std::vector<platform::SocketAddress>& locals,
                          const std::string& service, bool multicast);
  Prepared PrepareAddress(const platform::SocketAddress& local, const std::string& service,
                          bool multicast, int& fd);
  bool JoinIpv6Group(int fd);
  bool JoinIpv4Group(int fd);
  bool StartListenThread(int fd);

  void ListenThreadProc();
  // The listen thread's steps: each returns the pause before its next wait.
  std::chrono::milliseconds ReceiveDatagram(int fd, char* buffer, bool waitFailed, int error);
  std::chrono::milliseconds AcceptConnection(int fd);
  void StartConnectionThread(int client);  // closes client when no thread can start
  void ClientThreadProc(Connection* connection);
  void Deliver(char* buffer, size_t length, const std::string& sender);  // under lock, to the callback
  void ReapConnections();  // joins connection threads that have ended

  // Open and Close one at a time; they own the socket, the group and the threads.
  std::mutex openMutex_;
  bool ipv6Group_ = false;
  std::atomic<int> socket_{-1};
  int32_t timeoutMs_ = 0;
  std::optional<platform::SocketAddress> group_;
  platform::WakeEvent stopEvent_;
  std::thread listenThread_;
  std::mutex connectionsMutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::atomic<int> activeThreads_{0};
};
