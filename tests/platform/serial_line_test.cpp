// labels: concurrency
#include "platform/SerialLine.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/TestSupport.h"

using namespace std::chrono_literals;
using platform::IoStatus;
using platform::LineSettings;
using platform::OpenStatus;
using platform::Parity;
using platform::SerialLine;
using platform::StopBits;
using test_support::SleepsInPoll;
using test_support::WaitFor;

namespace {

// A pseudo-terminal: the slave path is the port name, the test holds the master.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
    path = name;
    // Close the slave so only the line under test has it open.
    close(slave);
    slave = -1;
  }
  ~Pty() { CloseMaster(); }
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  std::string ReadMaster(size_t want, std::chrono::milliseconds within = 2000ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + within;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      char buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      else std::this_thread::sleep_for(1ms);
    }
    return got;
  }
  void WriteMaster(std::string_view s) {
    ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
};

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string ReadAvailable(SerialLine& line, size_t want) {
  std::string got;
  while (got.size() < want) {
    if (line.WaitReadable(2000ms).status != IoStatus::Ok) break;
    uint8_t buf[256];
    const auto r = line.Read(buf);
    if (!r.ok()) break;
    got.append(reinterpret_cast<char*>(buf), r.bytes);
  }
  return got;
}

}  // namespace

TEST(SerialLineResolve, PortNames) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},       {"COM12", "/dev/ttyS11"},      {"com3", "/dev/ttyS2"},
      {"/dev/pts/7", "/dev/pts/7"}, {"./link", "./link"},          {"ttyUSB0", "/dev/ttyUSB0"},
      {"COM", "/dev/COM"},          {"COM0", "/dev/COM0"},         {"COMx", "/dev/COMx"},
      {"COM1a", "/dev/COM1a"},      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SerialLine::ResolvePortName(c.name), c.path) << c.name;
}

TEST(SerialLineOpen, RefusesWhatIsNotATty) {
  SerialLine line;
  char file[] = "/tmp/serial_line_testXXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::string name;
    OpenStatus status;
    int error;
  } cases[] = {
      {"/dev/null", OpenStatus::SystemError, ENOTTY},
      {file, OpenStatus::SystemError, ENOTTY},
      {"/tmp", OpenStatus::SystemError, ENOTTY},
      {"/nonexistent/port", OpenStatus::SystemError, ENOENT},
      {"no-such-port-name", OpenStatus::SystemError, ENOENT},
      {"", OpenStatus::SystemError, ENOENT},
  };
  for (const auto& c : cases) {
    const auto r = line.Open(c.name, {});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_FALSE(line.IsOpen());
  }
  unlink(file);
}

TEST(SerialLineOpen, InvalidSettingsOpenNothing) {
  Pty pty;
  SerialLine line;
  for (LineSettings s : {LineSettings{9600, 4}, LineSettings{9600, 9},
                         LineSettings{9600, 8, Parity(5)}, LineSettings{9600, 8, Parity::None, StopBits(3)},
                         LineSettings{0, 8}}) {
    EXPECT_EQ(line.Open(pty.path, s).status, OpenStatus::InvalidSettings);
    EXPECT_FALSE(line.IsOpen());
  }
  // 1.5 stop bits exist only with 5 data bits.
  EXPECT_EQ(line.Open(pty.path, {9600, 8, Parity::None, StopBits::OneAndHalf}).status,
            OpenStatus::SettingsNotApplied);
  EXPECT_FALSE(line.IsOpen());
}

// A caller's numbers are checked before they are narrowed: parity 258 must not pass
// as even parity (2), nor a rate above 32 bits as a small one.
TEST(SerialLineOpen, LineParametersFromTheCallersNumbers) {
  struct Case {
    int64_t baud;
    unsigned byteSize, parity, stopBits;
    bool valid;
  } cases[] = {
      {9600, 9, 0, 0, false},    {9600, 4, 0, 0, false},     {9600, 8, 5, 0, false},
      {9600, 8, 0, 3, false},    {9600, 8, 258, 0, false},   {9600, 8, 0, 258, false},
      {9600, 264, 0, 0, false},  {0, 8, 0, 0, false},        {-9600, 8, 0, 0, false},
      {(int64_t{1} << 32) + 9600, 8, 0, 0, false},
      {9600, 5, 4, 2, true},     {115200, 8, 2, 2, true},    {1, 8, 0, 1, true},
  };
  for (const Case& c : cases) {
    const auto settings = LineSettings::From(c.baud, c.byteSize, c.parity, c.stopBits);
    EXPECT_EQ(settings.has_value(), c.valid) << c.baud << " " << c.byteSize << c.parity << c.stopBits;
    if (!settings) continue;
    EXPECT_TRUE(settings->Valid());
    EXPECT_EQ(*settings, (LineSettings{static_cast<uint32_t>(c.baud), static_cast<int>(c.byteSize),
                                       Parity(c.parity), StopBits(c.stopBits)}));
  }
}

// The open results of the serial objects, made in one place: the codes they document,
// and system errors as negative numbers, so that a port that is missing (ENOENT, 2) or
// not permitted (EACCES, 13) is never taken for "line settings not readable" (2) or
// "invalid line parameters" (13). An object that builds its settings without reading
// the port's (the direct link) reports a refusal of them as a system error.
TEST(SerialLineOpen, ResultCodesOfTheSerialObjects) {
  Pty pty;
  test_support::ForbiddenPty forbidden;
  struct Case {
    const char* what;
    std::string port;
    LineSettings settings;
    bool unprivileged;
    int32_t code, linkCode;
  } cases[] = {
      {"opened", pty.path, {}, false, 0, 0},
      {"bad parameters", pty.path, {9600, 9}, false, SERIAL_ERR_LINE_PARAMS, SERIAL_ERR_LINE_PARAMS},
      {"missing port", "/nonexistent/port", {}, false, -ENOENT, -ENOENT},
      {"permission denied", forbidden.Path(), {}, true, -EACCES, -EACCES},
      {"not a tty", "/dev/null", {}, false, -ENOTTY, -ENOTTY},
      {"settings not applied", pty.path, {9600, 8, Parity::None, StopBits::OneAndHalf}, false,
       SERIAL_ERR_SET_STATE, -EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialLine line;
    platform::OpenResult result;
    {
      std::optional<test_support::OrdinaryFileAccess> ordinary;
      if (c.unprivileged) {
        ordinary.emplace();
        if (!ordinary->held()) {
          std::printf("%s: skipped, no ordinary file access to be had\n", c.what);
          continue;
        }
      }
      result = line.Open(c.port, c.settings);
    }
    EXPECT_EQ(result.Code(), c.code);
    EXPECT_EQ(result.Code(/*settingsAsSystemError=*/true), c.linkCode);
  }
  EXPECT_EQ(platform::SystemErrorCode(0), -EIO);
}

TEST(SerialLineOpen, RawModeAndSettingsOnAPty) {
  Pty pty;
  // A previous user left the terminal cooked.
  {
    termios t{};
    tcgetattr(pty.master, &t);
    t.c_lflag |= ICANON | ECHO;
    t.c_oflag |= OPOST | ONLCR;
    t.c_iflag |= ICRNL | IXON;
    tcsetattr(pty.master, TCSANOW, &t);
  }
  struct Case {
    LineSettings settings;
  } cases[] = {{{115200, 8, Parity::Even, StopBits::Two}},
               {{9600, 7, Parity::Odd, StopBits::One}},
               {{250000, 8, Parity::None, StopBits::One}},  // not a standard rate
               {{1200, 5, Parity::Space, StopBits::OneAndHalf}}};
  for (const auto& c : cases) {
    SerialLine line;
    const auto r = line.Open(pty.path, c.settings);
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.status) << " " << r.error;
    const LineSettings kept = line.AppliedSettings();
    EXPECT_EQ(kept.baudRate, c.settings.baudRate);
    // A pty keeps neither data bits nor parity, but keeps the stop bits.
    EXPECT_EQ(kept.dataBits, 8);
    EXPECT_EQ(kept.parity, Parity::None);
    EXPECT_EQ(kept.stopBits == StopBits::One, c.settings.stopBits == StopBits::One);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(line.Path(), pty.path);
  }
}

TEST(SerialLineOpen, ExclusiveUntilClosed) {
  Pty pty;
  SerialLine first, second;
  ASSERT_TRUE(first.Open(pty.path, {}).ok());
  const auto r = second.Open(pty.path, {});
  EXPECT_EQ(r.status, OpenStatus::SystemError);
  EXPECT_EQ(r.error, EBUSY);
  // A second open of the same object is refused as well.
  EXPECT_EQ(first.Open(pty.path, {}).error, EBUSY);
  first.Close();
  EXPECT_FALSE(first.IsOpen());
  EXPECT_TRUE(second.Open(pty.path, {}).ok());
}

TEST(SerialLineIo, RawBytesBothWays) {
  Pty pty;
  SerialLine line;
  ASSERT_TRUE(line.Open(pty.path, {}).ok());
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Every byte value crosses unchanged: no CR/LF mapping, no flow control, no echo.
  ASSERT_TRUE(line.Write(Bytes(all), 2000ms).ok());
  EXPECT_EQ(pty.ReadMaster(all.size()), all);
  pty.WriteMaster(all);
  EXPECT_EQ(ReadAvailable(line, all.size()), all);
  uint8_t buf[8];
  const auto none = line.Read(buf);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.bytes, 0u);
  EXPECT_TRUE(line.Purge(true, true));
  EXPECT_TRUE(line.SetDtr(true));
  EXPECT_TRUE(line.SetDtr(false));
}

TEST(SerialLineIo, PurgeDropsUnreadInput) {
  Pty pty;
  SerialLine line;
  ASSERT_TRUE(line.Open(pty.path, {}).ok());
  pty.WriteMaster("stale");
  ASSERT_EQ(line.WaitReadable(2000ms).status, IoStatus::Ok);
  ASSERT_TRUE(line.Purge(true, false));
  pty.WriteMaster("x");
  EXPECT_EQ(ReadAvailable(line, 1), "x");
}

TEST(SerialLineIo, WriteToAPeerThatDoesNotReadTimesOut) {
  Pty pty;
  SerialLine line;
  ASSERT_TRUE(line.Open(pty.path, {}).ok());
  const std::vector<uint8_t> block(1 << 20, 0x55);
  const auto start = std::chrono::steady_clock::now();
  const auto r = line.Write(block, 200ms);
  EXPECT_EQ(r.status, IoStatus::Timeout);
  EXPECT_LT(r.bytes, block.size());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
}

TEST(SerialLineIo, MasterClosedIsLost) {
  Pty pty;
  SerialLine line;
  ASSERT_TRUE(line.Open(pty.path, {}).ok());
  pty.CloseMaster();
  const auto w = line.WaitReadable(2000ms);
  if (w.status == IoStatus::Ok) {
    uint8_t buf[8];
    EXPECT_EQ(line.Read(buf).status, IoStatus::Lost);
  } else {
    EXPECT_EQ(w.status, IoStatus::Lost);
  }
  EXPECT_EQ(line.Write(Bytes("x"), 500ms).status, IoStatus::Lost);
  line.Close();
}

TEST(SerialLineWait, TimesOutWithoutData) {
  Pty pty;
  SerialLine line;
  ASSERT_TRUE(line.Open(pty.path, {}).ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line.WaitReadable(50ms).status, IoStatus::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  EXPECT_EQ(line.WaitReadable(0ms).status, IoStatus::Timeout);
}

TEST(SerialLineWait, WakeFromAnotherThreadUntilReset) {
  Pty pty;
  SerialLine line;
  ASSERT_TRUE(line.Open(pty.path, {}).ok());
  std::atomic<IoStatus> seen{IoStatus::Ok};
  std::atomic<pid_t> waiting{0};
  std::thread waiter([&] {
    waiting = gettid();
    seen = line.WaitReadable(-1ms).status;
  });
  // Woken while it waits, not only when the wake came first.
  const bool waited = WaitFor([&] { return waiting != 0 && SleepsInPoll(waiting); }, 10000ms);
  line.Wake();
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(seen.load(), IoStatus::Woken);
  // Manual reset: a wake is not lost when it comes before the wait.
  EXPECT_EQ(line.WaitReadable(5000ms).status, IoStatus::Woken);
  line.ResetWake();
  EXPECT_EQ(line.WaitReadable(10ms).status, IoStatus::Timeout);
  // A wake does not end a write.
  line.Wake();
  EXPECT_TRUE(line.Write(Bytes("ab"), 1000ms).ok());
  EXPECT_EQ(pty.ReadMaster(2), "ab");
}

TEST(SerialLineWait, CloseEndsEveryWaiterAndWaitsForThem) {
  Pty pty;
  SerialLine line;
  ASSERT_TRUE(line.Open(pty.path, {}).ok());
  std::atomic<IoStatus> readStatus{IoStatus::Ok}, writeStatus{IoStatus::Ok};
  std::atomic<pid_t> reading{0}, writing{0};
  std::thread reader([&] {
    reading = gettid();
    readStatus = line.WaitReadable(-1ms).status;
  });
  std::thread writer([&] {
    writing = gettid();
    const std::vector<uint8_t> block(1 << 20, 0x55);  // the master never reads
    writeStatus = line.Write(block, 60000ms).status;
  });
  // Closed while both wait on the descriptor, not before they reached it.
  const bool waited = WaitFor(
      [&] { return reading != 0 && writing != 0 && SleepsInPoll(reading) && SleepsInPoll(writing); },
      10000ms);
  EXPECT_TRUE(waited);
  const auto start = std::chrono::steady_clock::now();
  line.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  reader.join();
  writer.join();
  EXPECT_EQ(readStatus.load(), IoStatus::NotOpen);
  EXPECT_EQ(writeStatus.load(), IoStatus::NotOpen);
  // Calls after Close do nothing on any descriptor.
  uint8_t buf[4];
  EXPECT_EQ(line.Read(buf).status, IoStatus::NotOpen);
  EXPECT_EQ(line.WaitReadable(1000ms).status, IoStatus::NotOpen);
  EXPECT_EQ(line.Write(Bytes("x"), 100ms).status, IoStatus::NotOpen);
  EXPECT_FALSE(line.Purge(true, true));
}

// Close racing with calls on other threads: no call may reach a descriptor
// number that was closed and handed out again (TSan/ASan watch this run).
TEST(SerialLineWait, CloseRacingWithCallsNeverTouchesAReusedDescriptor) {
  Pty pty;
  for (int round = 0; round < 50; ++round) {
    SerialLine line;
    ASSERT_TRUE(line.Open(pty.path, {}).ok());
    std::atomic<bool> stop{false};
    test_support::JoiningThread user(
        [&] {
          uint8_t buf[16];
          while (!stop) {
            line.WaitReadable(1ms);
            line.Read(buf);
            line.Write(Bytes("z"), 1ms, false);
          }
        },
        [&] { stop = true; });
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    line.Close();
    // Take the freed number at once: a stale write would land in this socket pair.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    std::this_thread::sleep_for(2ms);
    stop = true;
    user.join();
    char got[8];
    EXPECT_EQ(read(pair[1], got, sizeof got), -1) << "a write reached a reused descriptor";
    EXPECT_EQ(read(pair[0], got, sizeof got), -1) << "a write reached a reused descriptor";
    close(pair[0]);
    close(pair[1]);
    char drain[4096];
    while (read(pty.master, drain, sizeof drain) > 0) {
    }
  }
}
