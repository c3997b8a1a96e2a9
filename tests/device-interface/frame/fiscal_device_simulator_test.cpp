// The simulated fiscal device, driven by a raw client over both of its
// transports: what it puts on the line for each scripted response.
// labels: concurrency
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "DeviceFrame.h"
#include "FiscalDeviceSimulator.h"

using namespace std::chrono_literals;
using peers::FiscalDeviceSimulator;
using peers::SimFrame;
using peers::SimReply;
using peers::SimResponse;

namespace {

// Each test scripts the simulator, sends request frames from a plain descriptor client and
// compares the bytes that come back, with a timeout on each read. The SimulatorOver fixture runs
// its tests once per transport, starting the simulator first because the client needs its port
// name or TCP port. A response has to be scripted before the request it is meant for; with no
// script left, the simulator echoes the request's data. Two further tests cover what only one
// transport can show: a TCP reset, and a pseudo-terminal that goes away and returns.
enum class Transport { Pty, Tcp };

// A client that knows nothing of the simulator: plain bytes over a descriptor.
class RawClient {
 public:
  ~RawClient() { Close(); }

  // Locked as the library locks its serial line, so that a library elsewhere that
  // keeps reopening a lost port cannot share this one.
  bool OpenPort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // LOCK_NB makes a port that someone else has locked fail at once instead of blocking the test.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
    // Raw mode is essential: in the default line mode the terminal would hold input until a
    // newline and treat frame bytes such as 0x03 and 0x04 as interrupt and end-of-file.
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
  }

  bool Connect(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  void Close() {
    // Resetting the descriptor to -1 lets a test close explicitly and the destructor run
    // afterwards without closing a reused number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Send(const std::string& bytes) {
    // send() works on sockets only and fails with ENOTSOCK on a pseudo-terminal, where the write()
    // after it does the job.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()) ||
           ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }

  bool SendRequest(uint8_t seq, uint16_t cmd, std::string_view data) {
    DeviceFrame::RequestFrame frame;
    return DeviceFrame::BuildRequest(seq, cmd, data, frame) &&
           Send(std::string(frame.bytes.begin(), frame.bytes.begin() + frame.length));
  }

  // Reads until `count` bytes arrived or `timeout` passed; records how many
  // separate reads it took and whether the line ended.
  std::string Read(size_t count, std::chrono::milliseconds timeout) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    reads = 0;
    ended = false;
    lastError = 0;
    while (got.size() < count) {
      // Rounding up keeps a remainder below one millisecond from becoming 0, which would end the
      // read before its deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[512];
      // Never takes more than was asked for, so surplus bytes stay queued and a following Read can
      // prove whether any exist.
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
      // The port is opened non-blocking, so a wake-up without data is retried under the same
      // deadline.
      if (n < 0 && errno == EAGAIN) continue;
      // Both an end of stream and an error end the line; lastError tells them apart, staying 0 for
      // an orderly end. A timeout leaves ended false.
      if (n <= 0) {
        ended = true;
        lastError = n < 0 ? errno : 0;
        break;
      }
      ++reads;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  int reads = 0;
  bool ended = false;
  int lastError = 0;

 private:
  int fd_ = -1;
};

class SimulatorOver : public testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    if (GetParam() == Transport::Pty) {
      ASSERT_TRUE(sim.StartPty());
      ASSERT_TRUE(client.OpenPort(sim.PortName()));
    } else {
      ASSERT_TRUE(sim.StartTcp());
      ASSERT_TRUE(client.Connect(sim.TcpPort()));
    }
  }

  static std::string Reply(uint8_t seq, uint8_t cmd, std::string_view text,
                           peers::SimStatus status = peers::kSimDefaultStatus) {
    return SimFrame::Reply(seq, cmd, text, status);
  }

  FiscalDeviceSimulator sim;
  RawClient client;
};

TEST_P(SimulatorOver, EchoesByDefaultAndRecordsTheRequest) {
  ASSERT_TRUE(client.SendRequest(0x21, 300, "1,2,3"));
  // A reply is 17 bytes plus its text, so "1,2,3" gives 22. Command 300 is 0x12C, of which only
  // the low byte 0x2C travels.
  const std::string got = client.Read(22, 2s);
  DeviceFrame::ParsedReply reply;
  ASSERT_EQ(DeviceFrame::CheckReply(reinterpret_cast<const uint8_t*>(got.data()), got.size(), reply),
            DeviceFrame::ReplyCheck::Ok);
  EXPECT_EQ(reply.seq, 0x21);
  EXPECT_EQ(reply.command, 0x2C);
  EXPECT_EQ(std::string(reply.text.begin(), reply.text.end()), "1,2,3");
  EXPECT_EQ(reply.status, peers::kSimDefaultStatus);

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].valid);
  EXPECT_EQ(requests[0].seq, 0x21);
  EXPECT_EQ(requests[0].cmd, 0x2C);
  EXPECT_EQ(requests[0].data, "1,2,3");
  // The client's frame came from DeviceFrame, so this also checks that both encoders produce
  // identical bytes.
  EXPECT_EQ(requests[0].frame, SimFrame::Request(0x21, 0x2C, "1,2,3"));
}

TEST_P(SimulatorOver, PlaysScriptedResponsesInOrder) {
  // Fields left unset in a SimReply follow the request: this one changes SEQ alone and still
  // echoes command 0x2C and text "x".
  SimReply wrongSeq;
  wrongSeq.seq = 0x40;
  SimReply wrongCmd;
  wrongCmd.cmd = 0x99;
  SimReply badDigits;
  badDigits.text = "0";
  const peers::SimStatus busy{0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
  std::string bad = Reply(0x22, 0x2C, "0");
  // The last byte is the end mark, so size - 2 is the last check digit; the simulator must damage
  // exactly this bit for the case to match.
  bad[bad.size() - 2] ^= 0x01;
  badDigits.badCheckDigits = true;

  struct Case {
    const char* name;
    SimResponse response;
    std::string expected;   // for the request (0x22, 44, "x")
  };
  const Case cases[] = {
      {"answer and status", SimResponse().Answer("0,12", busy), Reply(0x22, 0x2C, "0,12", busy)},
      {"NAK", SimResponse().Nak(), "\x15"},
      {"SYN then the reply", SimResponse().Syn().Wait(20ms).Answer("0"), "\x16" + Reply(0x22, 0x2C, "0")},
      {"wrong SEQ", SimResponse().Reply(wrongSeq), Reply(0x40, 0x2C, "x")},
      {"wrong CMD", SimResponse().Reply(wrongCmd), Reply(0x22, 0x99, "x")},
      {"bad check digits", SimResponse().Reply(badDigits), bad},
      {"duplicate reply", SimResponse().Answer("0").Answer("0"), Reply(0x22, 0x2C, "0") + Reply(0x22, 0x2C, "0")},
      {"bytes between frames", SimResponse().Bytes("AB\x04").Answer("0").Bytes("\x05Z"),
       "AB\x04" + Reply(0x22, 0x2C, "0") + "\x05Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Script(c.response);
    ASSERT_TRUE(client.SendRequest(0x22, 44, "x"));
    EXPECT_EQ(client.Read(c.expected.size(), 2s), c.expected);
    // Catches surplus output here, before it could be mistaken for the start of the next case's
    // reply.
    EXPECT_EQ(client.Read(1, 50ms), "") << "nothing more";
  }
  // The script is used up: the default answers again.
  ASSERT_TRUE(client.SendRequest(0x23, 44, "y"));
  EXPECT_EQ(client.Read(18, 2s), Reply(0x23, 0x2C, "y"));
}

TEST_P(SimulatorOver, SilenceSendsNothingAndTheNextRequestIsServed) {
  // Silence uses up one script entry, so the second request gets the default echo: 17 bytes with
  // empty text.
  sim.Script(SimResponse::Silence());
  ASSERT_TRUE(client.SendRequest(0x20, 1, ""));
  EXPECT_EQ(client.Read(1, 300ms), "");
  ASSERT_TRUE(client.SendRequest(0x21, 1, ""));
  EXPECT_EQ(client.Read(17, 2s), Reply(0x21, 0x01, ""));
  EXPECT_EQ(sim.RequestCount(), 2u);
}

TEST_P(SimulatorOver, SplitReplyArrivesInPieces) {
  SimReply split;
  split.text = "0123456789";
  split.pieceSize = 5;
  split.pieceGap = 30ms;
  sim.Script(SimResponse().Reply(split));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.SendRequest(0x24, 44, "x"));
  EXPECT_EQ(client.Read(27, 2s), Reply(0x24, 0x2C, "0123456789"));
  // 27 bytes in pieces of 5 make six pieces, the last of 2 bytes. Neighbouring pieces may merge
  // into one read on a slow machine, so only a lower bound is checked.
  EXPECT_GE(client.reads, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);   // five gaps of 30 ms
}

TEST_P(SimulatorOver, InvalidRequestIsRecordedAndNakedWithoutUsingTheScript) {
  // Queued before the broken request, so that its later arrival for the valid one proves the NAK
  // did not consume it.
  sim.Script(SimResponse().Answer("scripted"));
  std::string broken = SimFrame::Request(0x25, 44, "1");
  broken[broken.size() - 2] ^= 0x01;
  ASSERT_TRUE(client.Send(broken));
  EXPECT_EQ(client.Read(1, 2s), "\x15");
  ASSERT_TRUE(client.SendRequest(0x25, 44, "1"));
  EXPECT_EQ(client.Read(25, 2s), Reply(0x25, 0x2C, "scripted"));
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].valid);
  EXPECT_EQ(requests[0].frame, broken);
  EXPECT_TRUE(requests[1].valid);
}

TEST_P(SimulatorOver, CloseEndsTheLink) {
  // A pseudo-terminal discards unread input when it hangs up: give the reply time to be read.
  sim.Script(SimResponse().Answer("0").Wait(100ms).Close());
  ASSERT_TRUE(client.SendRequest(0x26, 44, "x"));
  // Asks for far more than the 18 bytes of the reply, so that Read goes on until the link ends;
  // ended then rules out a mere timeout.
  EXPECT_EQ(client.Read(100, 2s), Reply(0x26, 0x2C, "0"));
  EXPECT_TRUE(client.ended);
}

TEST_P(SimulatorOver, StopDoesNotWaitForScheduledOutput) {
  sim.Script(SimResponse().Wait(10s).Answer("late"));
  ASSERT_TRUE(client.SendRequest(0x27, 44, "x"));
  // Without this, Stop could come before the request was received, with no delayed output pending
  // and nothing proved.
  ASSERT_TRUE(sim.WaitForRequests(1, 2s));
  const auto start = std::chrono::steady_clock::now();
  sim.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

INSTANTIATE_TEST_SUITE_P(Simulator, SimulatorOver, testing::Values(Transport::Pty, Transport::Tcp),
                         [](const testing::TestParamInfo<Transport>& p) {
                           return p.param == Transport::Pty ? std::string("Pty") : std::string("Tcp");
                         });

TEST(SimulatorTcp, ResetCloseShowsAsConnectionReset) {
  FiscalDeviceSimulator sim;
  ASSERT_TRUE(sim.StartTcp());
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.TcpPort()));
  // The true argument asks for an abortive close, which the client sees as ECONNRESET; an orderly
  // one would leave lastError at 0.
  sim.Script(SimResponse().Close(true));
  ASSERT_TRUE(client.SendRequest(0x20, 44, "x"));
  EXPECT_EQ(client.Read(1, 2s), "");
  EXPECT_TRUE(client.ended);
  EXPECT_EQ(client.lastError, ECONNRESET);

  // The device still listens: a new connection is served.
  RawClient again;
  ASSERT_TRUE(again.Connect(sim.TcpPort()));
  ASSERT_TRUE(again.SendRequest(0x21, 44, "y"));
  EXPECT_EQ(again.Read(18, 2s), SimFrame::Reply(0x21, 0x2C, "y", peers::kSimDefaultStatus));
  // Counts both the connection that was reset and the one made after it.
  EXPECT_EQ(sim.TcpConnections(), 2u);
}

TEST(SimulatorPty, DroppedPortIsLostAndARenewedOneAnswersUnderTheSameName) {
  FiscalDeviceSimulator sim;
  ASSERT_TRUE(sim.StartPty());
  const std::string name = sim.PortName();
  RawClient client;
  ASSERT_TRUE(client.OpenPort(name));

  sim.DropPty();
  EXPECT_EQ(client.Read(1, 2s), "");
  EXPECT_TRUE(client.ended);   // the line hung up
  // The old descriptor stays hung up even after the port is renewed, so the client has to open the
  // name again.
  client.Close();

  ASSERT_TRUE(sim.RenewPty());
  EXPECT_EQ(sim.PortName(), name);
  RawClient reopened;
  ASSERT_TRUE(reopened.OpenPort(name));
  ASSERT_TRUE(reopened.SendRequest(0x30, 44, "z"));
  EXPECT_EQ(reopened.Read(18, 2s), SimFrame::Reply(0x30, 0x2C, "z", peers::kSimDefaultStatus));

  sim.Stop();
  EXPECT_NE(::access(name.c_str(), F_OK), 0) << "the name is removed on Stop";
}

}  // namespace
