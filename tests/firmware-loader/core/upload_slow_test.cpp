// Runs that wait out the bootloader's real time-outs.
// labels: slow

#include <gtest/gtest.h>

#include <chrono>

#include "BootPort.h"
#include "BootloaderClient.h"
#include "BootloaderSimulator.h"
#include "LoaderTestSupport.h"
#include "UploadWorker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs one upload on the calling thread and measures it. Upload writes a random image, points the
// parameters at the simulator's port, begins the handshake and then calls the worker procedure
// directly, so sink and handshake can be read without locking once it returns.
struct SlowRun {
  loader_test::TempDir dir;
  loader_test::RecordingSink sink;
  UploadHandshake handshake;
  Clock::duration took{};

  void Upload(peers::BootloaderSimulator& sim, size_t imageSize) {
    loader_test::WriteFile(dir / "fw.bin", loader_test::RandomImage(imageSize));
    UploadParams params;
    params.imagePath = dir / "fw.bin";
    params.portName = sim.SlavePath();
    handshake.Begin();
    const auto start = Clock::now();
    UploadThreadProc(params, handshake, sink);
    took = Clock::now() - start;
  }
};

TEST(UploadSlow, SilentPortCannotEnterLoaderMode) {
  peers::BootloaderOptions options;
  options.silent = true;
  peers::BootloaderSimulator sim(options);
  SlowRun run;
  run.Upload(sim, 100);
  EXPECT_EQ(run.sink.Texts(), std::vector<std::string>{"Can't enter in loader mode !!!"});
  // Thirty attempts, each a 100 ms pause and a 200 ms wait for the answer.
  EXPECT_GE(run.took, 9s);
  EXPECT_LT(run.took, 12s);
  // At least one byte for each of the thirty attempts.
  EXPECT_GE(sim.BytesReceived(), 30u);
  EXPECT_TRUE(run.handshake.uploadDone);
  EXPECT_FALSE(run.handshake.uploadRunning);
}

// A mass erase longer than sixteen thousand 1 ms polls still succeeds.
TEST(UploadSlow, LongMassEraseIsWaitedFor) {
  peers::BootloaderOptions options;
  // Sixteen thousand polls of 1 ms make 16 s, so 18 s lies beyond that count.
  options.eraseTime = 18s;
  peers::BootloaderSimulator sim(options);
  SlowRun run;
  run.Upload(sim, 1000);
  EXPECT_EQ(run.sink.Last(), "Ready");
  EXPECT_GE(run.took, 18s);
}

TEST(UploadSlow, ShortReadReplyFails) {
  peers::BootloaderSimulator sim;
  sim.Program(0, std::vector<uint8_t>(10, 0x33));
  sim.ShortenReads(1);
  CBootPort port;
  BootloaderClient client(port);
  ASSERT_EQ(port.Open(sim.SlavePath(), 115200, 8, 2, 2), 0);
  ASSERT_TRUE(client.Connect());
  uint8_t out[10] = {};
  const auto start = Clock::now();
  EXPECT_FALSE(client.CmdReadMemory(0, out, 10));
  // The client waits out its time-out for the bytes that do not come, instead of returning early
  // with part of the data.
  EXPECT_GE(Clock::now() - start, 15s);
  EXPECT_EQ(out[0], 0);  // nothing of a short reply is used
  sim.ShortenReads(0);
  uint8_t stray;
  // Bytes left from the short reply are emptied out first; otherwise the next command could take
  // one of them for its answer.
  while (client.DrainByte(stray)) {
  }
  EXPECT_TRUE(client.CmdReadMemory(0, out, 10));
  EXPECT_EQ(out[9], 0x33);
  port.Close();
}

}  // namespace
