#include "CRSComSupp.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include "support/ErrorMsg.h"
#include "support/Log.h"
#include "platform/ThreadName.h"

using namespace std::chrono_literals;

namespace {

constexpr int kOpenAttempts = 3;
constexpr auto kOpenRetryPause = 100ms;
constexpr auto kRecoveryPause = 100ms;
constexpr int32_t kReopenLogEvery = 200;
constexpr int32_t kWriteWaitMs = 3500;
// Bytes read from the line per reader cycle at most, so that a stop is seen
// between batches even while data keeps coming.
constexpr size_t kMaxReadPerCycle = 4096;

// The object whose reader runs on this thread, if any.
thread_local const CRSComSupp* t_readerOf = nullptr;

}  // namespace

CRSComSupp::CRSComSupp() = default;

CRSComSupp::~CRSComSupp() { CloseAll(); }

std::string CRSComSupp::StoredName() {
  std::lock_guard guard(settingsLock);
  return portName;
}

std::string CRSComSupp::GetPortName() { return StoredName(); }

void CRSComSupp::SetReceiveHook(std::function<void()> hook) {
  std::lock_guard guard(hookLock);
  receiveHook = std::move(hook);
}

bool CRSComSupp::PauseUnlessStopped(std::chrono::milliseconds pause) {
  return readerEvents.WaitAny(kStopEvent, pause) < 0;
}

int32_t CRSComSupp::Open(const char* port, int32_t baud, uint16_t newByteSize, uint16_t newParity,
                         uint16_t newStopBits, int32_t newTimeoutMs, bool startReader) {
  const std::string name = port != nullptr ? port : "";
  if (newTimeoutMs > 0) timeoutMs = newTimeoutMs;
  if (!startReader) {
    std::lock_guard guard(lock);
    return OpenLocked(name, baud, newByteSize, newParity, newStopBits, false);
  }
  std::lock_guard control(readerControl);
  std::lock_guard guard(lock);
  return OpenLocked(name, baud, newByteSize, newParity, newStopBits, true);
}

// `lock` held; with startReader also `readerControl`.
int32_t CRSComSupp::OpenLocked(const std::string& name, int32_t baud, uint16_t newByteSize,
                               uint16_t newParity, uint16_t newStopBits, bool startReader) {
  if (shutDown) return platform::SystemErrorCode(ECANCELED);
  if (open && line.IsOpen()) return 0;

  if (baud < 10) baud = 115200;
  const auto settings = platform::LineSettings::From(baud, newByteSize, newParity, newStopBits);
  if (!settings) {
    LogMessage("Invalid parameters on serial '%s'", name.c_str());
    return SERIAL_ERR_LINE_PARAMS;
  }

  // A reader that runs already (retrying a port that would not open) stays:
  // a second one would be a second producer on the ring.
  if (startReader && !reader.joinable()) {
    readerEvents.Reset(kStopEvent | kRoomEvent);
    line.ResetWake();
    try {
      reader = std::thread(&CRSComSupp::ReceiveThreadProc, this);
      platform::NameThread(reader, "ZEL serial");
    } catch (const std::system_error&) {
      reader = std::thread();
      CloseAllLocked();
      LogMessage("On Serial '%s' cannot start receive thread", name.c_str());
      return SERIAL_ERR_NO_THREAD;
    }
  }

  {
    std::lock_guard guard(settingsLock);
    portName = name;
    baudRate = baud;
    byteSize = newByteSize;
    parity = newParity;
    stopBits = newStopBits;
  }

  if (line.IsOpen()) line.Close();
  const bool onReader = t_readerOf == this;
  platform::OpenResult result;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    result = line.Open(name, *settings);
    if (result.status != platform::OpenStatus::SystemError) break;
    // The object being closed ends the reader's attempts early.
    if (!PauseUnlessStopped(kOpenRetryPause) && onReader) break;
  }

  switch (result.status) {
    case platform::OpenStatus::Ok:
      break;
    case platform::OpenStatus::SystemError: {
      ErrorMsg message;
      message.Set(static_cast<uint32_t>(result.error));
      ClosePort();
      if (startReader) {
        LogMessage("Serial '%s' cannot be opened on start\n  (%u) %s", name.c_str(), message.code,
                   message.text.c_str());
      } else {
        if (reopenFailures % kReopenLogEvery == 0)
          LogMessage("Serial '%s' cannot be opened on reset\n  (%u) %s", name.c_str(),
                     message.code, message.text.c_str());
        ++reopenFailures;
      }
      return result.Code();
    }
    case platform::OpenStatus::SettingsNotReadable:
      ClosePort();
      LogMessage("On Serial '%s' cannot GetCommState", name.c_str());
      return result.Code();
    case platform::OpenStatus::InvalidSettings:  // checked above
    case platform::OpenStatus::SettingsNotApplied:
      ClosePort();
      LogMessage("On Serial '%s' cannot SetCommState", name.c_str());
      return result.Code();
  }

  line.Purge(true, true);
  open = true;
  LogMessage("Serial '%s' opened %ld baudrate", name.c_str(), static_cast<long>(baud));
  return 0;
}

void CRSComSupp::ClosePort() {
  open = false;  // first, so that the reader and writers stop using the port
  std::lock_guard guard(lock);
  if (!line.IsOpen()) return;
  // Ends the reader's wait and any write, and waits until they have left the line.
  line.Close();
  LogMessage("Serial '%s' closed", StoredName().c_str());
}

void CRSComSupp::CloseAll() {
  std::lock_guard control(readerControl);
  CloseAllLocked();
}

void CRSComSupp::Shutdown() {
  std::lock_guard control(readerControl);
  {
    // Every open runs under `lock`: one that holds it now ends before the flag is set,
    // and the close below ends what it opened.
    std::lock_guard guard(lock);
    shutDown = true;
  }
  CloseAllLocked();
}

void CRSComSupp::CloseAllLocked() {
  readerEvents.Set(kStopEvent);
  line.Wake();
  ClosePort();
  // `lock` is not held here (its takers never wait for readerControl), so the
  // reader can finish whatever cycle it is in and end.
  if (reader.joinable() && t_readerOf != this) reader.join();
  ClosePort();  // in case a reopen was under way when the stop came
}

int32_t CRSComSupp::Reopen(bool withReader) { return ReopenImpl(withReader, false); }

int32_t CRSComSupp::ReopenImpl(bool withReader, bool onlyIfClosed) {
  if (shutDown) return platform::SystemErrorCode(ECANCELED);
  if (Stopping()) return 0;
  const auto openStored = [this](bool startReader) -> int32_t {
    std::string name;
    int32_t baud;
    uint16_t size, par, stop;
    {
      std::lock_guard settings(settingsLock);
      name = portName;
      baud = baudRate;
      size = byteSize;
      par = parity;
      stop = stopBits;
    }
    if (name.empty()) return 0;
    return OpenLocked(name, baud, size, par, stop, startReader);
  };
  // The reader itself cannot restart itself; it reopens the port instead.
  if (withReader && t_readerOf != this) {
    std::lock_guard control(readerControl);
    CloseAllLocked();
    std::lock_guard guard(lock);
    return openStored(true);
  }
  // Gives up the lock wait when a stop comes, since the stopping thread may
  // be the one holding the lock.
  while (!lock.TryEnterFor(50ms))
    if (Stopping()) return 0;
  std::lock_guard guard(lock, std::adopt_lock);
  // A stop that came while we waited for the lock has closed the port; the
  // reader must not open it again behind it.
  if (Stopping()) return 0;
  // The reader saw the port closed before it got the lock; an Open that held
  // the lock meanwhile may have opened it, and that port is healthy.
  if (onlyIfClosed && open && line.IsOpen()) return 0;
  ClosePort();
  return openStored(false);
}

int32_t CRSComSupp::Write(const uint8_t* data, uint32_t length) {
  const std::string name = StoredName();
  if (!open || !line.IsOpen()) {
    LogMessage("Serial '%s' write failed", name.c_str());
    return -1;
  }
  if (length == 0) return 0;
  // The port's write time-outs (1000 ms plus 2 ms a byte) end a write before
  // the 3500 ms wait for it does.
  const auto bound = std::chrono::milliseconds(
      std::min<int64_t>(kWriteWaitMs, 1000 + 2 * static_cast<int64_t>(length)));
  platform::IoResult result;
  {
    std::lock_guard guard(writeLock);
    result = line.Write({data, length}, bound, true);
    // A write that did not finish is cancelled: what is still queued must not
    // leave late, behind the caller's back.
    if (!result.ok()) line.Purge(false, true);
  }
  if (result.status == platform::IoStatus::Lost || result.status == platform::IoStatus::Error)
    LogMessage("Serial '%s' write error %d", name.c_str(), result.error);
  if (!result.ok() || result.bytes != length) {
    LogMessage("Serial '%s' write failed", name.c_str());
    return -1;
  }
  return 0;
}

int32_t CRSComSupp::ReadBuffered(uint8_t* destination, int32_t maxLength) {
  if (destination == nullptr || maxLength <= 0) return 0;
  const auto count = static_cast<int32_t>(ring.Take(destination, static_cast<size_t>(maxLength)));
  // After the tail moved: a reader that saw the ring full before is woken, or
  // finds the event set when it comes to wait.
  if (count > 0) readerEvents.Set(kRoomEvent);
  return count;
}

// Moves what the line holds into the ring; false when the line failed.
bool CRSComSupp::DrainInput(const std::string& name) {
  size_t total = 0;
  bool ok = true;
  while (total < kMaxReadPerCycle && open) {
    uint8_t buffer[256];
    // No more than the ring takes: the rest waits in the driver.
    const size_t room = ring.Room();
    if (room == 0) break;
    const platform::IoResult result = line.Read(std::span(buffer, std::min(sizeof buffer, room)));
    if (!result.ok()) {
      if (result.status != platform::IoStatus::NotOpen) {
        LogMessage("Serial '%s' read error %d", name.c_str(), result.error);
        ok = false;
      }
      break;
    }
    if (result.bytes == 0) break;
    ring.Put(buffer, result.bytes);
    total += result.bytes;
  }
  if (total > 0) {
    std::lock_guard guard(hookLock);
    if (receiveHook) receiveHook();
  }
  return ok;
}

void CRSComSupp::Recover(std::chrono::steady_clock::time_point& lastRecovery, bool lineFailed) {
  // A port that opens and fails at once is retried no faster than the pause.
  const auto sinceLast = std::chrono::steady_clock::now() - lastRecovery;
  if (sinceLast < kRecoveryPause &&
      !PauseUnlessStopped(std::chrono::ceil<std::chrono::milliseconds>(kRecoveryPause - sinceLast)))
    return;
  lastRecovery = std::chrono::steady_clock::now();
  ReopenImpl(false, !lineFailed);
  // Also when Reopen gave 0 without opening (no name stored): never spin.
  if (!open) PauseUnlessStopped(kRecoveryPause);
}

void CRSComSupp::ReceiveThreadProc(CRSComSupp* self) {
  t_readerOf = self;
  LogMessage("Serial '%s' Recv Thread started", self->StoredName().c_str());
  std::chrono::steady_clock::time_point lastRecovery{};
  while (!self->Stopping()) {
    const std::string name = self->StoredName();
    if (!self->open) {
      self->Recover(lastRecovery, false);
      continue;
    }
    if (self->ring.Room() == 0) {
      // The line is left alone until the consumer takes from the ring.
      self->readerEvents.WaitAny(kStopEvent | kRoomEvent, std::chrono::milliseconds(self->timeoutMs.load()));
      continue;
    }
    const platform::IoResult waited =
        self->line.WaitReadable(std::chrono::milliseconds(self->timeoutMs.load()));
    switch (waited.status) {
      case platform::IoStatus::Ok:
        if (!self->DrainInput(name)) self->Recover(lastRecovery, true);
        break;
      case platform::IoStatus::Timeout:
        break;
      case platform::IoStatus::Woken:
        // Only a stop wakes the reader; a stale wake must not make it spin.
        if (!self->Stopping()) self->line.ResetWake();
        break;
      case platform::IoStatus::NotOpen:
        // Closed under us: the open flag is clear by now unless a close and
        // an open raced; either way the next cycle sorts it out without spinning.
        if (self->open) self->Recover(lastRecovery, true);
        break;
      case platform::IoStatus::Lost:
      case platform::IoStatus::Error:
        LogMessage("Serial '%s' WaitCommEvent error %u", name.c_str(),
                   static_cast<unsigned>(waited.error));
        self->Recover(lastRecovery, true);
        break;
    }
  }
  LogMessage("Serial '%s' Recv Thread stopped", self->StoredName().c_str());
}
