// Runs the device protocol over whichever transport is open: one request at a
// time on the caller's thread, a receive thread that assembles the replies,
// and the ExBuffer for bytes the device sends outside frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/ReceiveStream.h"
#include "protocol/TransportSwitches.h"
#include "platform/ByteRing.h"
#include "platform/EventGroup.h"

class CClientSock;
class CRSComSupp;
class iCOMDriver;

// The answer text (zero-padded) followed by the six status bytes.
struct DeviceAnswer {
  uint8_t text[256];
  uint8_t status[6];
};
static_assert(sizeof(DeviceAnswer) == 262);

// Where a protocol object finds the TCP link the caller set up; both are read at each use.
struct NetLinkSource {
  // The stored host and port, copied together.
  std::function<void(std::string& host, std::string& port)> address;
  // The caller closed the link: nothing connects it by itself.
  std::function<bool()> closedByCaller;
  // Counts the caller's closes of the link and the disposals: a connect begun at one count
  // ends once it moves. None: nothing closes the link but the object's own end.
  std::function<uint64_t()> closes;
  // Called as a connect is about to begin, the target read and the client made; tests
  // hold a connect there.
  std::function<void()> connecting;
};

class cZELProtocol final {
 public:
  cZELProtocol(iCOMDriver* owner, NetLinkSource netLink);
  cZELProtocol(const cZELProtocol&) = delete;
  cZELProtocol& operator=(const cZELProtocol&) = delete;
  ~cZELProtocol();

  bool StartReceiveThread(const char* port, uint32_t baud);
  void StopReceiveThread();
  // Lets the object go for good: a waiting request returns -1 at once, the receive thread
  // stops, the serial port and the TCP link close, and nothing starts or opens them again.
  // The object itself stays usable (every call fails) until its owner deletes it.
  void Retire();
  // Forgets what an earlier exchange left (reply, SYN, NAK); a stop, a close or a lost
  // link stays for the request that waits.
  void ResetEvents();
  bool HasSerial();
  // The pending request's frame went out on TCP (or was to).
  bool RequestOnNet() const { return requestOnNet; }
  // Connects the TCP link when it is down and an address is stored and not closed by the
  // caller; true when the link is up. A close or a disposal after the link's count of
  // closes stood at closesSeen ends it at once, however far it has got; without the count,
  // it is taken as this begins.
  bool ConnectNet();
  bool ConnectNet(uint64_t closesSeen);
  // The link's count of closes, for ConnectNet.
  uint64_t NetCloses() const;
  // The caller closed the TCP link: a request whose frame went out on it returns -1 at once.
  void CloseNet();
  int Request(uint16_t cmd, const char* data, DeviceAnswer* block, uint8_t sequence);

  int ExBufferCount();
  int ExBufferRead(uint8_t* buffer, int length);

  // The serial port and the TCP client are created on first need and then
  // kept for the object's life; callers hold the copy they get.
  std::shared_ptr<CRSComSupp> GetSerial();
  std::shared_ptr<CClientSock> GetClient();
  // The TCP client exists and is connected.
  bool HasNet();

  // Raw access: once SetPaused(true) returns, the receive thread reads nothing (a read
  // it had under way has ended) until SetPaused(false), so the caller alone takes what
  // the transport delivers.
  void SetPaused(bool pause);
  // Runs one raw access with the receive thread paused (as it stays afterwards). Raw
  // accesses run one at a time, and a SetPaused(false) waits for the one under way: the
  // serial port's ring never has two consumers.
  template <class Access>
  auto RunPaused(Access&& access) {
    std::lock_guard raw(rawLock);
    ResetEvents();
    PauseLocked(true);
    return access();
  }
  bool IsPaused() const { return paused; }
  // The drivers closed or lost the device: a waiting request takes it as a time-out.
  void SignalClosed();
  bool ClosedSignalled() const;
  // The device's entry in the request locks.
  int16_t DeviceIndex() const { return deviceIndex; }

  // What the receive thread makes of the bytes of each transport read: replies
  // for the pending request, NAK and SYN as events, and the other bytes from 0x20
  // up for the ExBuffer.
  class Receiver final : ReceiveStream::Sink {
   public:
    explicit Receiver(cZELProtocol& owner);
    void OnRead(const uint8_t* bytes, size_t count);

   private:
    void OnFrame(const uint8_t* frame, size_t count) override;
    void OnNak() override;
    void OnSyn() override;
    void OnOutsideByte(uint8_t byte) override;

    cZELProtocol& protocol;
    ReceiveStream stream;
    uint32_t framesSeen;
    uint32_t flags = 0;
  };

 private:
  // Bits of `events`, in the order a waiting request takes them.
  enum Event : uint32_t {
    kNoEvent = 0,            // the wait ran out
    kReplyEvent = 1u << 0,   // a reply for the pending request, good check digits
    kSynEvent = 1u << 1,     // the device is still working
    kNakEvent = 1u << 2,     // send again (NAK, or bad check digits)
    kClosedEvent = 1u << 3,  // the drivers closed or lost the device
    kExitEvent = 1u << 4,    // the receive thread is being stopped
    kWakeEvent = 1u << 5,    // auto-reset: a frame went out or bytes arrived
    // The TCP link ended under us; the receive thread turns it into kClosedEvent once
    // it has parsed every byte that came before the end.
    kNetLostEvent = 1u << 6,
    // Manual reset, and only at the start of a request: the caller closed the TCP link
    // this request went out on.
    kAbortEvent = 1u << 7,
    kAllEvents = (1u << 8) - 1,
    kLinkEvents = kAllEvents & ~kAbortEvent,
    // What an earlier exchange left. The stop, the close and the link's loss are news for
    // whoever waits, and a raw access must not swallow them.
    kExchangeEvents = kReplyEvent | kSynEvent | kNakEvent | kWakeEvent,
  };
  // The first of `wanted` to be signalled (an auto-reset one is taken), or kNoEvent.
  Event WaitFirst(uint32_t wanted, std::chrono::milliseconds timeout);

  enum class WriteResult { Sent, Refused, Failed };
  WriteResult WriteFrame(uint8_t sequence, uint16_t cmd, const char* data, DeviceAnswer* block);
  bool OpenSerial(const char* port, uint32_t baud);
  // The stored TCP address; false when there is none or the caller closed the link.
  bool NetTarget(std::string& host, std::string& port);
  bool NetClosed();
  bool WriteNet(const uint8_t* frame, size_t length);
  // One read of the first usable transport into buffer; false when none is usable.
  bool ReadTransport(uint8_t* buffer, int& got, bool& netLost);
  void StopThreadLocked();
  void ReceiveThreadProc();
  void PauseLocked(bool pause);  // rawLock held
  void ProcessFrame(const uint8_t* frame, size_t count);
  void ExBufferPush(uint8_t byte);

  static constexpr size_t kExBufferSlots = 65536;  // holds one byte less

  iCOMDriver* const driver;
  const NetLinkSource netLink;
  const int16_t deviceIndex = 0;
  // Written under pauseLock; read without it by the state exports.
  std::atomic<bool> paused{false};
  std::mutex rawLock;  // a raw access, or a change of `paused`; taken before pauseLock
  std::mutex pauseLock;
  std::condition_variable readEnded;
  bool reading = false;  // the receive thread is in a transport read; under pauseLock

  // Shared with the serial reader and the TCP receive thread, which wake the receive
  // thread when bytes arrive, so it outlives neither them nor this object.
  const std::shared_ptr<platform::EventGroup> events;

  // The pending (or last) request's number; 0 before the first. Numbers run on across
  // objects, so a new object's first request is never numbered as an ended one was.
  std::atomic<uint8_t> seq{0};
  std::atomic<uint16_t> command{0xFFFF};
  std::atomic<bool> running{false};
  std::atomic<bool> retired{false};
  // The pending request's frame went out on TCP (or was to).
  std::atomic<bool> requestOnNet{false};

  // When the last request ended; none before the first.
  std::atomic<std::chrono::steady_clock::time_point> lastReplyEnd{};
  // Counts request frames handed to a transport; the receive thread drops an unfinished
  // frame when it changes.
  std::atomic<uint32_t> framesWritten{0};

  // Guards creation of `serial` and `client`, which stops with `retired`.
  std::mutex linkLock;
  std::shared_ptr<CRSComSupp> serial;
  std::shared_ptr<CClientSock> client;

  // `answer` is written by the receive thread and cleared and copied out by
  // the requester; the lock keeps a late duplicate reply from tearing a copy.
  std::mutex answerLock;
  DeviceAnswer answer{};

  // Serialises starts and stops (the caller of Open, the device watcher, Dispose).
  std::mutex threadLock;
  std::thread thread;

  // Filled by the receive thread, emptied by the callers of the exports.
  std::mutex exLock;
  platform::ByteRing ExBuffer{kExBufferSlots};
};
