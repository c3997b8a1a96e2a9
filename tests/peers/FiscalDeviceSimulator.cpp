/*
 * Simulates a fiscal device on a pseudo-terminal, on a loopback TCP port, or on both, and answers
 * requests as a test has scripted. A SimResponse is a list of steps; the serving thread of a Loop
 * reads frames, asks OnRequest for the response, turns its steps into timed Pending entries on the
 * client's link and writes them as they fall due. Each Loop has its own thread and links, while
 * the script, the responder, the default response and the request log are shared by both loops and
 * the test under mutex_. The pseudo-terminal is reached through a symbolic link, so RenewPty can
 * replace the terminal while its name stays the same.
 */
#include "FiscalDeviceSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

namespace peers {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- SimResponse

SimResponse& SimResponse::Reply(SimReply reply) {
  // Steps are only recorded here; Loop::Schedule walks them later in the order in which they were
  // added.
  Step step;
  step.kind = Kind::Reply;
  step.reply = std::move(reply);
  steps_.push_back(std::move(step));
  return *this;
}

SimResponse& SimResponse::Answer(std::string text, SimStatus status) {
  // Sequence and command stay unset, so BuildReply takes them from the request being answered.
  SimReply reply;
  reply.text = std::move(text);
  reply.status = status;
  return Reply(std::move(reply));
}

// Sent as a bare byte outside any frame, so unlike a Reply step it also works when the request
// could not be parsed.
SimResponse& SimResponse::Nak() { return Bytes(std::string(1, SimFrame::kNak)); }
SimResponse& SimResponse::Syn() { return Bytes(std::string(1, SimFrame::kSyn)); }

SimResponse& SimResponse::Bytes(std::string raw) {
  Step step;
  step.kind = Kind::Bytes;
  step.bytes = std::move(raw);
  steps_.push_back(std::move(step));
  return *this;
}

SimResponse& SimResponse::Wait(std::chrono::milliseconds delay) {
  // The delay moves every later step of this response and, through lastDue, the responses queued
  // after it on the same link.
  Step step;
  step.kind = Kind::Wait;
  step.wait = delay;
  steps_.push_back(std::move(step));
  return *this;
}

SimResponse& SimResponse::Flood(std::string unit, std::chrono::milliseconds duration, size_t kilobytesPerMs) {
  Step step;
  step.kind = Kind::Flood;
  step.bytes = std::move(unit);
  // For a flood the wait field holds its duration. A rate of 0 kilobytes per millisecond means no
  // pause between chunks.
  step.wait = duration;
  step.kilobytesPerMs = kilobytesPerMs;
  steps_.push_back(std::move(step));
  return *this;
}

SimResponse& SimResponse::Close(bool reset) {
  Step step;
  step.kind = Kind::Close;
  step.reset = reset;
  steps_.push_back(std::move(step));
  return *this;
}

// ---------------------------------------------------------------- serving loop

// Serves a listening socket (accepting any number of connections) or one
// pseudo-terminal master. Owns every descriptor it is given.
class FiscalDeviceSimulator::Loop {
 public:
  // One of the two descriptors may be -1. A terminal master becomes a link at once, whereas socket
  // links appear as clients are accepted.
  Loop(FiscalDeviceSimulator& sim, int listener, int master) : sim_(sim), listener_(listener) {
    if (master >= 0) links_.push_back(Link{master, false});
  }
  ~Loop() {
    // The thread must be joined before its links and descriptors are touched from here.
    Stop();
    for (auto& link : links_) CloseLink(link, false);
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
  }

  bool Start() {
    // The eventfd must exist before the thread starts, because Run polls it from its first turn.
    // On failure no thread runs and the destructor still closes the other descriptors.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    // Makes a second call harmless, such as the one from the destructor. stopping_ is set before
    // the wake-up, so the woken thread finds it.
    if (!thread_.joinable()) return;
    stopping_ = true;
    Wake();
    thread_.join();
  }

  // Taken up by the serving thread at its next turn, and before it serves anything it
  // reads from now on.
  void Hush() {
    hush_ = true;
    Wake();
  }

 private:
  // One queued action: a write, a close or a flood. Only the front entry of a link's queue is
  // looked at, so a flood holds back everything behind it.
  struct Pending {
    Clock::time_point due;
    std::string bytes;
    bool close = false;
    bool reset = false;
    std::optional<Clock::time_point> floodUntil;  // set: bytes are written again until then ...
    Clock::duration floodGap{};                   // ... at most once this often
  };
  // An fd of -1 marks a closed link until Run removes it at the end of the turn. lastDue is the
  // time at which the steps scheduled so far end.
  struct Link {
    int fd = -1;
    bool socket = false;
    SimRequestReader reader;
    std::deque<Pending> out;
    Clock::time_point lastDue{};
  };

  void Run() {
    std::vector<pollfd> fds;
    while (!stopping_) {
      fds.clear();
      fds.push_back({wake_, POLLIN, 0});
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      // From this index on, the poll entries match links_ one to one. The list must therefore keep
      // its size until all links are served: CloseLink only marks a link, and removal waits for
      // the end of the turn.
      const size_t firstLink = fds.size();
      for (const auto& link : links_) fds.push_back({link.fd, POLLIN, 0});

      if (::poll(fds.data(), fds.size(), NextTimeoutMs()) < 0 && errno != EINTR) break;
      if (stopping_) break;
      if (fds[0].revents) {
        // Reading resets the eventfd's counter; otherwise every later poll would return at once.
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
      }
      TakeHush();
      // Links first: an accepted connection is polled from the next turn on.
      for (size_t i = 0; i < links_.size(); ++i) {
        if (fds[firstLink + i].revents) Receive(links_[i]);
      }
      if (listener_ >= 0 && fds[1].revents) Accept();
      Deliver();
      std::erase_if(links_, [](const Link& link) { return link.fd < 0; });
    }
  }

  // Gives poll its timeout: -1 to sleep until input when nothing is queued, 0 when something is
  // overdue, otherwise the time to the earliest front entry. With 2.3 ms left the result is 3.
  int NextTimeoutMs() const {
    std::optional<Clock::time_point> next;
    for (const auto& link : links_) {
      if (!link.out.empty() && (!next || link.out.front().due < *next)) next = link.out.front().due;
    }
    if (!next) return -1;
    const auto left = *next - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Round up, so that the loop never spins through the last fraction of a millisecond.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

  void Accept() {
    // Takes one connection per turn; others stay pending and make the next poll return. The
    // listener is non-blocking, so a client that has already gone gives an error here rather than
    // a hang.
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Without TCP_NODELAY the kernel could hold back small writes and merge reply pieces that are
    // meant to arrive separately.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    links_.push_back(Link{fd, true});
    sim_.OnAccepted();
  }

  void Receive(Link& link) {
    char buffer[4096];
    // One read per turn is enough: bytes left over make the next poll return at once.
    const ssize_t n = ::read(link.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      CloseLink(link, false);   // peer closed, or the line is gone
      return;
    }
    // After the read: a request sent after Hush() finds it taken up.
    TakeHush();
    std::vector<std::string> frames;
    link.reader.Feed(buffer, static_cast<size_t>(n), frames);
    // Each frame gets its own response, queued behind that of the frame before it.
    for (const auto& frame : frames) {
      const SimResponse response = sim_.OnRequest(frame);
      Schedule(link, response, SimFrame::ReadRequest(frame));
    }
  }

  static std::string BuildReply(const SimReply& reply, const SimRequestFields& request) {
    // Without a text the reply echoes the request's data. Sequence and command can be overridden
    // in the same way, which lets a script answer with the wrong ones.
    std::string text = reply.text ? *reply.text : request.data;
    if (text.size() > 212) text.resize(212);   // the most a one-byte LEN can carry
    std::string frame = SimFrame::Reply(reply.seq.value_or(request.seq), reply.cmd.value_or(request.cmd),
                                        text, reply.status);
    // Flips the lowest bit of the last byte but one, so a '4' there becomes a '5'.
    if (reply.badCheckDigits) frame[frame.size() - 2] ^= 0x01;   // still a digit character
    return frame;
  }

  static void Schedule(Link& link, const SimResponse& response, const std::optional<SimRequestFields>& request) {
    // A response starts no earlier than the end of the one before it. If that one ends in 50 ms, a
    // request arriving 10 ms from now has its steps start at the 50 ms mark too.
    auto at = std::max(Clock::now(), link.lastDue);
    for (const auto& step : response.Steps()) {
      switch (step.kind) {
        case SimResponse::Kind::Wait:
          at += step.wait;
          break;
        case SimResponse::Kind::Bytes:
          link.out.push_back({at, step.bytes});
          break;
        case SimResponse::Kind::Close:
          // Steps after a close are still queued, but CloseLink discards them.
          link.out.push_back({at, {}, true, step.reset});
          break;
        case SimResponse::Kind::Flood: {
          // An empty unit would keep the filling loop below from ever ending.
          if (step.bytes.empty()) break;
          // Built from whole units until it holds at least 4096 bytes: a 3-byte unit gives 4098.
          std::string chunk;
          while (chunk.size() < kFloodChunk) chunk += step.bytes;
          // The pause that yields the requested rate: 4096 bytes at 4 kilobytes per millisecond
          // gives 4096 * 1000 / 1024 / 4 = 1000 microseconds.
          const Clock::duration gap =
              step.kilobytesPerMs ? std::chrono::microseconds(chunk.size() * 1000 / 1024 / step.kilobytesPerMs)
                                  : Clock::duration{};
          link.out.push_back({at, std::move(chunk), false, false, at + step.wait, gap});
          at += step.wait;
          break;
        }
        case SimResponse::Kind::Reply: {
          // An unreadable request has no sequence or command to answer with, so the step is
          // skipped.
          if (!request) break;
          const std::string frame = BuildReply(step.reply, *request);
          const std::string sent =
              step.reply.cutAfter ? frame.substr(0, step.reply.cutAfter) : frame;
          // Zero means no cut above and a single piece here. A 10-byte frame with pieces of 4 and
          // a gap of 5 ms goes out as 4, 4 and 2 bytes at 0, 5 and 10 ms.
          const size_t piece = step.reply.pieceSize ? step.reply.pieceSize : sent.size();
          for (size_t offset = 0; offset < sent.size(); offset += piece) {
            if (offset > 0) at += step.reply.pieceGap;
            link.out.push_back({at, sent.substr(offset, piece)});
          }
          break;
        }
      }
    }
    link.lastDue = at;
  }

  void Deliver() {
    // Taken once per turn, so entries that fall due during a slow write wait for the next turn.
    const auto now = Clock::now();
    for (auto& link : links_) {
      while (link.fd >= 0 && !link.out.empty() && link.out.front().due <= now) {
        if (link.out.front().floodUntil) {
          if (now < *link.out.front().floodUntil) {
            // One chunk a turn, so that requests are still read meanwhile; a reader
            // too slow for it is what a flood is about.
            Pending& flood = link.out.front();
            flood.due = now + flood.floodGap;
            // A slow reader does not end a flood. A failed write closes a socket, whereas a
            // terminal keeps its link and the flood tries again.
            if (WriteAll(link, flood.bytes) == Written::Failed && link.socket) CloseLink(link, false);
            break;
          }
          // Reached only when the flood has run its time; one dropped by Hush() or by a closed
          // link is not reported as ended.
          link.out.pop_front();
          sim_.OnFloodEnded();
          continue;
        }
        // Moved out of the queue first, because CloseLink clears the queue.
        Pending item = std::move(link.out.front());
        link.out.pop_front();
        if (item.close) {
          CloseLink(link, item.reset);
        } else if (WriteAll(link, item.bytes) != Written::All) {
          // An unfinished write ends a socket connection. On the terminal the remaining bytes are
          // lost and the next entry follows.
          if (link.socket) CloseLink(link, false);
        }
      }
    }
  }

  // Slow means that no room appeared within a second; Failed covers errors and an interrupted
  // wait.
  enum class Written { All, Slow, Failed };

  // Waits for room only as long as a slow reader can be expected to take.
  Written WriteAll(Link& link, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the process. It exists only for sockets, hence the plain write for the terminal.
      const ssize_t n = link.socket ? ::send(link.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                    : ::write(link.fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Written::Failed;
      // Polling the eventfd too lets Stop() cut the wait short. The second allowed below applies
      // to each wait, so a client that keeps reading slowly is not given up on.
      pollfd fds[2] = {{link.fd, POLLOUT, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, 1000);
      if (ready < 0 || stopping_) return Written::Failed;
      if (ready == 0) return Written::Slow;
      if (!(fds[0].revents & POLLOUT)) return Written::Failed;
    }
    return Written::All;
  }

  static void CloseLink(Link& link, bool reset) {
    if (link.fd < 0) return;
    if (reset && link.socket) {
      // Lingering for zero seconds makes close discard unsent data and reset the connection
      // instead of ending it in order.
      const linger hard{1, 0};
      ::setsockopt(link.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(link.fd);
    link.fd = -1;
    link.out.clear();
  }

  void TakeHush() {
    // The exchange reads and clears the flag in one step, so a Hush() arriving meanwhile is kept
    // for the next call.
    if (!hush_.exchange(false)) return;
    for (auto& link : links_) {
      link.out.clear();
      // Without this the next response would still wait for the end of the ones just dropped.
      link.lastDue = {};
    }
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  static constexpr size_t kFloodChunk = 4096;

  FiscalDeviceSimulator& sim_;
  int listener_ = -1;
  int wake_ = -1;
  std::vector<Link> links_;   // touched only by the serving thread once started
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hush_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------- simulator

FiscalDeviceSimulator::FiscalDeviceSimulator() = default;

FiscalDeviceSimulator::~FiscalDeviceSimulator() { Stop(); }

bool FiscalDeviceSimulator::StartPty() {
  // The directory is made once, with a unique name, so simulators running side by side do not
  // collide. Calling again keeps the port name and only renews the terminal.
  if (ptyDir_.empty()) {
    char dir[] = "/tmp/zel-sim-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return false;
    ptyDir_ = dir;
    ptyLink_ = ptyDir_ + "/ttySIM";
  }
  return RenewPty();
}

std::string FiscalDeviceSimulator::PortName() const { return ptyLink_; }

bool FiscalDeviceSimulator::OpenPty() {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  // Raw mode passes the bytes through unchanged and without echo.
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  char name[128];
  // Our own slave descriptor stays open, so the master never reads a hang-up
  // while no client has the port open.
  if (::ttyname_r(slave, name, sizeof name) != 0) {
    ::close(master);
    ::close(slave);
    return false;
  }
  // Re-point the name in one step, so that an opener never finds it missing.
  const std::string fresh = ptyLink_ + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(name, fresh.c_str()) != 0 || ::rename(fresh.c_str(), ptyLink_.c_str()) != 0) {
    ::close(master);
    ::close(slave);
    return false;
  }
  ptySlave_ = slave;
  // The loop owns the master from here on, while the slave stays with the simulator until ClosePty
  // or RenewPty closes it.
  ptyLoop_ = std::make_unique<Loop>(*this, -1, master);
  return ptyLoop_->Start();
}

void FiscalDeviceSimulator::ClosePty() {
  // The loop must go first: with the slave closed earlier, its thread could read a hang-up from
  // the master.
  ptyLoop_.reset();   // joins the thread, closes the master
  if (ptySlave_ >= 0) ::close(ptySlave_);
  ptySlave_ = -1;
}

// A port that lost its pseudo-terminal keeps opening its name, as it must for a real
// device; and the number of a closed pseudo-terminal goes to the next one opened, maybe
// by another test. So the name points away from a pseudo-terminal before it closes.
void FiscalDeviceSimulator::DropPty() {
  if (!ptyLink_.empty()) ::unlink(ptyLink_.c_str());
  ClosePty();
}

bool FiscalDeviceSimulator::RenewPty() {
  if (ptyLink_.empty()) return false;
  // The old terminal stays open until the new one exists and the link points to it, so the new one
  // cannot be given the old one's number. On the first start there is nothing old, and the
  // clean-up below does nothing.
  std::unique_ptr<Loop> oldLoop = std::move(ptyLoop_);
  const int oldSlave = std::exchange(ptySlave_, -1);
  const bool opened = OpenPty();
  if (!opened) ::unlink(ptyLink_.c_str());
  oldLoop.reset();
  if (oldSlave >= 0) ::close(oldSlave);
  return opened;
}

bool FiscalDeviceSimulator::StartTcp() {
  // Closes an earlier listener and its connections before a new one is opened.
  tcpLoop_.reset();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The port stays 0, so the kernel picks a free one; getsockname below puts it into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ::close(fd);
    return false;
  }
  tcpPort_ = ntohs(addr.sin_port);
  tcpLoop_ = std::make_unique<Loop>(*this, fd, -1);
  return tcpLoop_->Start();
}

uint16_t FiscalDeviceSimulator::TcpPort() const { return tcpPort_; }

size_t FiscalDeviceSimulator::TcpConnections() const {
  std::lock_guard lock(mutex_);
  return tcpConnections_;
}

void FiscalDeviceSimulator::Stop() {
  // The loops end first, so no serving thread calls back into the simulator afterwards. DropPty
  // removes the link before rmdir, which only deletes an empty directory. Clearing the names makes
  // a later StartPty create a new one.
  tcpLoop_.reset();
  DropPty();
  if (!ptyDir_.empty()) ::rmdir(ptyDir_.c_str());
  ptyLink_.clear();
  ptyDir_.clear();
}

void FiscalDeviceSimulator::Script(SimResponse response, size_t times) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < times; ++i) script_.push_back(response);
}

void FiscalDeviceSimulator::Hush() {
  // Drops only what is queued on the links; the script and the default response remain for later
  // requests.
  if (tcpLoop_) tcpLoop_->Hush();
  if (ptyLoop_) ptyLoop_->Hush();
}

void FiscalDeviceSimulator::SetDefault(SimResponse response) {
  std::lock_guard lock(mutex_);
  default_ = std::move(response);
}

void FiscalDeviceSimulator::SetResponder(Responder responder) {
  // The responder runs on a serving thread while mutex_ is held, so it must not call simulator
  // methods that take the lock.
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<SimReceived> FiscalDeviceSimulator::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FiscalDeviceSimulator::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool FiscalDeviceSimulator::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts the requests now in the log, unreadable ones included, so ClearRequests() starts the
  // count again from zero.
  return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FiscalDeviceSimulator::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

SimResponse FiscalDeviceSimulator::OnRequest(const std::string& frame) {
  SimReceived received;
  received.frame = frame;
  received.at = Clock::now();
  const auto fields = SimFrame::ReadRequest(frame);
  if (fields) {
    received.valid = true;
    received.seq = fields->seq;
    received.cmd = fields->cmd;
    received.data = fields->data;
  }
  SimResponse response;
  {
    std::lock_guard lock(mutex_);
    // Logged before any answer is scheduled, so a client that has its answer finds the request in
    // Requests().
    requests_.push_back(std::move(received));
    if (!fields) {
      response.Nak();   // a frame the device cannot accept: ask for it again
    } else if (!script_.empty()) {
      response = std::move(script_.front());
      script_.pop_front();
    } else if (auto answer = responder_ ? responder_(fields->cmd, fields->data) : std::nullopt) {
      response = std::move(*answer);
    } else {
      response = default_;
    }
  }
  requestArrived_.notify_all();
  return response;
}

std::optional<Clock::time_point> FiscalDeviceSimulator::FloodEnd() const {
  std::lock_guard lock(mutex_);
  return floodEnd_;
}

bool FiscalDeviceSimulator::WaitForFloodEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // floodEnd_ holds the end of the latest completed flood, so a wait that begins after one returns
  // at once.
  return requestArrived_.wait_for(lock, timeout, [&] { return floodEnd_.has_value(); });
}

void FiscalDeviceSimulator::OnFloodEnded() {
  {
    std::lock_guard lock(mutex_);
    floodEnd_ = Clock::now();
  }
  // Shares the condition variable with request arrivals; each waiter tests its own condition, so
  // the extra wake-ups do no harm.
  requestArrived_.notify_all();
}

void FiscalDeviceSimulator::OnAccepted() {
  std::lock_guard lock(mutex_);
  ++tcpConnections_;
}

}  // namespace peers
