/*
 * Runs one serial port over a raw, non-blocking tty descriptor that several threads may use while
 * another closes it. Open checks the device, locks it, writes the settings and reads them back
 * before it publishes the descriptor. Calls that do I/O or change the line first take a use count,
 * and Close refuses new ones, wakes those that poll and waits for the count to reach zero before
 * it closes. Two eventfds carry the close and wake signals into poll, and one mutex guards the
 * descriptor, the flags and the count.
 */
#include "platform/SerialLine.h"

// termios2 (arbitrary rates) lives in the kernel headers, which clash with
// <termios.h>; everything here goes through ioctl instead.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct RateCode {
  uint32_t rate;
  tcflag_t code;
};
// Searched both ways: Open turns a rate into its code, BaudOf a code into its rate. A rate not
// listed here still works, through BOTHER and the numeric speed fields.
constexpr std::array<RateCode, 30> kRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

tcflag_t SizeFlag(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

int DataBitsOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

// CMSPAR fixes the parity bit instead of computing it, and PARODD then selects its level: set for
// mark, clear for space. ParityOf reverses this and must change together with it.
tcflag_t ParityFlags(Parity parity) {
  switch (parity) {
    case Parity::Odd: return PARENB | PARODD;
    case Parity::Even: return PARENB;
    case Parity::Mark: return PARENB | CMSPAR | PARODD;
    case Parity::Space: return PARENB | CMSPAR;
    case Parity::None: break;
  }
  return 0;
}

Parity ParityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return Parity::None;
  if (cflag & CMSPAR) return (cflag & PARODD) ? Parity::Mark : Parity::Space;
  return (cflag & PARODD) ? Parity::Odd : Parity::Even;
}

// With BOTHER the code says nothing of the rate, so the numeric output speed is the answer. A code
// that kRates lacks falls back to the same field.
uint32_t BaudOf(const termios2& t) {
  const tcflag_t code = t.c_cflag & CBAUD;
  if (code == BOTHER) return t.c_ospeed;
  for (const auto& r : kRates)
    if (r.code == code) return r.rate;
  return t.c_ospeed;
}

LineSettings Decode(const termios2& t) {
  LineSettings s;
  s.baudRate = BaudOf(t);
  s.dataBits = DataBitsOf(t.c_cflag);
  s.parity = ParityOf(t.c_cflag);
  // CSTOPB is a single flag whose meaning depends on the character size, so five data bits read
  // back as one and a half stop bits even when two were requested.
  s.stopBits = (t.c_cflag & CSTOPB) ? (s.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two)
                                    : StopBits::One;
  return s;
}

// A pseudo-terminal slave (UNIX98 or legacy BSD) forces 8 data bits, no parity.
bool IsPseudoTerminal(dev_t rdev) {
  const unsigned m = major(rdev);
  return (m >= 136 && m <= 143) || m == 3;
}

// Refuse character devices that sysfs files under another class (a watchdog
// starts counting when opened); pty slaves have no sysfs entry and are
// checked after opening.
bool SysfsSaysNotTty(dev_t rdev) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(rdev), minor(rdev));
  char target[256];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  // Without a readable link nothing is known against the device, so it passes here and isatty
  // decides after the open. Otherwise the last path component counts: a target ending in
  // "/class/tty" gives "tty" and is accepted.
  if (n <= 0) return false;
  target[n] = '\0';
  const std::string_view t(target, static_cast<size_t>(n));
  const auto slash = t.rfind('/');
  return t.substr(slash == std::string_view::npos ? 0 : slash + 1) != "tty";
}

bool IsLostError(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EPIPE; }

void SignalFd(int fd) {
  const uint64_t one = 1;
  // An eventfd write only fails when its counter would overflow.
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// One read returns the whole counter and sets it to zero, however many signals came before. The
// descriptor is non-blocking, so draining an unsignalled one returns at once.
void DrainFd(int fd) {
  uint64_t value;
  [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
}

// Works from a fixed deadline, so a wait restarted after a signal handler does not begin its full
// time again. A deadline already past still polls once with zero wait and reports what is ready.
int PollFor(pollfd* fds, nfds_t count, Clock::time_point deadline, bool forever) {
  for (;;) {
    int waitMs = -1;
    if (!forever) {
      // Rounded up, because 0.4 ms left would otherwise become a zero wait and the callers' loops
      // would spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
    }
    const int r = poll(fds, count, waitMs);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

// The only range check for settings. The casts carry parity 0 to 4 and stop bits 0 to 2 over
// unchanged, so the enumerators must keep the numbering that callers pass in.
std::optional<LineSettings> LineSettings::From(int64_t baudRate, unsigned byteSize, unsigned parity,
                                               unsigned stopBits) {
  if (baudRate <= 0 || baudRate > UINT32_MAX || byteSize < 5 || byteSize > 8 || parity > 4 ||
      stopBits > 2)
    return std::nullopt;
  return LineSettings{static_cast<uint32_t>(baudRate), static_cast<int>(byteSize),
                      static_cast<Parity>(parity), static_cast<StopBits>(stopBits)};
}

// Goes back through From, so the two cannot disagree. A negative dataBits turns into a huge
// unsigned value and fails the upper bound.
bool LineSettings::Valid() const {
  return From(baudRate, static_cast<unsigned>(dataBits), static_cast<unsigned>(parity),
              static_cast<unsigned>(stopBits))
      .has_value();
}

// Error 13 becomes -13. Zero or a negative number becomes -EIO, so a failure can never look like
// the 0 that means success.
int32_t SystemErrorCode(int error) { return -(error > 0 ? error : EIO); }

int32_t OpenResult::Code(bool settingsAsSystemError) const {
  switch (status) {
    case OpenStatus::Ok: return 0;
    case OpenStatus::SystemError: return SystemErrorCode(error);
    case OpenStatus::InvalidSettings: return SERIAL_ERR_LINE_PARAMS;
    case OpenStatus::SettingsNotReadable:
    case OpenStatus::SettingsNotApplied:
      // Open reports error 0 when the driver accepted the settings but did not keep them; EINVAL
      // stands in for the absent errno.
      if (settingsAsSystemError) return SystemErrorCode(error != 0 ? error : EINVAL);
      return status == OpenStatus::SettingsNotReadable ? SERIAL_ERR_GET_STATE : SERIAL_ERR_SET_STATE;
  }
  return SystemErrorCode(EIO);
}

// Holds the use count for one call on the descriptor.
class SerialLine::Use {
 public:
  explicit Use(SerialLine& line) : line_(line), held_(line.Acquire(fd_)) {}
  ~Use() {
    if (held_) line_.Release();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  bool held() const { return held_; }
  int fd() const { return fd_; }

 private:
  SerialLine& line_;
  // Must stay declared before held_: members are initialised in this order, and Acquire writes the
  // descriptor here while held_ is being initialised. The other way round, the -1 would overwrite
  // it.
  int fd_ = -1;
  bool held_;
};

SerialLine::SerialLine() {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  closeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0 || closeFd_ < 0) std::abort();  // out of descriptors at construction
}

SerialLine::~SerialLine() {
  Close();
  ::close(wakeFd_);
  ::close(closeFd_);
}

// A name with a slash is used as it is. COM names match in either case and count from one, so
// "com3" gives /dev/ttyS2. "COM0", "COM01" or a name with other characters after COM is taken as a
// plain name under /dev.
std::string SerialLine::ResolvePortName(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (name.empty()) return {};
  if (name.size() > 3 && name.size() <= 9) {
    const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    const bool com = upper(name[0]) == 'C' && upper(name[1]) == 'O' && upper(name[2]) == 'M';
    const std::string_view digits = name.substr(3);
    const bool numeric = std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; });
    if (com && numeric && digits[0] != '0') {
      const unsigned long n = std::strtoul(std::string(digits).c_str(), nullptr, 10);
      return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return "/dev/" + std::string(name);
}

OpenResult SerialLine::Open(std::string_view portName, const LineSettings& settings) {
  const auto sysError = [](int e) { return OpenResult{OpenStatus::SystemError, e}; };
  if (!settings.Valid()) return {OpenStatus::InvalidSettings, 0};

  std::unique_lock lock(mutex_);
  // While a Close is finishing, fd_ may already be -1 with the old descriptor still open, so
  // closing_ has to be awaited before fd_ is tested.
  idle_.wait(lock, [&] { return !closing_; });
  if (fd_ >= 0) return sysError(EBUSY);

  const std::string path = ResolvePortName(portName);
  if (path.empty()) return sysError(ENOENT);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return sysError(errno);
  if (!S_ISCHR(st.st_mode) || SysfsSaysNotTty(st.st_rdev)) return sysError(ENOTTY);

  // O_NONBLOCK keeps the open from waiting for carrier and makes later reads and writes return
  // EAGAIN, on which the poll loops depend. O_NOCTTY stops the port from becoming the controlling
  // terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return sysError(errno);
  const auto fail = [fd](OpenResult r) {
    ::close(fd);
    return r;
  };
  if (!isatty(fd)) return fail(sysError(ENOTTY));
  // The lock is advisory and belongs to this open file, so closing the descriptor gives it up on
  // each failure path. TIOCEXCL below additionally makes the kernel refuse ordinary later opens;
  // its result is ignored, since the lock is already held.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    return fail(sysError(errno == EWOULDBLOCK ? EBUSY : errno));
  ioctl(fd, TIOCEXCL);

  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return fail({OpenStatus::SettingsNotReadable, errno});

  // Raw from scratch: nothing of a previous user's cooked settings survives.
  termios2 want{};
  want.c_iflag = IGNBRK;  // a break is a line event, not a data byte
  want.c_oflag = 0;
  want.c_lflag = 0;
  want.c_line = t.c_line;
  want.c_cc[VMIN] = 1;
  want.c_cc[VTIME] = 0;
  // CSTOPB means one and a half stop bits only with five data bits; with more it would silently
  // give two.
  if (settings.stopBits == StopBits::OneAndHalf && settings.dataBits != 5)
    return fail({OpenStatus::SettingsNotApplied, EINVAL});
  tcflag_t rateCode = BOTHER;
  for (const auto& r : kRates)
    if (r.rate == settings.baudRate) rateCode = r.code;
  // CLOCAL ignores the carrier line, so a device that does not drive it still works. CREAD enables
  // the receiver, and HUPCL lowers the modem lines at the last close.
  want.c_cflag = CREAD | CLOCAL | HUPCL | rateCode | SizeFlag(settings.dataBits) |
                 ParityFlags(settings.parity) |
                 (settings.stopBits != StopBits::One ? CSTOPB : 0);
  want.c_ispeed = settings.baudRate;
  want.c_ospeed = settings.baudRate;
  if (ioctl(fd, TCSETS2, &want) != 0) return fail({OpenStatus::SettingsNotApplied, errno});

  // TCSETS2 can succeed although the driver changed or dropped part of the request, so what counts
  // is what reads back.
  termios2 got{};
  if (ioctl(fd, TCGETS2, &got) != 0) return fail({OpenStatus::SettingsNotReadable, errno});
  const LineSettings kept = Decode(got);
  const auto wantedBaud = static_cast<double>(settings.baudRate);
  // Divisors rarely hit a rate exactly, so 3% is allowed: for 115200, anything from 111744 to
  // 118656. The rate that was kept goes into applied_, where Drain uses it.
  const bool baudKept = std::abs(static_cast<double>(kept.baudRate) - wantedBaud) <= wantedBaud * 0.03;
  const tcflag_t frameMask = CSIZE | PARENB | PARODD | CMSPAR;
  const bool frameKept = (got.c_cflag & frameMask) == (want.c_cflag & frameMask) ||
                         (IsPseudoTerminal(st.st_rdev) && (got.c_cflag & CSIZE) == CS8 &&
                          !(got.c_cflag & PARENB));
  const bool rawKept = (got.c_cflag & CSTOPB) == (want.c_cflag & CSTOPB) &&
                       !(got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) &&
                       !(got.c_oflag & OPOST) && !(got.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
  if (!baudKept || !frameKept || !rawKept) return fail({OpenStatus::SettingsNotApplied, 0});

  fd_ = fd;
  path_ = path;
  applied_ = kept;
  return {};
}

void SerialLine::Close() {
  std::unique_lock lock(mutex_);
  // A second caller does not close again but returns only when the first has finished, so the port
  // is released for both.
  if (closing_) {
    idle_.wait(lock, [&] { return !closing_; });
    return;
  }
  if (fd_ < 0) return;
  closing_ = true;
  SignalFd(closeFd_);
  // Calls inside poll see closeFd_ and leave, and Acquire admits no new ones. Closing earlier
  // could let the kernel give the same number to another file while a call still uses it.
  idle_.wait(lock, [&] { return users_ == 0; });
  const int fd = std::exchange(fd_, -1);
  path_.clear();
  lock.unlock();

  // Unsent bytes are dropped, as a cancelled write would drop them; otherwise
  // the kernel's close could wait for a stopped line to drain for 30 s.
  ioctl(fd, TCFLSH, TCOFLUSH);
  ioctl(fd, TIOCNXCL);
  ::close(fd);

  lock.lock();
  // Drained only now that no user is left to miss the signal, and before closing_ falls; otherwise
  // the first wait after a reopen would report NotOpen.
  DrainFd(closeFd_);
  closing_ = false;
  idle_.notify_all();
}

bool SerialLine::IsOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 && !closing_;
}

std::string SerialLine::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

LineSettings SerialLine::AppliedSettings() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

bool SerialLine::Acquire(int& fd) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || closing_) return false;
  ++users_;
  fd = fd_;
  return true;
}

void SerialLine::Release() {
  std::lock_guard lock(mutex_);
  // Close waits on idle_ for the count, while Open and other Close calls wait on it for closing_,
  // so all are notified.
  if (--users_ == 0) idle_.notify_all();
}

// Sticky: waits do not drain wakeFd_, so each WaitReadable returns Woken until ResetWake. wakeSet_
// mirrors the eventfd, so repeated calls write to it once.
void SerialLine::Wake() {
  std::lock_guard lock(mutex_);
  if (!wakeSet_) SignalFd(wakeFd_);
  wakeSet_ = true;
}

void SerialLine::ResetWake() {
  std::lock_guard lock(mutex_);
  if (wakeSet_) DrainFd(wakeFd_);
  wakeSet_ = false;
}

IoResult SerialLine::WaitReadable(std::chrono::milliseconds timeout) {
  Use use(*this);
  if (!use.held()) {
    std::lock_guard lock(mutex_);
    return {wakeSet_ ? IoStatus::Woken : IoStatus::NotOpen};
  }
  const bool forever = timeout.count() < 0;
  // The clock gets zero added when there is no limit; the deadline is then not used.
  const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  pollfd fds[3] = {{closeFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {use.fd(), POLLIN, 0}};
  const int r = PollFor(fds, 3, deadline, forever);
  if (r < 0) return {IoStatus::Error, 0, errno};
  if (r == 0) return {IoStatus::Timeout};
  // Close outranks a wake, and a wake outranks data. POLLIN is tested before the hang-up case so
  // that bytes received before the loss can still be read.
  if (fds[0].revents) return {IoStatus::NotOpen};
  if (fds[1].revents) return {IoStatus::Woken};
  if (fds[2].revents & POLLIN) return {IoStatus::Ok};
  if (fds[2].revents & POLLNVAL) return {IoStatus::Error, 0, EBADF};
  return {IoStatus::Lost, 0, EIO};  // POLLHUP or POLLERR without data
}

IoResult SerialLine::Read(std::span<uint8_t> buffer) {
  Use use(*this);
  if (!use.held()) return {IoStatus::NotOpen};
  // Reading zero bytes would return 0, which below means a hang-up.
  if (buffer.empty()) return {};
  for (;;) {
    const ssize_t n = ::read(use.fd(), buffer.data(), buffer.size());
    if (n > 0) return {IoStatus::Ok, static_cast<size_t>(n)};
    if (n == 0) return {IoStatus::Lost, 0, EIO};  // hung up: a non-blocking tty says EAGAIN otherwise
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return {};
    if (IsLostError(errno)) return {IoStatus::Lost, 0, errno};
    return {IoStatus::Error, 0, errno};
  }
}

// The timeout covers sending and draining together, and a negative one counts as zero, which still
// allows a first attempt. Results after a partial write carry the number of bytes the kernel
// accepted.
IoResult SerialLine::Write(std::span<const uint8_t> data, std::chrono::milliseconds timeout,
                           bool waitUntilSent) {
  Use use(*this);
  if (!use.held()) return {IoStatus::NotOpen};
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(use.fd(), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (IsLostError(errno)) return {IoStatus::Lost, done, errno};
      return {IoStatus::Error, done, errno};
    }
    pollfd fds[2] = {{closeFd_, POLLIN, 0}, {use.fd(), POLLOUT, 0}};
    const int r = PollFor(fds, 2, deadline, false);
    if (r < 0) return {IoStatus::Error, done, errno};
    if (r == 0) return {IoStatus::Timeout, done};
    if (fds[0].revents) return {IoStatus::NotOpen, done};
    if (fds[1].revents & POLLNVAL) return {IoStatus::Error, done, EBADF};
    // If POLLOUT is set as well, the loop writes again and takes the precise error from that call.
    if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLOUT))
      return {IoStatus::Lost, done, EIO};
  }
  if (!waitUntilSent) return {IoStatus::Ok, done};
  return Drain(use.fd(), deadline, done);
}

// Linux gives no event for "output queue empty"; sleep for the wire time of
// what is still queued (woken by Close) and look again.
IoResult SerialLine::Drain(int fd, Clock::time_point deadline, size_t written) {
  uint32_t baud;
  int bitsPerChar;
  {
    std::lock_guard lock(mutex_);
    baud = std::max<uint32_t>(applied_.baudRate, 1);
    // Start bit, data, parity and stop bits: 8N1 makes 10. With 960 bytes queued at 9600 baud, the
    // sleep below is 960 * 10 / 9600, one second. One and a half stop bits count as two, which
    // errs towards sleeping longer.
    bitsPerChar = 1 + applied_.dataBits + (applied_.parity != Parity::None ? 1 : 0) +
                  (applied_.stopBits == StopBits::One ? 1 : 2);
  }
  for (;;) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0)
      return {IsLostError(errno) ? IoStatus::Lost : IoStatus::Error, written, errno};
    if (queued <= 0) return {IoStatus::Ok, written};
    const auto now = Clock::now();
    if (now >= deadline) return {IoStatus::Timeout, written};
    const auto wire = std::chrono::microseconds(static_cast<int64_t>(queued) * bitsPerChar *
                                                1'000'000 / baud);
    // At least 1 ms, so a few bytes at a high rate do not make a busy loop, and never past the
    // deadline.
    const auto next = std::min<Clock::time_point>(
        deadline, now + std::max<std::chrono::microseconds>(wire, std::chrono::milliseconds(1)));
    pollfd fds[1] = {{closeFd_, POLLIN, 0}};
    const int r = PollFor(fds, 1, next, false);
    if (r < 0) return {IoStatus::Error, written, errno};
    if (r > 0) return {IoStatus::NotOpen, written};
  }
}

bool SerialLine::Purge(bool input, bool output) {
  if (!input && !output) return true;
  Use use(*this);
  if (!use.held()) return false;
  const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  return ioctl(use.fd(), TCFLSH, which) == 0;
}

bool SerialLine::SetDtr(bool on) {
  Use use(*this);
  if (!use.held()) return false;
  int bits = TIOCM_DTR;
  // The mask names DTR alone, so the other modem lines keep their state. errno is looked at only
  // when the ioctl failed.
  return ioctl(use.fd(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0 || errno == ENOTTY ||
         errno == EINVAL;  // no modem lines (a pty)
}

}  // namespace platform
