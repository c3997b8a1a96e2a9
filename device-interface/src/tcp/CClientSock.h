#pragma once
// The library's TCP client: one outgoing connection made within a bounded time, and one
// receive thread per connection that queues every received byte for one consumer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

class CClientSock {
 public:
  static constexpr size_t kReceiveBufferSize = 65536;  // one wake of the receive thread
  static constexpr size_t kReadChunk = 260;            // the most one Read delivers
  // Bound of the receive queue. When it is full the receive thread stops reading the
  // socket until the consumer drains it: TCP flow control then holds the peer back, so
  // no byte is dropped, and Close still ends the thread at once. A device reply is at
  // most a few hundred bytes and a description fetch a few KiB, so this is never met
  // in normal work.
  static constexpr size_t kQueueLimit = 256 * 1024;
  static constexpr std::chrono::milliseconds kConnectLimit{5000};  // per resolved address

  explicit CClientSock(const char* name, size_t queueLimit = kQueueLimit);
  virtual ~CClientSock();  // Close; returns after the receive thread has ended
  CClientSock(const CClientSock&) = delete;
  CClientSock& operator=(const CClientSock&) = delete;

  // Connects to host and service (port digits or a service name; null is empty),
  // trying each resolved address for at most kConnectLimit, and starts the receive
  // thread. timeoutMs (0 = none) becomes the socket's send and receive time-out.
  // One Connect runs at a time; others wait for their turn. A Connect that finds the
  // link to the same host:port standing returns true at once; any other earlier link is
  // closed first. A Close on another thread ends it at once with false. So does a close
  // that closedSinceBegun reports: the caller's own record of closes that came after it
  // began, asked once this Connect counts Closes, so that no close between the two is
  // missed. It must be quick and must not call the client.
  bool Connect(const char* host, const char* service, uint32_t timeoutMs,
               const std::function<bool()>& closedSinceBegun = {});
  // Ends the connection and joins the receive thread. Every Connect begun before it
  // fails at once, the one that connects (or looks the name up) and those waiting for
  // their turn; Close does not wait for them. Queued bytes stay queued.
  void Close();

  // Moves up to kReadChunk queued bytes to destination (room for 260) and returns the
  // count. ended: the receive thread has ended or recorded an error; then no more bytes
  // will come. A client whose last Connect failed, or that never connected, gives 0,
  // ended.
  int32_t Read(uint8_t* destination, bool& ended);
  // Moves every queued byte into text and returns the count. ended only when the
  // receive thread recorded a close by the peer or an error.
  int32_t ReadAll(std::string& text, bool& ended);

  // Sends all length bytes on the connection (never raising SIGPIPE). Returns the count
  // sent; error is the socket error when fewer went (ENOTCONN when the link is down).
  size_t Send(const void* data, size_t length, int& error);

  // The link is usable: connected, and neither closed nor lost to the peer.
  bool IsConnected() const { return connected_.load(); }
  // Bytes that Read would deliver now.
  size_t Pending() const;
  // "host:port" of the last Connect; names the connection in log lines.
  std::string GetHostPort() const;
  const std::string& Name() const { return name_; }
  // 0 while the receive thread runs; -1 after the peer closed, else the socket error.
  int LastReceiveError() const { return lastReceiveError_.load(); }

  // Called on the receive thread each time bytes were queued, and once when it ends,
  // so that the consumer can wait for data or the end instead of polling. Null removes it; once this returns, the old
  // hook is no longer running. The hook must be quick and must not call the client.
  void SetReceiveHook(std::function<void()> hook);

 private:
  void RecvThreadProc(std::string hostPort);
  bool Cancelled(const std::string& host, const std::string& service);  // logs; false
  void Teardown();  // caller holds linkMutex_
  void Append(const uint8_t* data, size_t length);     // caller holds queueMutex_
  size_t TakeFront(uint8_t* destination, size_t max);  // caller holds queueMutex_

  const std::string name_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> threadStarted_{false};
  std::atomic<bool> threadEnded_{false};
  std::atomic<int> lastReceiveError_{0};

  // Guards the turn of the one Connect that runs, the count of Closes, and the setting
  // up and tearing down of a link; never held while a Connect waits on the network.
  std::mutex linkMutex_;
  std::condition_variable turnFree_;
  bool connecting_ = false;  // a Connect has its turn
  uint64_t closes_ = 0;      // a Connect that sees this change was ended by a Close
  // Cuts short the lookup or connect of the Connect that has its turn. Signalled by
  // each Close, cleared when a Connect takes its turn.
  platform::WakeEvent abortConnect_;

  // The socket is replaced only with linkMutex_ and sendMutex_ both held, and only
  // while no receive thread runs, so a send never meets a number that was closed.
  std::mutex sendMutex_;
  int socket_ = -1;
  std::thread thread_;
  platform::WakeEvent stopEvent_;

  mutable std::mutex textMutex_;
  std::string hostPort_;

  // The receive queue: a ring of queueLimit bytes.
  mutable std::mutex queueMutex_;
  std::condition_variable roomCv_;
  bool stopping_ = false;  // under queueMutex_
  std::vector<uint8_t> ring_;
  size_t head_ = 0;
  size_t queued_ = 0;

  std::mutex hookMutex_;
  std::function<void()> hook_;

  std::unique_ptr<uint8_t[]> buffer_;  // where each socket read lands
};
