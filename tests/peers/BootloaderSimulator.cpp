/*
 * Plays the device end of a serial bootloader dialogue on the master side of a pseudo-terminal.
 * The reader thread puts incoming bytes into queue_; the protocol thread takes them out through
 * NextByte, which applies line pacing and logs them, runs one command handler at a time and
 * answers through Send. mutex_ guards the queue, the flash image, the log and the scripted faults,
 * which the test's own calls also touch, while options_ is read without it because nothing changes
 * it after construction. The mutex is not recursive, so handlers release it before they call Send,
 * NextByte, PauseUntil or another helper that locks. Everything that waits on changed_ also
 * watches stop_, which is how the destructor ends a handler halfway through a frame.
 */
#include "BootloaderSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace peers {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kSync = 0x7F;
constexpr uint8_t kVersion = 0x22;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("bootloader simulator: ") + what);
}

}  // namespace

// The threads start last, when the descriptors and the erased flash image they use are ready. One
// byte time is 12,000,000,000 / 115200 = 104166 ns, with the fraction dropped.
BootloaderSimulator::BootloaderSimulator(BootloaderOptions options)
    : options_(options),
      // 12 bit times per byte: start, 8 data, parity, 2 stop.
      byteTime_(std::chrono::nanoseconds(1'000'000'000LL * 12 / 115200)),
      flash_(options.flashSize, 0xFF),
      protected_(options.readoutProtected) {
  // Non-blocking, so that Send can limit how long it waits for a client that does not read.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Check(master_ >= 0, "posix_openpt");
  Check(grantpt(master_) == 0 && unlockpt(master_) == 0, "grantpt/unlockpt");
  char name[128];
  Check(ptsname_r(master_, name, sizeof name) == 0, "ptsname_r");
  slavePath_ = name;
  slaveKeeper_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Check(slaveKeeper_ >= 0, "open slave");
  // Raw until a client sets its own: an echoing slave would answer for us.
  termios tio{};
  Check(tcgetattr(slaveKeeper_, &tio) == 0, "tcgetattr");
  cfmakeraw(&tio);
  Check(tcsetattr(slaveKeeper_, TCSANOW, &tio) == 0, "tcsetattr");
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Check(wakeFd_ >= 0, "eventfd");
  reader_ = std::thread([this] { ReaderLoop(); });
  protocol_ = std::thread([this] { ProtocolLoop(); });
}

BootloaderSimulator::~BootloaderSimulator() {
  {
    // Setting stop_ under the mutex keeps a thread that has just tested its wait condition from
    // missing the notification.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // The reader may be asleep in poll rather than on changed_, so it needs the eventfd as well. The
  // descriptors are closed only after both joins, because both threads use them. A write stuck on
  // a full terminal can hold the join for its one-second poll.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  reader_.join();
  protocol_.join();
  close(wakeFd_);
  close(slaveKeeper_);
  close(master_);
}

void BootloaderSimulator::ReaderLoop() {
  uint8_t buffer[4096];
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The eventfd is not read here, so once written it stays readable and a later poll also ends
    // the loop.
    if (fds[1].revents) return;
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      // One stamp serves the whole read; in paced mode NextByte spreads the bytes out again.
      auto now = Clock::now();
      {
        std::lock_guard lock(mutex_);
        for (ssize_t i = 0; i < n; ++i) queue_.push_back({buffer[i], now});
      }
      changed_.notify_all();
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // A hung-up master keeps polling readable: rest instead of spinning.
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) return;
    }
  }
}

// Serves as a sleep that a stop can cut short. Notifications for new bytes only make it test stop_
// again, and a time already past returns at once.
bool BootloaderSimulator::PauseUntil(Clock::time_point t) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_until(lock, t, [this] { return stop_; });
}

bool BootloaderSimulator::NextByte(uint8_t& value) {
  Incoming in;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return false;
    in = queue_.front();
    queue_.pop_front();
  }
  // A byte starts when it was stamped or when the previous one has left the line, whichever is
  // later. Three bytes stamped together at t on an idle line arrive at about t+104, t+208 and
  // t+312 microseconds. rxLineFree_ needs no lock because only the protocol thread uses it.
  auto arrival = in.stamp;
  if (options_.paced) {
    arrival = std::max(in.stamp, rxLineFree_) + byteTime_;
    rxLineFree_ = arrival;
    if (!PauseUntil(arrival)) return false;
  }
  bytesReceived_++;
  std::lock_guard lock(mutex_);
  received_.push_back({in.value, arrival});
  value = in.value;
  return true;
}

void BootloaderSimulator::Send(const std::vector<uint8_t>& bytes) {
  // Answers come from the protocol thread and Inject runs on the caller's thread; this lock keeps
  // their bytes from mixing and also guards txLineFree_.
  std::lock_guard writeLock(writeMutex_);
  auto writeAll = [this](const uint8_t* data, size_t count) {
    while (count > 0) {
      ssize_t n = write(master_, data, count);
      if (n > 0) {
        data += n;
        count -= static_cast<size_t>(n);
        bytesSent_ += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The client does not read: give it a second, then the bytes are lost as on a line.
        pollfd fd{master_, POLLOUT, 0};
        if (poll(&fd, 1, 1000) > 0) continue;
      }
      // A timeout or a write error drops the rest of the bytes; bytesSent_ has counted only those
      // the terminal took.
      return;
    }
  };
  if (!options_.paced) {
    writeAll(bytes.data(), bytes.size());
    return;
  }
  // Each byte reaches the client when its last bit has left the line.
  std::vector<Clock::time_point> due(bytes.size());
  auto lineFree = std::max(Clock::now(), txLineFree_);
  // Reserves the line for the whole batch, so the next Send queues up behind its last byte.
  for (auto& d : due) d = lineFree = lineFree + byteTime_;
  txLineFree_ = lineFree;
  size_t i = 0;
  while (i < bytes.size()) {
    if (!PauseUntil(due[i])) return;
    auto now = Clock::now();
    // A late wake-up writes all bytes already due in one go, so the delay does not add up. Waking
    // at 250 microseconds sends the bytes due at 104 and 208 together and leaves the one due at
    // 312.
    size_t j = i + 1;
    while (j < bytes.size() && due[j] <= now) ++j;
    writeAll(bytes.data() + i, j - i);
    i = j;
  }
}

void BootloaderSimulator::ProtocolLoop() {
  uint8_t b;
  while (NextByte(b)) {
    bool synchronised;
    {
      // The state is read afresh for each byte, since Reset may come from another thread. Bytes
      // skipped here have already been logged by NextByte.
      std::lock_guard lock(mutex_);
      if (options_.silent || running_app_) continue;
      synchronised = synchronised_;
    }
    if (!synchronised) {
      // Until the baud rate is learned, everything but the sync byte is noise.
      if (b == kSync) {
        {
          std::lock_guard lock(mutex_);
          synchronised_ = true;
        }
        SendByte(kAck);
      }
      continue;
    }
    // The handler takes the rest of its frame itself, so the next byte read by this loop starts a
    // new command.
    HandleCommand(b);
  }
}

void BootloaderSimulator::HandleCommand(uint8_t command) {
  if (command == kSync) {  // already synchronised: a sync byte is a bad command
    SendByte(kNack);
    return;
  }
  // Each command byte is followed by its complement, for example 0x11 by 0xEE. Both are consumed
  // before a mismatch is answered.
  uint8_t complement;
  if (!NextByte(complement)) return;
  if (complement != (command ^ 0xFF)) {
    SendByte(kNack);
    return;
  }
  switch (command) {
    case 0x00: CmdGet(); break;
    case 0x01: Send({kAck, kVersion, 0x00, 0x00, kAck}); break;
    case 0x02:
      // The product id goes out high byte first after a length byte that is one less than its
      // size: 0x414 is sent as 0x01, 0x04, 0x14 between the two ACKs.
      Send({kAck, 0x01, static_cast<uint8_t>(options_.productId >> 8),
            static_cast<uint8_t>(options_.productId & 0xFF), kAck});
      break;
    case 0x11: CmdRead(); break;
    case 0x21: CmdGo(); break;
    case 0x31: CmdWrite(); break;
    case 0x43: CmdErase(); break;
    case 0x44: CmdExtendedErase(); break;
    case 0x73: CmdWriteUnprotect(); break;
    case 0x82: CmdReadoutProtect(); break;
    case 0x92: CmdReadoutUnprotect(); break;
    default: SendByte(kNack); break;
  }
}

void BootloaderSimulator::CmdGet() {
  std::vector<uint8_t> commands = {0x00, 0x01, 0x02, 0x11, 0x21, 0x31};
  if (options_.eraseCommand) commands.push_back(options_.eraseCommand);
  for (uint8_t c : {0x73, 0x82, 0x92}) commands.push_back(c);
  // The count leaves out the version byte. With the default options there are 6 + 1 + 3 = 10
  // codes, so 10 is sent and 11 bytes follow before the final ACK.
  std::vector<uint8_t> reply = {kAck, static_cast<uint8_t>(commands.size()), kVersion};
  reply.insert(reply.end(), commands.begin(), commands.end());
  reply.push_back(kAck);
  Send(reply);
}

bool BootloaderSimulator::ReadAddress(uint32_t& offset) {
  uint8_t a[5];
  for (auto& b : a)
    if (!NextByte(b)) return false;
  // The address comes high byte first, then the XOR of its four bytes: 08 00 08 00 has checksum 00
  // and gives offset 0x800. Testing against kFlashBase first keeps the subtraction from wrapping.
  uint32_t address = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
  if ((a[0] ^ a[1] ^ a[2] ^ a[3]) != a[4] || address < kFlashBase ||
      address - kFlashBase >= options_.flashSize) {
    SendByte(kNack);
    return false;
  }
  offset = address - kFlashBase;
  SendByte(kAck);
  return true;
}

void BootloaderSimulator::CmdRead() {
  if (ReadoutProtected()) return SendByte(kNack);
  SendByte(kAck);
  uint32_t offset;
  if (!ReadAddress(offset)) return;
  uint8_t n, complement;
  if (!NextByte(n) || !NextByte(complement)) return;
  std::vector<uint8_t> reply;
  {
    std::lock_guard lock(mutex_);
    if (complement != (n ^ 0xFF) || nackReadCounts_ || offset + n + 1u > options_.flashSize) {
      reply = {kNack};
    } else {
      reply.push_back(kAck);
      // The count byte is one less than the length: 0xFF asks for 256 bytes, and with
      // shortenReads_ at 3 the reply carries 253. The minimum keeps the difference from going
      // below zero.
      size_t count = n + 1u - std::min<size_t>(static_cast<size_t>(shortenReads_), n + 1u);
      reply.insert(reply.end(), flash_.begin() + offset, flash_.begin() + offset + count);
    }
  }
  Send(reply);
}

void BootloaderSimulator::CmdGo() {
  if (ReadoutProtected()) return SendByte(kNack);
  SendByte(kAck);
  uint32_t offset;
  if (!ReadAddress(offset)) return;
  // ReadAddress has already sent the ACK for the address; from here on ProtocolLoop discards bytes
  // until Reset.
  std::lock_guard lock(mutex_);
  running_app_ = true;
}

void BootloaderSimulator::CmdWrite() {
  if (ReadoutProtected()) return SendByte(kNack);
  SendByte(kAck);
  uint32_t offset;
  if (!ReadAddress(offset)) return;
  uint8_t n;
  if (!NextByte(n)) return;
  std::vector<uint8_t> data(n + 1u);
  // The checksum covers the count byte and the data: count 0x01 with data 0xAA 0x55 gives 0xFE.
  // The whole frame is read before it is judged, so a refused one does not leave data behind to be
  // taken for commands.
  uint8_t sum = n;
  for (auto& b : data) {
    if (!NextByte(b)) return;
    sum ^= b;
  }
  uint8_t checksum;
  if (!NextByte(checksum)) return;
  bool accepted;
  {
    std::lock_guard lock(mutex_);
    accepted = checksum == sum && offset + data.size() <= options_.flashSize &&
               !(options_.strictWrites && (data.size() % 4 != 0 || offset % 4 != 0));
    // Only a frame that would otherwise be accepted uses up one of the scripted NACKs.
    if (accepted && nackWrites_ > 0) {
      --nackWrites_;
      accepted = false;
    }
    // Writing 0x0F over a cell holding 0x3C leaves 0x0C.
    if (accepted) {
      // Programming only clears bits; an unerased cell keeps what it had.
      for (size_t i = 0; i < data.size(); ++i) flash_[offset + i] &= data[i];
      writeLengths_.push_back(data.size());
    }
  }
  // The flash image has already changed here, so Flash() can show the data before the client gets
  // its ACK.
  if (accepted && !PauseUntil(Clock::now() + options_.writeTime)) return;
  SendByte(accepted ? kAck : kNack);
}

void BootloaderSimulator::EraseAll() {
  std::lock_guard lock(mutex_);
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  ++massErases_;
}

bool BootloaderSimulator::ErasePage(uint32_t page) {
  std::lock_guard lock(mutex_);
  // Computed in 64 bits so that a large page number cannot wrap. With the defaults page 255 covers
  // 522240 up to 524288 and is the last one accepted; page 256 is refused.
  uint64_t start = uint64_t{page} * options_.pageSize;
  if (start + options_.pageSize > options_.flashSize) return false;
  std::fill_n(flash_.begin() + static_cast<ptrdiff_t>(start), options_.pageSize, 0xFF);
  return true;
}

void BootloaderSimulator::CmdErase() {
  if (options_.eraseCommand != 0x43 || ReadoutProtected()) return SendByte(kNack);
  SendByte(kAck);
  uint8_t n;
  if (!NextByte(n)) return;
  // The byte after 0xFF must be its complement, 0x00, which EndErase checks as the checksum. The
  // empty list selects the mass erase.
  if (n == 0xFF) return EndErase(0x00, true, {});  // global erase
  // The count is one less than the number of pages, so a list is never empty and cannot be
  // mistaken for a mass erase.
  std::vector<uint16_t> pages(n + 1u);
  uint8_t sum = n;
  for (auto& p : pages) {
    uint8_t b;
    if (!NextByte(b)) return;
    sum ^= b;
    p = b;
  }
  EndErase(sum, true, pages);
}

void BootloaderSimulator::CmdExtendedErase() {
  if (options_.eraseCommand != 0x44 || ReadoutProtected()) return SendByte(kNack);
  SendByte(kAck);
  uint8_t hi, lo;
  if (!NextByte(hi) || !NextByte(lo)) return;
  const uint16_t n = static_cast<uint16_t>((hi << 8) | lo);
  // Both count bytes enter the checksum: 0xFFFF expects 0x00 and 0xFFFE expects 0x01. Codes 0xFFF0
  // to 0xFFFC are passed on as invalid, so their checksum is still consumed before the NACK.
  uint8_t sum = hi ^ lo;
  // 0xFFFF mass erase, 0xFFFE and 0xFFFD one bank each: one bank here.
  if (n >= 0xFFF0) return EndErase(sum, n >= 0xFFFD, {});
  std::vector<uint16_t> pages(n + 1u);
  for (auto& p : pages) {
    uint8_t ph, pl;
    if (!NextByte(ph) || !NextByte(pl)) return;
    sum ^= ph ^ pl;
    p = static_cast<uint16_t>((ph << 8) | pl);
  }
  EndErase(sum, true, pages);
}

void BootloaderSimulator::EndErase(uint8_t checksum, bool valid, const std::vector<uint16_t>& pages) {
  uint8_t received;
  if (!NextByte(received)) return;
  if (!valid || received != checksum) return SendByte(kNack);
  // The erase time is spent once per command, however many pages it lists.
  if (!PauseUntil(Clock::now() + options_.eraseTime)) return;
  bool ok = true;
  if (pages.empty()) EraseAll();
  // ErasePage stands first in the condition, so a page out of range does not stop the later ones
  // from being erased; the NACK comes at the end.
  for (uint16_t p : pages) ok = ErasePage(p) && ok;
  SendByte(ok ? kAck : kNack);
}

void BootloaderSimulator::CmdReadoutProtect() {
  SendByte(kAck);
  {
    std::lock_guard lock(mutex_);
    protected_ = true;
  }
  // The first ACK accepts the command, the second reports it done. Reset then makes the client
  // synchronise again.
  SendByte(kAck);
  Reset();
}

void BootloaderSimulator::CmdWriteUnprotect() {
  SendByte(kAck);
  SendByte(kAck);
  Reset();
}

void BootloaderSimulator::CmdReadoutUnprotect() {
  SendByte(kAck);
  // A stop during this wait leaves both the flash and the protection as they were. Afterwards the
  // wipe comes before the flag is cleared, so the old content is never readable unprotected.
  if (!PauseUntil(Clock::now() + options_.eraseTime)) return;
  EraseAll();  // removing the protection wipes the flash
  {
    std::lock_guard lock(mutex_);
    protected_ = false;
  }
  SendByte(kAck);
  Reset();
}

std::vector<BootloaderSimulator::LineByte> BootloaderSimulator::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<uint8_t> BootloaderSimulator::ReceivedBytes() const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> bytes;
  bytes.reserve(received_.size());
  for (const auto& b : received_) bytes.push_back(b.value);
  return bytes;
}

void BootloaderSimulator::ClearReceived() {
  // Only the log is emptied; bytesReceived_ keeps counting from construction.
  std::lock_guard lock(mutex_);
  received_.clear();
}

std::vector<uint8_t> BootloaderSimulator::Flash(uint32_t offset, uint32_t length) const {
  std::lock_guard lock(mutex_);
  // The offset is limited first so that the next subtraction cannot wrap. In a 524288-byte flash,
  // offset 524280 with length 16 returns 8 bytes.
  offset = std::min(offset, options_.flashSize);
  length = std::min(length, options_.flashSize - offset);
  return {flash_.begin() + offset, flash_.begin() + offset + length};
}

void BootloaderSimulator::Program(uint32_t offset, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  // Stores the bytes outright, so unlike a write frame it can turn 0 bits back into 1. Bytes past
  // the end are ignored.
  for (size_t i = 0; i < bytes.size() && offset + i < flash_.size(); ++i) flash_[offset + i] = bytes[i];
}

bool BootloaderSimulator::ReadoutProtected() const {
  std::lock_guard lock(mutex_);
  return protected_;
}

bool BootloaderSimulator::Synchronised() const {
  std::lock_guard lock(mutex_);
  return synchronised_;
}

int BootloaderSimulator::MassErases() const {
  std::lock_guard lock(mutex_);
  return massErases_;
}

std::vector<size_t> BootloaderSimulator::WriteLengths() const {
  std::lock_guard lock(mutex_);
  return writeLengths_;
}

void BootloaderSimulator::NackWrites(int count) {
  std::lock_guard lock(mutex_);
  nackWrites_ = count;
}

void BootloaderSimulator::NackReadCounts(bool on) {
  std::lock_guard lock(mutex_);
  nackReadCounts_ = on;
}

void BootloaderSimulator::ShortenReads(int bytes) {
  std::lock_guard lock(mutex_);
  shortenReads_ = bytes;
}

// Runs on the caller's thread; in paced mode it returns only when the last byte is due or the
// simulator stops.
void BootloaderSimulator::Inject(const std::vector<uint8_t>& bytes) { Send(bytes); }

void BootloaderSimulator::Reset() {
  // Flash, protection, log and queued bytes survive, and a handler already waiting for bytes
  // carries on with its frame.
  std::lock_guard lock(mutex_);
  synchronised_ = false;
  running_app_ = false;
}

}  // namespace peers
