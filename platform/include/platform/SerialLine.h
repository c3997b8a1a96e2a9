#pragma once
// One serial line (a tty device): what the Windows serial API gave the three
// serial objects, on termios2, poll and an eventfd. It holds no protocol logic.
//
// Thread safety: every member may be called from any thread. I/O runs on the
// descriptor only while a use count is held; Close() wakes every waiter and
// closes the descriptor only after the last of them has left, so no read,
// write or wait ever lands on a descriptor number that was closed and reused.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Open results of the serial objects built on a SerialLine: 0 when open, one of
// these, or the system error of a failed call as a negative number (-ENOENT,
// -EACCES), which none of these can be taken for.
inline constexpr int32_t SERIAL_ERR_GET_STATE = 2;     // the line settings cannot be read
inline constexpr int32_t SERIAL_ERR_SET_STATE = 3;     // the line settings cannot be applied
inline constexpr int32_t SERIAL_ERR_LINE_PARAMS = 13;  // byte size, parity or stop bits out of range
inline constexpr int32_t SERIAL_ERR_NO_THREAD = 1054;  // the reader thread cannot be started

namespace platform {

// Values as the Windows DCB numbers them, so callers can pass theirs through.
enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

struct LineSettings {
  uint32_t baudRate = 115200;  // any rate the driver accepts (termios2 BOTHER)
  int dataBits = 8;            // 5..8
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;  // 1.5 exists only with 5 data bits
  bool operator==(const LineSettings&) const = default;

  // From a caller's numbers, checked before they are narrowed: none when the byte
  // size is not 5..8, the parity above 4, the stop bits above 2 or the rate not
  // positive (SERIAL_ERR_LINE_PARAMS).
  static std::optional<LineSettings> From(int64_t baudRate, unsigned byteSize, unsigned parity,
                                          unsigned stopBits);
  bool Valid() const;
};

// Why Open failed; OpenResult::Code gives the serial objects' number for it.
enum class OpenStatus {
  Ok,
  SystemError,          // the device could not be opened: `error` is the errno
                        // (ENOENT missing, ENOTTY not a tty, EBUSY in use elsewhere)
  InvalidSettings,      // data bits, parity or stop bits out of range, or baud 0
  SettingsNotReadable,  // the line settings could not be read (`error` = errno)
  SettingsNotApplied,   // refused by the driver, or the read-back differs
};

struct OpenResult {
  OpenStatus status = OpenStatus::Ok;
  int error = 0;  // errno where one applies, else 0
  bool ok() const { return status == OpenStatus::Ok; }

  // The serial objects' open result: 0, SERIAL_ERR_LINE_PARAMS, SERIAL_ERR_GET_STATE,
  // SERIAL_ERR_SET_STATE, or -errno. An object that builds its settings without
  // reading the port's has no settings codes: a refusal is then a system error
  // (EINVAL when the driver named none).
  int32_t Code(bool settingsAsSystemError = false) const;
};

// A failed system call's errno as an open result (-EIO for none).
int32_t SystemErrorCode(int error);

enum class IoStatus {
  Ok,       // done (a wait: bytes can be read)
  Timeout,  // the time-out passed first
  Woken,    // Wake() was called (and not reset)
  NotOpen,  // the line is closed, or was closed during the call
  Lost,     // the device went away (hang-up, unplugged, pty master closed)
  Error,    // another system error: see `error`
};

struct IoResult {
  IoStatus status = IoStatus::Ok;
  size_t bytes = 0;  // bytes moved (a write that timed out: bytes queued so far)
  int error = 0;     // errno for Error and Lost, where known
  bool ok() const { return status == IoStatus::Ok; }
};

class SerialLine {
 public:
  SerialLine();
  ~SerialLine();  // closes the line
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // A name containing '/' is a device path, used as given; "COMn" (any case,
  // n >= 1) means /dev/ttyS(n-1); any other plain name is looked up under /dev/.
  static std::string ResolvePortName(std::string_view name);

  // Opens the resolved device exclusively (TIOCEXCL + flock), non-blocking and
  // without becoming the controlling terminal, and sets raw mode with the
  // given settings. A pseudo-terminal keeps neither parity nor data bits; that
  // is accepted. Fails with EBUSY while this object is open already.
  OpenResult Open(std::string_view portName, const LineSettings& settings);
  // Wakes every waiter, waits until the last call on the descriptor has left,
  // then releases exclusivity and closes it. No-op when closed.
  void Close();
  bool IsOpen() const;
  std::string Path() const;             // resolved path of the open line ("" when closed)
  LineSettings AppliedSettings() const;  // what the device kept, as read back

  // Waits until bytes can be read, the time-out passes, Wake() is called, the
  // line is closed or the device goes away. A negative time-out waits forever.
  IoResult WaitReadable(std::chrono::milliseconds timeout);
  // Reads what is there, never waits: Ok with bytes == 0 when nothing is.
  IoResult Read(std::span<uint8_t> buffer);
  // Queues all bytes and, with waitUntilSent, waits until the driver's output
  // queue is empty, within one time-out for both. Waits are woken by Close()
  // but not by Wake().
  IoResult Write(std::span<const uint8_t> data, std::chrono::milliseconds timeout,
                 bool waitUntilSent = true);
  // Discards what is queued in the driver (tcflush).
  bool Purge(bool input, bool output);
  // Raises or lowers DTR; a line without modem lines (a pty) counts as done.
  bool SetDtr(bool on);

  // Manual-reset wake: WaitReadable returns Woken while it is set, open or not.
  void Wake();
  void ResetWake();

 private:
  class Use;
  bool Acquire(int& fd);
  void Release();
  IoResult Drain(int fd, std::chrono::steady_clock::time_point deadline, size_t written);

  int wakeFd_ = -1;   // readable while a Wake() is set
  int closeFd_ = -1;  // readable while Close() is at work
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int fd_ = -1;
  int users_ = 0;
  bool closing_ = false;
  bool wakeSet_ = false;
  std::string path_;
  LineSettings applied_;
};

}  // namespace platform
