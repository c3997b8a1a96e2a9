// labels: slow concurrency
#include "serial/CRSComSupp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace test_support;

namespace {

using Clock = std::chrono::steady_clock;

// A port name that is a symlink to a pseudo-terminal's slave, so that a new
// pseudo-terminal can be put behind the same name, as a replugged adapter.
class PortFixture {
 public:
  explicit PortFixture(size_t nameLength = 0) {
    dir_ = MakeTempFolder("rs_com_supp_");
    std::string name = dir_ + "/port";
    if (nameLength > name.size()) name += std::string(nameLength - name.size(), 'x');
    name_ = name;
  }
  // The name goes first: a port that lost its pseudo-terminal keeps opening the name,
  // and the number of a closed one goes to the next pseudo-terminal, maybe another test's.
  ~PortFixture() {
    Unplug();
    fs::remove_all(dir_);
  }
  const std::string& Name() const { return name_; }
  // A new pseudo-terminal behind the name (the link is swapped atomically), then the
  // old one closed.
  void Plug() {
    int master = -1;
    int slave = -1;
    char path[128];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::string tmp = dir_ + "/link.tmp";
    fs::remove(tmp);
    fs::create_symlink(path, tmp);
    fs::rename(tmp, name_);
    CloseMaster();
    master_ = master;
  }
  // The name goes with the device, as a USB adapter's node does.
  void Unplug() {
    fs::remove(name_);
    CloseMaster();
  }
  int Master() const { return master_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Receive(size_t want, std::chrono::milliseconds within = 2000ms) {
    std::string got;
    WaitFor(
        [&] {
          char buf[512];
          const ssize_t n = read(master_, buf, sizeof buf);
          if (n > 0) got.append(buf, static_cast<size_t>(n));
          return got.size() >= want;
        },
        within);
    return got;
  }

 private:
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  std::string dir_;
  std::string name_;
  int master_ = -1;
};

// Counts receive-hook calls, as the protocol's wake event would see them.
struct HookCounter {
  std::atomic<int> calls{0};
  void Install(CRSComSupp& port) {
    port.SetReceiveHook([this] { ++calls; });
  }
};

std::string ReadRing(CRSComSupp& port, size_t want, std::chrono::milliseconds within = 2000ms) {
  std::string got;
  WaitFor(
      [&] {
        uint8_t buf[512];
        const int32_t n = port.ReadBuffered(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        return got.size() >= want;
      },
      within);
  return got;
}

int32_t OpenDefault(CRSComSupp& port, const std::string& name, bool reader = true) {
  return port.Open(name.c_str(), 9600, 8, 0, 0, 0, reader);
}

}  // namespace

TEST(CRSComSuppOpen, BytesBothWaysThroughTheRing) {
  LogCapture log;
  PortFixture pty;
  pty.Plug();
  CRSComSupp port;
  HookCounter hook;
  hook.Install(port);
  ASSERT_EQ(OpenDefault(port, pty.Name()), 0);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.GetPortName(), pty.Name());
  EXPECT_EQ(log.Count("Serial '" + pty.Name() + "' opened 9600 baudrate"), 1);

  // Write returns once the bytes have left: they are all there to read.
  const std::string request = "\x01\x25\x20\x4A\x05\x30\x31\x32\x33\x03";
  ASSERT_EQ(port.Write(reinterpret_cast<const uint8_t*>(request.data()), request.size()), 0);
  char buf[64];
  EXPECT_EQ(read(pty.Master(), buf, sizeof buf), static_cast<ssize_t>(request.size()));

  std::string reply;
  for (int i = 0; i < 256; ++i) reply.push_back(static_cast<char>(i));
  pty.Send(reply);
  EXPECT_EQ(ReadRing(port, reply.size()), reply);
  EXPECT_GE(hook.calls.load(), 1);  // the consumer was woken
  uint8_t none[4];
  EXPECT_EQ(port.ReadBuffered(none, sizeof none), 0);
  EXPECT_EQ(port.ReadBuffered(none, 0), 0);
  EXPECT_EQ(port.ReadBuffered(none, -5), 0);

  // Open on an open port changes nothing.
  EXPECT_EQ(port.Open("elsewhere", 1200, 8, 0, 0, 500, true), 0);
  EXPECT_EQ(port.GetPortName(), pty.Name());
}

TEST(CRSComSuppOpen, LineParametersAndBaudRate) {
  PortFixture pty;
  pty.Plug();
  struct Case {
    int32_t baud;
    uint16_t byteSize, parity, stopBits;
    int32_t result;
    const char* logged;  // after "... serial 'name'" texts, or the applied rate
  } cases[] = {
      {9600, 9, 0, 0, SERIAL_ERR_LINE_PARAMS, "Invalid parameters on serial '%s'"},
      {9600, 4, 0, 0, SERIAL_ERR_LINE_PARAMS, "Invalid parameters on serial '%s'"},
      {9600, 8, 0, 3, SERIAL_ERR_LINE_PARAMS, "Invalid parameters on serial '%s'"},
      {9600, 8, 5, 0, SERIAL_ERR_LINE_PARAMS, "Invalid parameters on serial '%s'"},
      // 1.5 stop bits exist only with 5 data bits: the line refuses them.
      {9600, 8, 0, 1, SERIAL_ERR_SET_STATE, "On Serial '%s' cannot SetCommState"},
      {9600, 5, 4, 1, 0, "Serial '%s' opened 9600 baudrate"},
      {0, 8, 0, 0, 0, "Serial '%s' opened 115200 baudrate"},
      {9, 8, 2, 2, 0, "Serial '%s' opened 115200 baudrate"},
      {-7, 8, 0, 0, 0, "Serial '%s' opened 115200 baudrate"},
      {10, 8, 0, 0, 0, "Serial '%s' opened 10 baudrate"},
      {250000, 7, 1, 0, 0, "Serial '%s' opened 250000 baudrate"},
  };
  const int threadsBefore = LibraryThreadCount();
  for (const auto& c : cases) {
    LogCapture log;
    CRSComSupp port;
    const int32_t result = port.Open(pty.Name().c_str(), c.baud, c.byteSize, c.parity, c.stopBits,
                                     0, c.result == SERIAL_ERR_LINE_PARAMS ? true : false);
    EXPECT_EQ(result, c.result) << c.logged;
    char text[512];
    std::snprintf(text, sizeof text, c.logged, pty.Name().c_str());
    EXPECT_EQ(log.Count(text), 1) << text;
    EXPECT_EQ(port.IsOpen(), c.result == 0);
    // Bad parameters start no reader.
    EXPECT_EQ(LibraryThreadCount(), threadsBefore);
  }
}

// The result is the system error as a negative number, never one of the codes 2, 3
// or 13; the log line shows the system's own number and text.
TEST(CRSComSuppOpen, FailedOpensGiveTheSystemError) {
  PortFixture pty;  // nothing plugged: the name does not exist
  ForbiddenPty forbidden;
  struct Case {
    std::string name;
    int error;
    std::string text;
    bool unprivileged = false;
  } cases[] = {
      {pty.Name(), ENOENT, "No such file or directory"},
      {"/dev/null", ENOTTY, "Inappropriate ioctl for device"},
      {forbidden.Path(), EACCES, "Permission denied", true},
  };
  for (const auto& c : cases) {
    LogCapture log;
    CRSComSupp port;
    const auto start = Clock::now();
    {
      std::optional<OrdinaryFileAccess> ordinary;
      if (c.unprivileged && !ordinary.emplace().held()) {
        std::printf("%s: skipped, no ordinary file access to be had\n", c.text.c_str());
        continue;
      }
      EXPECT_EQ(OpenDefault(port, c.name, false), -c.error) << c.name;
    }
    // Three attempts, 100 ms apart (also after the third).
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(log.Count("Serial '" + c.name + "' cannot be opened on reset\n  (" +
                        std::to_string(c.error) + ") " + c.text),
              1);
  }
}

TEST(CRSComSuppOpen, ExclusiveAgainstASecondObject) {
  PortFixture pty;
  pty.Plug();
  CRSComSupp first, second;
  ASSERT_EQ(OpenDefault(first, pty.Name()), 0);
  EXPECT_EQ(OpenDefault(second, pty.Name(), false), -EBUSY);
  EXPECT_FALSE(second.IsOpen());
}

// A consumer that falls behind loses nothing: the ring takes 1023 bytes and the
// rest waits in the driver (a real line is then held back by its flow control),
// with the reader at rest meanwhile.
TEST(CRSComSuppRing, HoldsAtMost1023BytesAndLeavesTheRestInTheDriver) {
  PortFixture pty;
  pty.Plug();
  // Our own slave descriptor shows what the driver still holds; it is opened before
  // the port takes the line exclusively, and never read.
  const int slave = open(fs::read_symlink(pty.Name()).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  CRSComSupp port;
  ASSERT_EQ(OpenDefault(port, pty.Name()), 0);
  std::string sent;
  for (int i = 0; i < 1100; ++i) sent.push_back(static_cast<char>(i * 7));
  pty.Send(sent);
  const auto inDriver = [&] {
    int count = -1;
    ioctl(slave, FIONREAD, &count);
    return count;
  };
  EXPECT_TRUE(WaitFor([&] { return inDriver() == 1100 - 1023; }, 2000ms)) << inDriver();

  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(1000ms);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double cpu = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.2) << "the reader spins while the ring is full";

  std::vector<uint8_t> out(2000);
  ASSERT_EQ(port.ReadBuffered(out.data(), static_cast<int32_t>(out.size())), 1023);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 1023), sent.substr(0, 1023));
  // Room again: the rest follows, and the next bytes after it, once the ring wrapped.
  pty.Send("next");
  EXPECT_EQ(ReadRing(port, 1100 - 1023 + 4), sent.substr(1023) + "next");

  // A close ends the reader's wait for room at once, not after its 3500 ms.
  pty.Send(sent);
  EXPECT_TRUE(WaitFor([&] { return inDriver() == 1100 - 1023; }, 2000ms)) << inDriver();
  const auto start = Clock::now();
  port.CloseAll();
  EXPECT_LT(Clock::now() - start, 1000ms);
  close(slave);
}

TEST(CRSComSuppWrite, ClosedPortFailsAndSaysSo) {
  LogCapture log;
  CRSComSupp port;
  const uint8_t byte = 0x15;
  EXPECT_EQ(port.Write(&byte, 1), -1);
  EXPECT_EQ(log.Count("Serial '' write failed"), 1);
  // Reopen with no stored name closes and returns 0; after CloseAll, Reopen does nothing.
  EXPECT_EQ(port.Reopen(false), 0);
  port.CloseAll();
  EXPECT_EQ(port.Reopen(true), 0);
  EXPECT_FALSE(port.IsOpen());
}

TEST(CRSComSuppWrite, APeerThatDoesNotReadEndsTheWriteAtItsBound) {
  LogCapture log;
  PortFixture pty;
  pty.Plug();
  CRSComSupp port;
  ASSERT_EQ(OpenDefault(port, pty.Name()), 0);
  const std::vector<uint8_t> block(1 << 20, 0x55);
  const auto start = Clock::now();
  EXPECT_EQ(port.Write(block.data(), static_cast<uint32_t>(block.size())), -1);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 3400ms);
  EXPECT_LT(took, 6000ms);
  EXPECT_EQ(log.Count("Serial '" + pty.Name() + "' write failed"), 1);
  // The port stays usable once the peer reads again.
  char drain[65536];
  while (read(pty.Master(), drain, sizeof drain) > 0) {
  }
  const uint8_t frame[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(port.Write(frame, sizeof frame), 0);
  const std::string got = pty.Receive(3);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.substr(got.size() - 3), std::string("\x01\x02\x03", 3));
}

// A long name (beyond 63 characters) and a port that goes away and comes back as a new
// pseudo-terminal behind the same name.
TEST(CRSComSuppRecovery, LostPortIsReopenedWithoutCallerAction) {
  LogCapture log;
  PortFixture pty(100);
  ASSERT_GT(pty.Name().size(), 63u);
  pty.Plug();
  CRSComSupp port;
  ASSERT_EQ(OpenDefault(port, pty.Name()), 0);
  EXPECT_EQ(port.GetPortName(), pty.Name());
  pty.Send("before");
  EXPECT_EQ(ReadRing(port, 6), "before");

  pty.Unplug();
  EXPECT_TRUE(WaitFor([&] { return !port.IsOpen(); }, 2000ms));
  std::this_thread::sleep_for(1000ms);  // a few failed reopens
  const std::string prefix = "Serial '" + pty.Name() + "' cannot be opened on reset\n  (";
  EXPECT_EQ(log.CountContaining(prefix), 1);  // the 1st failure only; then every 200th

  pty.Plug();
  ASSERT_TRUE(WaitFor([&] { return port.IsOpen(); }, 2000ms));
  pty.Send("after");
  EXPECT_EQ(ReadRing(port, 5), "after");
  const uint8_t frame[] = {0x16};
  EXPECT_EQ(port.Write(frame, 1), 0);
  EXPECT_EQ(pty.Receive(1), "\x16");
}

TEST(CRSComSuppRecovery, AbsentAtStartOpensWhenItAppears) {
  LogCapture log;
  PortFixture pty;
  CRSComSupp port;
  EXPECT_EQ(OpenDefault(port, pty.Name()), -ENOENT);
  EXPECT_EQ(log.Count("Serial '" + pty.Name() +
                      "' cannot be opened on start\n  (2) No such file or directory"),
            1);
  EXPECT_FALSE(port.IsOpen());
  pty.Plug();
  ASSERT_TRUE(WaitFor([&] { return port.IsOpen(); }, 2000ms));
  pty.Send("x");
  EXPECT_EQ(ReadRing(port, 1), "x");
}

TEST(CRSComSuppRecovery, ReaderDoesNotSpinWithoutAName) {
  CRSComSupp port;
  // An empty name opens nothing; the reader keeps retrying at its pace.
  EXPECT_EQ(port.Open("", 9600, 8, 0, 0, 0, true), -ENOENT);
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(1000ms);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double cpu = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.2);
  port.CloseAll();
}

TEST(CRSComSuppThreads, CloseAllJoinsTheReader) {
  PortFixture pty;
  const int before = LibraryThreadCount();
  {
    CRSComSupp port;
    // Reader waiting on an open port.
    pty.Plug();
    ASSERT_EQ(OpenDefault(port, pty.Name()), 0);
    EXPECT_EQ(LibraryThreadCount(), before + 1);
    auto start = Clock::now();
    port.CloseAll();
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(LibraryThreadCount(), before);
    EXPECT_FALSE(port.IsOpen());

    // Reader retrying an absent port.
    pty.Unplug();
    EXPECT_EQ(OpenDefault(port, pty.Name()), -ENOENT);
    EXPECT_EQ(LibraryThreadCount(), before + 1);
    start = Clock::now();
    port.CloseAll();
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(LibraryThreadCount(), before);

    // A second Open with reader start while one runs keeps one reader.
    EXPECT_EQ(OpenDefault(port, pty.Name()), -ENOENT);
    EXPECT_EQ(OpenDefault(port, pty.Name()), -ENOENT);
    EXPECT_EQ(LibraryThreadCount(), before + 1);
    pty.Plug();
    ASSERT_TRUE(WaitFor([&] { return port.IsOpen(); }, 2000ms));
    // Reopen with reader: the old reader is joined before the new one starts.
    EXPECT_EQ(port.Reopen(true), 0);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(LibraryThreadCount(), before + 1);
  }
  // The destructor joins as well.
  EXPECT_EQ(LibraryThreadCount(), before);
}

// Closing and reopening while other threads write and consume: one producer
// on the ring at any time, nothing touches a closed line (TSan watches).
TEST(CRSComSuppThreads, CloseAndReopenRaceWithWritesAndReads) {
  PortFixture pty;
  pty.Plug();
  CRSComSupp port;
  ASSERT_EQ(OpenDefault(port, pty.Name()), 0);
  const int before = LibraryThreadCount();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const uint8_t frame[] = {0x01, 0x25, 0x20, 0x4A, 0x05, 0x30, 0x31, 0x32, 0x33, 0x03};
    // A closed port fails at once; pausing then keeps the log from flooding.
    while (!stop)
      if (port.Write(frame, sizeof frame) != 0) std::this_thread::sleep_for(1ms);
  });
  std::thread consumer([&] {
    uint8_t buf[64];
    while (!stop) {
      port.ReadBuffered(buf, sizeof buf);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread peer([&] {
    char buf[512];
    while (!stop) {
      read(pty.Master(), buf, sizeof buf);
      write(pty.Master(), "\x06", 1);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(port.Reopen(i % 2 == 0), 0);
    port.ClosePort();  // the reader reopens it by itself
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(WaitFor([&] { return port.IsOpen(); }, 2000ms));
  port.CloseAll();
  stop = true;
  writer.join();
  consumer.join();
  peer.join();
  EXPECT_EQ(LibraryThreadCount(), before - 1);
}
