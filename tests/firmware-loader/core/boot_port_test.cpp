// The boot port and the bootloader client over it against the simulated
// bootloader: the bytes each command puts on the line, the replies it
// accepts, the ring.
// labels: concurrency

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "BootPort.h"
#include "BootloaderClient.h"
#include "BootloaderSimulator.h"
#include "../../support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

class BootPortTest : public testing::Test {
 protected:
  void Start(peers::BootloaderOptions options = {}) {
    sim_ = std::make_unique<peers::BootloaderSimulator>(options);
    ASSERT_EQ(port_.Open(sim_->SlavePath(), 115200, 8, 2, 2), 0);
  }
  void StartConnected(peers::BootloaderOptions options = {}) {
    Start(options);
    ASSERT_TRUE(client_.Connect());
    sim_->ClearReceived();
  }
  // Waits (bounded) until the ring holds `count` bytes.
  bool RingHolds(int count) {
    return port_.WaitForCount(count, Clock::now() + 2s) && port_.GetInCount() == count;
  }
  void TearDown() override { port_.Close(); }

  std::unique_ptr<peers::BootloaderSimulator> sim_;
  std::vector<size_t> overflows_;  // as the port reported them, on the test's thread
  CBootPort port_{[this](size_t dropped) { overflows_.push_back(dropped); }};
  BootloaderClient client_{port_};
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

const Bytes kConnectBytes = {0x7F, 0x00, 0xFF, 0x01, 0xFE, 0x02, 0xFD};

struct FrameCase {
  const char* name;
  uint8_t eraseCommand;
  bool readoutProtected;
  std::function<int(BootloaderClient&)> command;
  int result;
  Bytes line;  // what the bootloader received, in order
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class CommandFrames : public BootPortTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(CommandFrames, PutExactBytesOnTheLine) {
  const FrameCase& c = GetParam();
  peers::BootloaderOptions options;
  options.eraseCommand = c.eraseCommand;
  options.readoutProtected = c.readoutProtected;
  StartConnected(options);
  EXPECT_EQ(c.command(client_), c.result);
  EXPECT_EQ(sim_->ReceivedBytes(), c.line);
}

const Bytes kData256 = Counting(256);  // XOR of 0..255 is 0: checksum = count byte 0xFF

INSTANTIATE_TEST_SUITE_P(
    Bootloader, CommandFrames,
    testing::Values(
        FrameCase{"Connect", 0x44, false, [](BootloaderClient& p) { return int(p.Connect()); }, 1,
                  Concat({{0x7F}, {0x00, 0xFF}, {0x01, 0xFE}, {0x02, 0xFD}})},
        FrameCase{"WriteOneByteAtZero", 0x44, false,
                  [](BootloaderClient& p) { const uint8_t b = 0xAB; return int(p.CmdWriteMemory(0, &b, 1)); }, 1,
                  {0x31, 0xCE, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0xAB, 0xAB}},
        FrameCase{"Write256AtOffset256", 0x44, false,
                  [](BootloaderClient& p) { return int(p.CmdWriteMemory(256, kData256.data(), 256)); }, 1,
                  Concat({{0x31, 0xCE, 0x08, 0x00, 0x01, 0x00, 0x09, 0xFF}, kData256, {0xFF}})},
        FrameCase{"Read250AtZero", 0x44, false,
                  [](BootloaderClient& p) { uint8_t b[250]; return int(p.CmdReadMemory(0, b, 250)); }, 1,
                  {0x11, 0xEE, 0x08, 0x00, 0x00, 0x00, 0x08, 0xF9, 0x06}},
        FrameCase{"ReadAddressChecksum", 0x44, false,
                  [](BootloaderClient& p) { uint8_t b[1]; return int(p.CmdReadMemory(0x12345, b, 1)); }, 1,
                  {0x11, 0xEE, 0x08, 0x01, 0x23, 0x45, 0x6F, 0x00, 0xFF}},
        FrameCase{"ExtendedMassErase", 0x44, false, [](BootloaderClient& p) { return int(p.CmdEraseAll()); }, 1,
                  {0x44, 0xBB, 0xFF, 0xFF, 0x00}},
        FrameCase{"MassErase", 0x43, false, [](BootloaderClient& p) { return int(p.CmdEraseAll()); }, 1,
                  {0x43, 0xBC, 0xFF, 0x00}},
        FrameCase{"EraseRefusedUnderReadoutProtection", 0x44, true,
                  [](BootloaderClient& p) { return int(p.CmdEraseAll()); }, -1, {0x44, 0xBB}},
        FrameCase{"NoEraseCommandListed", 0, false, [](BootloaderClient& p) { return int(p.CmdEraseAll()); }, 0, {}},
        FrameCase{"Unprotect", 0x44, true, [](BootloaderClient& p) { return int(p.CmdUnprotect()); }, 1,
                  Concat({{0x92, 0x6D}, kConnectBytes, {0x73, 0x8C}, kConnectBytes})}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BootPortTest, ConnectLearnsProductIdAndEraseCommand) {
  struct Case {
    uint16_t id;
    uint8_t erase;
  };
  for (Case c : {Case{0x413, 0x44}, Case{0x411, 0x43}, Case{0x414, 0}}) {
    peers::BootloaderOptions options;
    options.productId = c.id;
    options.eraseCommand = c.erase;
    port_.Close();
    Start(options);
    ASSERT_TRUE(client_.Connect());
    EXPECT_EQ(client_.Info().productId, c.id);
    EXPECT_EQ(client_.Info().eraseCommand, c.erase);
  }
}

TEST_F(BootPortTest, SecondConnectFindsBootloaderSynchronisedAlready) {
  Start();
  ASSERT_TRUE(client_.Connect());
  port_.Close();
  ASSERT_EQ(port_.Open(sim_->SlavePath(), 115200, 8, 2, 2), 0);
  sim_->ClearReceived();
  const auto start = Clock::now();
  EXPECT_TRUE(client_.Connect());  // the sync byte is answered with NACK now
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(sim_->ReceivedBytes(), kConnectBytes);
}

TEST_F(BootPortTest, AckWaitDropsNoiseBeforeTheAck) {
  StartConnected();
  sim_->Inject({0x00, 0x42});
  ASSERT_TRUE(RingHolds(2));
  const uint8_t b = 0x5A;
  EXPECT_TRUE(client_.CmdWriteMemory(0, &b, 1));
  EXPECT_EQ(sim_->Flash(0, 1), Bytes{0x5A});
}

TEST_F(BootPortTest, NackToReadCountFailsAtOnce) {
  StartConnected();
  sim_->Program(0, {1, 2, 3});
  sim_->NackReadCounts(true);
  uint8_t out[3] = {9, 9, 9};
  const auto start = Clock::now();
  EXPECT_FALSE(client_.CmdReadMemory(0, out, 3));
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_EQ(out[0], 9);
  sim_->NackReadCounts(false);
  EXPECT_TRUE(client_.CmdReadMemory(0, out, 3));
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
}

TEST_F(BootPortTest, SlowFlashRestsBetweenThe128thAnd129thDataByte) {
  StartConnected();
  client_.SetSlowFlash(true);
  ASSERT_TRUE(client_.CmdWriteMemory(0, kData256.data(), 256));
  const auto line = sim_->Received();
  ASSERT_EQ(line.size(), 2u + 5 + 1 + 256 + 1);
  const size_t byte128 = 2 + 5 + 1 + 127;  // index of data byte 127 in the log
  EXPECT_GE(line[byte128 + 1].time - line[byte128].time, 390ms);
  // Nowhere else: a rest of 400 ms before or after would show in these spans, which
  // take a few ms each (the rest of the bound is for a busy machine).
  EXPECT_LT(line[byte128].time - line[0].time, 390ms);
  EXPECT_LT(line.back().time - line[byte128 + 1].time, 390ms);
}

// The bootloader answers at once here; the frames still keep 10 ms apart.
TEST_F(BootPortTest, WriteFramesRestTenMillisecondsBeforeEach) {
  StartConnected();
  const uint8_t b[4] = {1, 2, 3, 4};
  ASSERT_TRUE(client_.CmdWriteMemory(0, b, 4));
  ASSERT_TRUE(client_.CmdWriteMemory(4, b, 4));
  const auto line = sim_->Received();
  const size_t frame = 2 + 5 + 1 + 4 + 1;
  ASSERT_EQ(line.size(), 2 * frame);
  EXPECT_EQ(line[frame].value, 0x31);
  EXPECT_GE(line[frame].time - line[frame - 1].time, 10ms);
}

TEST_F(BootPortTest, WriteOfWrongLengthSendsNothing) {
  StartConnected();
  EXPECT_FALSE(client_.CmdWriteMemory(0, kData256.data(), 0));
  Bytes big(257, 1);
  EXPECT_FALSE(client_.CmdWriteMemory(0, big.data(), big.size()));
  EXPECT_TRUE(sim_->ReceivedBytes().empty());
}

// A client that does not read: the ring keeps the first 1023 bytes, in order, and
// counts the rest as dropped, reported once at the next read; after it there is room again.
TEST_F(BootPortTest, AFullRingKeepsTheOldestBytesAndCountsTheDropped) {
  peers::BootloaderOptions options;
  options.silent = true;
  Start(options);
  Bytes burst(1100);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 7);
  sim_->Inject(burst);
  ASSERT_TRUE(test_support::WaitFor([&] { return port_.DroppedBytes() == 77; }));
  EXPECT_EQ(port_.GetInCount(), 1023);
  Bytes out(1100, 0);
  EXPECT_TRUE(overflows_.empty());
  EXPECT_EQ(port_.Read(out.data(), 1100), 1023);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1023, burst.begin()));
  EXPECT_EQ(port_.Read(out.data(), 10), 0);
  sim_->Inject({1, 2, 3});
  ASSERT_TRUE(RingHolds(3));
  port_.Close();
  EXPECT_EQ(port_.DroppedBytes(), 77u);
  EXPECT_EQ(overflows_, std::vector<size_t>{77});
}

// The reader moves every received byte into the ring, in order, however
// often the ring wraps.
TEST_F(BootPortTest, ReaderFillsTheRingInOrder) {
  peers::BootloaderOptions options;
  options.silent = true;
  Start(options);
  Bytes out(1100, 0);
  for (int round = 0; round < 3; ++round) {
    Bytes burst(1023);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 7 + round);
    sim_->Inject(burst);
    ASSERT_TRUE(RingHolds(1023));
    EXPECT_EQ(port_.Read(out.data(), 1100), 1023);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1023, burst.begin()));
  }
  sim_->Inject({1, 2, 3});
  ASSERT_TRUE(RingHolds(3));
  EXPECT_EQ(port_.Read(out.data(), 2), 2);
  EXPECT_EQ(port_.GetInCount(), 1);
}

TEST_F(BootPortTest, OpenChecksLineParametersFirst) {
  peers::BootloaderOptions options;
  options.silent = true;
  sim_ = std::make_unique<peers::BootloaderSimulator>(options);
  struct Params {
    uint16_t byteSize, parity, stopBits;
    int result;
  };
  // 1.5 stop bits exist only with 5 data bits: the line refuses them.
  for (Params p : {Params{9, 2, 2, SERIAL_ERR_LINE_PARAMS}, Params{4, 2, 2, SERIAL_ERR_LINE_PARAMS},
                   Params{8, 5, 2, SERIAL_ERR_LINE_PARAMS}, Params{8, 2, 3, SERIAL_ERR_LINE_PARAMS},
                   Params{8, 2, 1, SERIAL_ERR_SET_STATE}, Params{5, 4, 2, 0}, Params{8, 2, 2, 0}}) {
    EXPECT_EQ(port_.Open(sim_->SlavePath(), 115200, p.byteSize, p.parity, p.stopBits), p.result)
        << p.byteSize << " " << p.parity << " " << p.stopBits;
    EXPECT_EQ(port_.IsOpen(), p.result == 0);
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_FALSE(port_.ReaderRunning());
  }
}

// As a negative number, which none of the codes 2, 3 and 13 can be taken for.
TEST_F(BootPortTest, OpenOfMissingOrForbiddenPortFailsWithTheSystemError) {
  EXPECT_EQ(port_.Open("/dev/no-such-port-here", 115200, 8, 2, 2), -ENOENT);
  EXPECT_EQ(port_.Open("", 115200, 8, 2, 2), -ENOENT);
  EXPECT_FALSE(port_.IsOpen());
  port_.Close();  // never opened: nothing to do
  test_support::ForbiddenPty forbidden;
  test_support::OrdinaryFileAccess ordinary;
  if (!ordinary.held()) GTEST_SKIP() << "no ordinary file access to be had";
  EXPECT_EQ(port_.Open(forbidden.Path(), 115200, 8, 2, 2), -EACCES);
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(BootPortTest, CloseEndsAWaitingReaderPromptly) {
  peers::BootloaderOptions options;
  options.silent = true;
  Start(options);
  EXPECT_TRUE(port_.ReaderRunning());
  const auto start = Clock::now();
  port_.Close();
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_FALSE(port_.ReaderRunning());
  EXPECT_FALSE(port_.IsOpen());
  uint8_t b = 1;
  port_.Send(&b, 1);  // closed: nothing happens
}

// The bootloader learned its erase command, then lost its synchronisation
// (a device reset): it answers nothing but a sync byte.
TEST_F(BootPortTest, SilentLineFailsEveryCommandWithinItsTimeOut) {
  StartConnected();
  ASSERT_EQ(client_.Info().eraseCommand, 0x44);
  sim_->Reset();
  auto start = Clock::now();
  EXPECT_EQ(client_.CmdEraseAll(), 0);
  EXPECT_LT(Clock::now() - start, 1s);
  start = Clock::now();
  uint8_t b = 0;
  EXPECT_FALSE(client_.CmdWriteMemory(0, &b, 1));
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
