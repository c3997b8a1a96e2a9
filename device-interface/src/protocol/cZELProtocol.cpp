#include "cZELProtocol.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "tcp/CClientSock.h"
#include "serial/CRSComSupp.h"
#include "DeviceFrame.h"
#include "support/Log.h"
#include "protocol/iCOMDriver.h"
#include "platform/DebugOutput.h"
#include "platform/ThreadName.h"

namespace {

constexpr std::chrono::milliseconds kReplyWait{5250};
constexpr int kMaxNaks = 10;
constexpr int kWriteAttempts = 2;
constexpr std::chrono::milliseconds kWriteRetryPause{20};
constexpr int32_t kUsbWriteTimeoutMs = 3500;
constexpr int32_t kUsbReadTimeoutMs = 500;
constexpr std::chrono::milliseconds kUsbSpacing{10};
constexpr std::chrono::milliseconds kIdleWait{30};
constexpr uint32_t kNetConnectTimeoutMs = 5000;

constexpr size_t kReadChunk = 260;
// A USB read asks for whole packets, so that a device sending back to back
// never overflows the last packet of the request.
constexpr int32_t kUsbReadChunk = 256;

// Above normal where the system lets us; nothing depends on it.
void SetThreadNice(int nice) { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice); }

// The number of the last request frame, whichever protocol object sent it. A device may
// still answer a request that a reset or a disposal ended, on the line the next driver
// opens: numbering on across objects keeps that answer from matching the next driver's
// first request.
std::atomic<uint8_t> g_lastSequence{0};

uint8_t SequenceAfter(uint8_t previous) {
  return previous >= 0x20 && previous <= 0x7F ? static_cast<uint8_t>(previous + 1) : 0x20;
}

// The caller's byte s gives s + 1 (0x20 outside 0x20..0x7F); 0 numbers on from the last frame.
uint8_t NextSequence(uint8_t callers) {
  if (callers != 0) {
    const uint8_t next = SequenceAfter(callers);
    g_lastSequence = next;
    return next;
  }
  uint8_t previous = g_lastSequence.load();
  uint8_t next;
  do {
    next = SequenceAfter(previous);
  } while (!g_lastSequence.compare_exchange_weak(previous, next));
  return next;
}

// Once for each overflow, when it ends: when a caller takes from the ExBuffer again,
// or the buffer is emptied or goes.
void LogExBufferOverflow(size_t dropped) {
  if (dropped > 0) LogMessage(">> ExBuffer overflow, %zu bytes dropped", dropped);
}

}  // namespace

cZELProtocol::cZELProtocol(iCOMDriver* owner, NetLinkSource link)
    : driver(owner),
      netLink(std::move(link)),
      events(std::make_shared<platform::EventGroup>(kAllEvents & ~kWakeEvent)) {}

cZELProtocol::~cZELProtocol() {
  StopReceiveThread();
  LogExBufferOverflow(ExBuffer.EndOverflow());
  std::shared_ptr<CClientSock> oldClient;
  std::shared_ptr<CRSComSupp> oldSerial;
  {
    std::lock_guard guard(linkLock);
    oldClient = std::move(client);
    oldSerial = std::move(serial);
  }
  // Released outside the lock: their ends join threads.
  oldClient.reset();
  oldSerial.reset();
}

std::shared_ptr<CRSComSupp> cZELProtocol::GetSerial() {
  std::lock_guard guard(linkLock);
  return serial;
}

std::shared_ptr<CClientSock> cZELProtocol::GetClient() {
  std::lock_guard guard(linkLock);
  return client;
}

bool cZELProtocol::HasSerial() {
  const auto port = GetSerial();
  return port && port->IsOpen();
}

bool cZELProtocol::HasNet() {
  const auto sock = GetClient();
  return sock && sock->IsConnected();
}

void cZELProtocol::ResetEvents() { events->Reset(kExchangeEvents); }

void cZELProtocol::SignalClosed() { events->Set(kClosedEvent); }

bool cZELProtocol::ClosedSignalled() const { return events->IsSet(kClosedEvent); }

cZELProtocol::Event cZELProtocol::WaitFirst(uint32_t wanted, std::chrono::milliseconds timeout) {
  const int index = events->WaitAny(wanted, timeout);
  return index < 0 ? kNoEvent : static_cast<Event>(1u << index);
}

// ---------------------------------------------------------------- receive thread

bool cZELProtocol::StartReceiveThread(const char* port, uint32_t baud) {
  if (driver != nullptr && !running) {
    std::lock_guard guard(threadLock);
    // Looked at under the lock that Retire takes after setting it: a thread started
    // before is stopped by Retire, none after.
    if (!running && !retired) {
      StopThreadLocked();
      events->Reset(kLinkEvents);
      size_t dropped;
      {
        std::lock_guard exGuard(exLock);
        dropped = ExBuffer.Clear();
      }
      LogExBufferOverflow(dropped);
      // Set before the thread runs, so that a stop can never be overtaken by
      // the thread's own start.
      running = true;
      try {
        thread = std::thread(&cZELProtocol::ReceiveThreadProc, this);
        platform::NameThread(thread, "ZEL receive");
      } catch (const std::system_error&) {
        running = false;
        LogMessage("Cannot start the receive thread for the device");
      }
    }
  }
  const bool opened = OpenSerial(port, baud);
  if (g_serialEnabled && port != nullptr && port[0] != '\0') return opened;
  return true;
}

void cZELProtocol::StopThreadLocked() {
  running = false;
  events->Set(kExitEvent);
  // The thread looks at `running` at least every 30 ms or after each transport
  // read, so this join is bounded; waiting it out keeps a late thread from
  // ever touching a destroyed object.
  if (thread.joinable()) thread.join();
}

void cZELProtocol::StopReceiveThread() {
  {
    std::lock_guard guard(threadLock);
    StopThreadLocked();
  }
  if (const auto port = GetSerial()) port->CloseAll();
}

void cZELProtocol::Retire() {
  retired = true;
  {
    // Sets the exit event first: a request waiting on the device ends at once.
    std::lock_guard guard(threadLock);
    StopThreadLocked();
  }
  // Taken after `retired` is set, under the lock that creating them takes: neither can
  // come into being behind this.
  const auto port = GetSerial();
  const auto sock = GetClient();
  if (port) port->Shutdown();
  // A connect under way is cut short; ConnectNet closes one that wins the race.
  if (sock) sock->Close();
}

void cZELProtocol::ReceiveThreadProc() {
  platform::DebugOutput("ZEL Thr Start");
  SetThreadNice(-1);

  Receiver receiver(*this);
  uint8_t readBuffer[kReadChunk];
  std::chrono::milliseconds wait{0};

  while (running) {
    // Data arriving on the serial line or TCP also sets the wake event, so the
    // idle wait only bounds how late a stop or a USB device is noticed.
    WaitFirst(kWakeEvent | kExitEvent, wait);
    if (driver == nullptr || !running) continue;
    {
      std::lock_guard pause(pauseLock);
      if (paused) {
        wait = kIdleWait;
        continue;
      }
      reading = true;
    }
    int got = 0;
    bool netLost = false;
    const bool read = ReadTransport(readBuffer, got, netLost);
    {
      std::lock_guard pause(pauseLock);
      reading = false;
    }
    readEnded.notify_all();
    if (!read) {
      wait = kIdleWait;
      continue;
    }
    got = std::clamp(got, 0, static_cast<int>(kReadChunk));

    if (got > 0) {
      receiver.OnRead(readBuffer, static_cast<size_t>(got));
    } else if (netLost) {
      std::lock_guard guard(answerLock);
      // Not when a new request has cleared it meanwhile: that one goes out on a new link.
      if (events->IsSet(kNetLostEvent)) {
        events->Reset(kNetLostEvent);
        events->Set(kClosedEvent);
      }
    }
    wait = got > 0 ? std::chrono::milliseconds{0} : kIdleWait;
  }

  SetThreadNice(0);
  platform::DebugOutput("ZEL Thr Stop");
}

bool cZELProtocol::ReadTransport(uint8_t* buffer, int& got, bool& netLost) {
  std::shared_ptr<CRSComSupp> port = g_serialEnabled ? GetSerial() : nullptr;
  std::shared_ptr<CClientSock> sock;
  if (port && port->IsOpen()) {
    got = port->ReadBuffered(buffer, static_cast<int>(kReadChunk));
  } else if (driver->usbEnabled && driver->IsDeviceOpen()) {
    got = driver->Read(buffer, kUsbReadChunk, kUsbReadTimeoutMs);
  } else if (g_netEnabled && (sock = GetClient()) &&
             (sock->IsConnected() || sock->Pending() > 0 || events->IsSet(kNetLostEvent))) {
    // A peer that answers and then closes at once leaves its reply queued
    // on a link that no longer shows as connected. The loss is looked at
    // before the read: every byte from before it is then in the queue.
    netLost = events->IsSet(kNetLostEvent);
    bool ended = false;
    got = sock->Read(buffer, ended);
  } else {
    return false;
  }
  return true;
}

void cZELProtocol::SetPaused(bool pause) {
  std::lock_guard raw(rawLock);
  PauseLocked(pause);
}

void cZELProtocol::PauseLocked(bool pause) {
  std::unique_lock guard(pauseLock);
  paused = pause;
  // A read under way ends within its own time-out: a USB read's two attempts at most.
  if (pause) readEnded.wait(guard, [this] { return !reading; });
}

cZELProtocol::Receiver::Receiver(cZELProtocol& owner) : protocol(owner), framesSeen(owner.framesWritten) {}

void cZELProtocol::Receiver::OnRead(const uint8_t* bytes, size_t count) {
  // Whatever comes after a new request frame went out belongs to that request.
  const uint32_t written = protocol.framesWritten;
  if (written != framesSeen) {
    framesSeen = written;
    stream.DropFrame();
  }
  // The ring is emptied every read, so what one read cannot put there is one
  // overflow, worth one line.
  stream.Put(bytes, count);
  if (const size_t dropped = stream.EndOverflow()) {
    LogMessage(">> Input round buffer overflow (inptr %d  outptr %d), %zu bytes dropped",
               static_cast<int>(stream.RingIn()), static_cast<int>(stream.RingOut()), dropped);
  }
  stream.Parse(*this);
  // NAK and SYN are flags: a storm of them is signalled once per read, not once a
  // byte, so that it cannot slow the thread below the speed of the line.
  if (flags != 0) protocol.events->Set(flags);
  flags = 0;
}

void cZELProtocol::Receiver::OnFrame(const uint8_t* frame, size_t count) { protocol.ProcessFrame(frame, count); }
void cZELProtocol::Receiver::OnNak() { flags |= kNakEvent; }
void cZELProtocol::Receiver::OnSyn() { flags |= kSynEvent; }
void cZELProtocol::Receiver::OnOutsideByte(uint8_t byte) { protocol.ExBufferPush(byte); }

void cZELProtocol::ProcessFrame(const uint8_t* frame, size_t count) {
  DeviceFrame::ParsedReply reply;
  const DeviceFrame::ReplyCheck check = DeviceFrame::CheckReply(frame, count, reply);
  if (check == DeviceFrame::ReplyCheck::NoHeader) return;

  // Matching, filling and signalling happen under the lock that the
  // requester's clearing and copying take, so an old reply can neither wake a
  // new request nor change an answer while it is copied out.
  std::lock_guard guard(answerLock);
  // Only the pending request's own number and command: before this object's first request
  // nothing is pending, and what the line held from an ended one answers nobody.
  const uint8_t pending = seq;
  if (pending == 0 || reply.seq != pending || reply.command != static_cast<uint8_t>(command & 0xFF)) return;
  // A duplicate of a reply not yet taken leaves the first one as it is.
  if (events->IsSet(kReplyEvent)) return;
  if (check != DeviceFrame::ReplyCheck::Ok) {
    // Garbled or wrong digits: the requester sends the frame again.
    events->Set(kNakEvent);
    return;
  }
  std::memset(answer.text, 0, sizeof answer.text);
  std::memcpy(answer.text, reply.text.data(), std::min(reply.text.size(), sizeof answer.text));
  std::memcpy(answer.status, reply.status.data(), sizeof answer.status);
  events->Set(kReplyEvent);
}

// ---------------------------------------------------------------- transports

bool cZELProtocol::OpenSerial(const char* port, uint32_t baud) {
  if (!g_serialEnabled) return false;
  std::shared_ptr<CRSComSupp> line;
  {
    std::lock_guard guard(linkLock);
    if (retired) return false;
    if (!serial) {
      serial = std::make_shared<CRSComSupp>();
      // Bytes in the ring wake the receive thread at once.
      std::weak_ptr<platform::EventGroup> wake = events;
      serial->SetReceiveHook([wake] {
        if (const auto group = wake.lock()) group->Set(kWakeEvent);
      });
    }
    line = serial;
  }
  line->CloseAll();
  if (port == nullptr || port[0] == '\0') return false;
  return line->Open(port, static_cast<int>(baud), 8, 0, 0, 0, true) == 0;
}

bool cZELProtocol::NetTarget(std::string& host, std::string& port) {
  if (NetClosed() || !netLink.address) return false;
  netLink.address(host, port);
  return !host.empty() && !port.empty();
}

bool cZELProtocol::NetClosed() { return netLink.closedByCaller && netLink.closedByCaller(); }

uint64_t cZELProtocol::NetCloses() const { return netLink.closes ? netLink.closes() : 0; }

bool cZELProtocol::ConnectNet() { return ConnectNet(NetCloses()); }

bool cZELProtocol::ConnectNet(uint64_t closesSeen) {
  // Both are set before anything closes the client, so whatever the client has not counted
  // shows here.
  const auto closedSinceBegun = [this, closesSeen] { return retired || NetCloses() != closesSeen; };
  if (!g_netEnabled || closedSinceBegun()) return false;
  std::string host;
  std::string port;
  const bool wanted = NetTarget(host, port);
  std::shared_ptr<CClientSock> sock;
  {
    std::lock_guard guard(linkLock);
    if (retired) return false;
    if (client && client->IsConnected()) return true;
    if (!wanted) return false;
    if (!client) {
      client = std::make_shared<CClientSock>("ZEL r/w");
      std::weak_ptr<platform::EventGroup> wake = events;
      // Only the client's own receive thread calls the hook, and the client joins it
      // before it goes: the raw pointer never outlives the client.
      CClientSock* const self = client.get();
      client->SetReceiveHook([wake, self] {
        const auto group = wake.lock();
        if (!group) return;
        // Ended with an error of its own (the peer closed or reset it), not closed by us.
        group->Set(self->LastReceiveError() != 0 ? kWakeEvent | kNetLostEvent : kWakeEvent);
      });
    }
    sock = client;
  }
  if (netLink.connecting) netLink.connecting();
  if (!sock->Connect(host.c_str(), port.c_str(), kNetConnectTimeoutMs, closedSinceBegun)) return false;
  // A close by the caller, or the end of this object, while it connected wins: both
  // are recorded before they close the client.
  if (closedSinceBegun() || NetClosed()) {
    sock->Close();
    return false;
  }
  return true;
}

void cZELProtocol::CloseNet() {
  // The caller recorded the close before this: a request that writes to TCP from now
  // on sees it there, and one that wrote before shows here.
  if (requestOnNet) events->Set(kAbortEvent);
  // Also cuts short a connect or a send under way.
  if (const auto sock = GetClient()) sock->Close();
}

bool cZELProtocol::WriteNet(const uint8_t* frame, size_t length) {
  if (!ConnectNet()) return false;
  const auto sock = GetClient();
  if (!sock) return false;
  int error = 0;
  const size_t sent = sock->Send(frame, length, error);
  if (error != 0)
    LogMessage("send to %s failed with error: %d", LogText(sock->GetHostPort()).c_str(), error);
  if (sent < length) {
    sock->Close();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- requests

cZELProtocol::WriteResult cZELProtocol::WriteFrame(uint8_t sequence, uint16_t cmd,
                                                   const char* data, DeviceAnswer* block) {
  DeviceFrame::RequestFrame request;
  {
    // Whatever an earlier send left can no longer wake anybody. Events and
    // answer go together: a reply processed in between would otherwise leave
    // its event set over a cleared answer.
    std::lock_guard guard(answerLock);
    events->Reset(kLinkEvents);
    std::memset(&answer, 0, sizeof answer);
  }
  if (!running) {
    LogMessage("Read Thread not running !");
    return WriteResult::Refused;
  }
  const std::string_view text =
      data == nullptr ? std::string_view{} : std::string_view(data, strnlen(data, 251));
  if (!DeviceFrame::BuildRequest(sequence, cmd, text, request)) {
    LogMessage("Not enough room for the request");
    return WriteResult::Refused;
  }
  if (block != nullptr) std::memset(block, 0, sizeof *block);

  ++framesWritten;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    bool sent = false;
    const std::shared_ptr<CRSComSupp> port = g_serialEnabled ? GetSerial() : nullptr;
    if (port && port->IsOpen()) {
      const int result = port->Write(request.data(), static_cast<uint32_t>(request.size()));
      if (!port->IsOpen()) return result == 0 ? WriteResult::Sent : WriteResult::Failed;
      sent = result == 0;
    } else if (driver->usbEnabled && driver->IsDeviceOpen()) {
      const int32_t length = static_cast<int32_t>(request.size());
      const int32_t written = driver->Write(request.data(), length, kUsbWriteTimeoutMs);
      sent = written >= length;
      if (!driver->IsDeviceOpen()) return sent ? WriteResult::Sent : WriteResult::Failed;
    } else {
      // Only a request the net may carry resets by connecting again; with the net off
      // it waits for the USB device or the serial line to come back.
      requestOnNet = g_netEnabled.load();
      // Closed by the caller: nothing will carry the frame, nor an answer.
      if (NetClosed()) return WriteResult::Refused;
      sent = WriteNet(request.data(), request.size());
    }
    if (sent) {
      events->Set(kWakeEvent);
      return WriteResult::Sent;
    }
    std::this_thread::sleep_for(kWriteRetryPause);
  }
  return WriteResult::Failed;
}

int cZELProtocol::Request(uint16_t cmd, const char* data, DeviceAnswer* block, uint8_t sequence) {
  requestOnNet = false;
  events->Reset(kAbortEvent);
  if (driver == nullptr || retired) return -1;
  const bool usbOpen = driver->IsDeviceOpen();
  // A TCP link that the device closed since the last request is connected again.
  if (!usbOpen && !HasSerial() && !HasNet() && !ConnectNet()) return -1;

  // Consecutive USB requests start at least 10 ms after the previous one ended, in the
  // clock's own resolution: whole milliseconds would let the gap shrink by one.
  const std::chrono::steady_clock::time_point lastEnd = lastReplyEnd;
  if (usbOpen && lastEnd != std::chrono::steady_clock::time_point{})
    std::this_thread::sleep_until(lastEnd + kUsbSpacing);

  command = cmd;
  const uint8_t next = NextSequence(sequence);
  seq = next;

  int result = -1;
  // A frame that was refused, or that no running thread would answer, fails
  // at once: there is nothing to wait for and no reason to reset the device.
  if (WriteFrame(next, cmd, data, block) != WriteResult::Refused) {
    int naks = 0;
    int timeouts = 0;
    int resets = 0;
    for (bool waiting = true; waiting;) {
      bool timedOut = false;
      switch (WaitFirst(kReplyEvent | kSynEvent | kNakEvent | kClosedEvent | kExitEvent | kAbortEvent, kReplyWait)) {
        case kReplyEvent: {
          // Taken together, so that a duplicate can no longer replace it.
          std::lock_guard guard(answerLock);
          events->Reset(kReplyEvent);
          if (block != nullptr) std::memcpy(block, &answer, sizeof answer);
          result = 0;
          waiting = false;
          break;
        }
        case kSynEvent:
          events->Reset(kSynEvent);
          naks = timeouts = resets = 0;
          break;
        case kNakEvent:
          events->Reset(kNakEvent);
          ++naks;
          timeouts = resets = 0;
          if (naks > kMaxNaks) {
            waiting = false;
          } else if (WriteFrame(next, cmd, data, block) == WriteResult::Refused) {
            waiting = false;
          }
          break;
        case kClosedEvent:  // counted as a time-out
          events->Reset(kClosedEvent);
          if (resets == 0) resets = 1;
          timedOut = true;
          break;
        case kNoEvent:
          timedOut = true;
          break;
        case kExitEvent:   // the receive thread is being stopped
        case kAbortEvent:  // the caller closed the link
        default:
          waiting = false;
          break;
      }
      if (!timedOut) continue;
      ++timeouts;
      naks = 0;
      if (timeouts > 1) {
        driver->CloseDevice();
        waiting = false;
        continue;
      }
      ++resets;
      if (!driver->ResetDevice(false)) {
        waiting = false;
        continue;
      }
      LogMessage("Device Reset %d done.", resets);
      const WriteResult again = WriteFrame(next, cmd, data, block);
      if (again == WriteResult::Refused) {
        waiting = false;
      } else if (again == WriteResult::Failed) {
        LogMessage("Write after Device Reset %d FAILED", resets);
      }
    }
  }
  requestOnNet = false;
  lastReplyEnd = std::chrono::steady_clock::now();
  return result;
}

// ---------------------------------------------------------------- ExBuffer

void cZELProtocol::ExBufferPush(uint8_t byte) {
  std::lock_guard guard(exLock);
  ExBuffer.Put(&byte, 1);
}

int cZELProtocol::ExBufferCount() {
  std::lock_guard guard(exLock);
  return static_cast<int>(ExBuffer.Count());
}

int cZELProtocol::ExBufferRead(uint8_t* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  size_t taken, dropped;
  {
    std::lock_guard guard(exLock);
    taken = ExBuffer.Take(buffer, static_cast<size_t>(length));
    dropped = ExBuffer.EndOverflow();
  }
  LogExBufferOverflow(dropped);
  if (taken > 0) {
    const std::string_view bytes(reinterpret_cast<const char*>(buffer), taken);
    LogMessage("==> %s", LogText(bytes).c_str());
  }
  return static_cast<int>(taken);
}
