// The upload worker end to end on the simulated bootloader: what lands in
// the flash, the status texts the technician sees, and how a run ends.
// labels: concurrency

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/SerialLine.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "BootloaderSimulator.h"
#include "LoaderTestSupport.h"
#include "UploadWorker.h"

namespace {

using namespace std::chrono_literals;
using loader_test::RecordingSink;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Carries one upload from an image file to the simulated flash. A test calls Simulate first,
// stores its image with Image, builds the parameters with Params and runs Upload, which drives the
// worker on the test's own thread. Sink, handshake and simulator are shared by these steps and
// keep their state after the run, so the tests judge it by the status texts, the flags and the
// flash content.
class UploadTest : public testing::Test {
 protected:
  void Simulate(peers::BootloaderOptions options = {}) {
    sim_ = std::make_unique<peers::BootloaderSimulator>(options);
  }
  UploadParams Params(const std::string& image) {
    UploadParams p;
    p.imagePath = image;
    // The port name is taken here, so Simulate has to come before Params; Upload also needs the
    // simulator to reopen the line.
    p.portName = sim_ ? sim_->SlavePath() : std::string();
    return p;
  }
  std::string Image(const Bytes& bytes, const std::string& name = "fw.bin") {
    loader_test::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  // One run on this thread, as the progress dialog starts it.
  void Upload(const UploadParams& params) {
    handshake_.Begin();
    UploadThreadProc(params, handshake_, sink_);
    EXPECT_TRUE(handshake_.uploadDone);
    // The port is closed at every end: the line opens again at once.
    platform::SerialLine line;
    EXPECT_TRUE(line.Open(sim_->SlavePath(), {}).ok());
  }

  loader_test::TempDir dir_;
  std::unique_ptr<peers::BootloaderSimulator> sim_;
  UploadHandshake handshake_;
  RecordingSink sink_;
};

// Builds a run of numbered texts: from 0, step 250, count 131 gives the addresses 0, 250 and so on
// up to 32500.
Texts Prefixed(const std::string& prefix, uint32_t from, uint32_t step, uint32_t count) {
  Texts t;
  for (uint32_t i = 0; i < count; ++i) t.push_back(prefix + std::to_string(from + i * step));
  return t;
}

Texts Join(std::initializer_list<Texts> parts) {
  Texts all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct SizeCase {
  size_t size;
  Texts texts;
};

// GoogleTest finds this by its name and prints the size instead of the raw parameter.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class UploadSizes : public UploadTest, public testing::WithParamInterface<SizeCase> {};

// A strict bootloader refuses writes that are not whole words: the tail is padded.
TEST_P(UploadSizes, WritesAndVerifiesTheImage) {
  peers::BootloaderOptions options;
  options.strictWrites = true;
  Simulate(options);
  sim_->Program(0, Bytes(4096, 0x00));  // the old firmware
  const Bytes image = loader_test::RandomImage(GetParam().size);
  Upload(Params(Image(image)));
  EXPECT_EQ(sink_.Texts(), GetParam().texts);
  EXPECT_TRUE(handshake_.uploadRunning);  // after "Ready" the dialog clears it
  EXPECT_EQ(sim_->Flash(0, static_cast<uint32_t>(image.size())), image);
  // Rounds up to whole words: 257 becomes 260, 1 becomes 4, and 256 stays as it is.
  const size_t paddedEnd = (image.size() + 3) & ~size_t{3};
  // Both the padding bytes and the erased old firmware must read 0xFF here; zeros would mean a
  // wrong filler or an incomplete erase.
  EXPECT_EQ(sim_->Flash(static_cast<uint32_t>(image.size()), 4096), Bytes(4096, 0xFF));
  size_t written = 0;
  for (size_t length : sim_->WriteLengths()) written += length;
  EXPECT_EQ(written, paddedEnd);
}

// Write texts step by 256: 300000 bytes take 1172 frames, the last at 299776 with 224 bytes.
// Verify texts step by 250 and appear for full steps only: 131 of them cover 32750 of the 32768
// bytes, and the 18 left get no text, just like the last 6 of a 256-byte image.
INSTANTIATE_TEST_SUITE_P(
    Images, UploadSizes,
    testing::Values(SizeCase{1, {"Erase chip!", "Write at address 0", "Ready"}},
                    SizeCase{256, {"Erase chip!", "Write at address 0", "Verify at address 0", "Ready"}},
                    SizeCase{257, {"Erase chip!", "Write at address 0", "Write at address 256", "Verify at address 0", "Ready"}},
                    // Not a slow part: only the first 32768 bytes are read back.
                    SizeCase{300000, Join({{"Erase chip!"},
                                           Prefixed("Write at address ", 0, 256, 1172),
                                           Prefixed("Verify at address ", 0, 250, 131),
                                           {"Ready"}})}));

TEST_F(UploadTest, BlankImageSendsNoWriteFrame) {
  Simulate();
  // Erased flash already reads 0xFF, so frames holding nothing else are passed over, yet the
  // progress texts and the read-back still take place.
  Upload(Params(Image(Bytes(600, 0xFF))));
  EXPECT_EQ(sink_.Texts(), (Texts{"Erase chip!", "Write at address 0", "Write at address 256",
                                  "Verify at address 0", "Verify at address 250", "Ready"}));
  EXPECT_TRUE(sim_->WriteLengths().empty());
}

// Products 0x411, 0x413, 0x419 rest in each long frame and verify what was written.
TEST_F(UploadTest, SlowProductVerifiesUpToTheLastWrittenFrame) {
  peers::BootloaderOptions options;
  options.productId = 0x411;
  options.eraseCommand = 0x43;
  Simulate(options);
  Bytes image = loader_test::RandomImage(256);
  // The frames at 256 and 512 hold only 0xFF, so the last frame written ends at 256 and a single
  // verify text is expected, although the image has 556 bytes.
  image.resize(256 + 300, 0xFF);  // trailing frames of 0xFF are not written
  const auto start = Clock::now();
  Upload(Params(Image(image)));
  EXPECT_GE(Clock::now() - start, 400ms);
  // Slow flash: the write frame rests between its 128th and 129th data byte.
  const auto line = sim_->Received();
  // Finds the write command in the received bytes by its code 0x31 followed by the complement
  // 0xCE.
  size_t write = 0;
  while (write + 1 < line.size() && !(line[write].value == 0x31 && line[write + 1].value == 0xCE)) ++write;
  // Skips 2 command bytes, 4 address bytes with their checksum and the length byte; 127 further on
  // lies the 128th data byte, at write + 135.
  const size_t byte128 = write + 2 + 5 + 1 + 127;
  ASSERT_LT(byte128 + 1, line.size());
  // Measured between two neighbouring bytes, so a pause elsewhere in the run cannot satisfy it;
  // the limit is slightly below 400 ms to allow for timing jitter.
  EXPECT_GE(line[byte128 + 1].time - line[byte128].time, 390ms);
  EXPECT_EQ(sink_.Texts(), (Texts{"Erase chip!", "Write at address 0", "Write at address 256",
                                  "Verify at address 0", "Ready"}));
  EXPECT_EQ(sim_->WriteLengths(), std::vector<size_t>{256});
  EXPECT_EQ(sim_->Flash(0, 556), image);
}

TEST_F(UploadTest, ReadoutProtectionIsRemovedThenTheChipErased) {
  peers::BootloaderOptions options;
  options.readoutProtected = true;
  Simulate(options);
  const Bytes image = loader_test::RandomImage(300);
  Upload(Params(Image(image)));
  // The first erase attempt meets the protection and erases nothing, which is why two erase texts
  // and the removal add up to only two mass erases.
  EXPECT_EQ(sink_.Texts(), (Texts{"Erase chip!", "Remove read protection !!!", "Erase chip!",
                                  "Write at address 0", "Write at address 256", "Verify at address 0", "Ready"}));
  EXPECT_FALSE(sim_->ReadoutProtected());
  EXPECT_EQ(sim_->MassErases(), 2);  // the removal's own and ours
  EXPECT_EQ(sim_->Flash(0, 300), image);
}

TEST_F(UploadTest, SecondStartWithoutDeviceResetSucceeds) {
  Simulate();
  const Bytes image = loader_test::RandomImage(1000);
  const auto params = Params(Image(image));
  Upload(params);
  ASSERT_EQ(sink_.Last(), "Ready");
  // The simulator is still in step from the first run, so the second one has to get through to a
  // bootloader that is already synchronised.
  ASSERT_TRUE(sim_->Synchronised());
  Upload(params);
  EXPECT_EQ(sink_.Last(), "Ready");
  EXPECT_EQ(sim_->MassErases(), 2);
}

TEST_F(UploadTest, StartFailuresShowTheirText) {
  Simulate();
  const std::string good = Image(loader_test::RandomImage(10));
  const std::string missing = dir_ / "none.bin";
  const std::string empty = Image({}, "empty.bin");

  // A port the user may not open is tried as an ordinary user, who may read the image.
  test_support::ForbiddenPty forbidden;
  // The folder must be open to other users, or the unprivileged case would fail on the image
  // before it reached the port.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  struct Case {
    std::string image, port, text;
    bool unprivileged = false;
  };
  for (const Case& c : {Case{missing, sim_->SlavePath(), "Can't open image " + missing + " !!!"},
                        Case{empty, sim_->SlavePath(), "Can't open image " + empty + " !!!"},
                        Case{"", sim_->SlavePath(), "Can't open image  !!!"},
                        Case{dir_.path(), sim_->SlavePath(), "Can't open image " + dir_.path() + " !!!"},
                        Case{good, "", "Can't open  port !!!"},
                        Case{good, "COM99", "Can't open COM99 port !!!"},
                        Case{good, forbidden.Path(), "Can't open " + forbidden.Path() + " port !!!", true}}) {
    // A fresh sink for each case, so that the list holds this run's text alone.
    RecordingSink sink;
    UploadParams p{c.image, c.port};
    handshake_.Begin();
    {
      // Ordinary access lasts only for this block and is taken only where the case asks for it. If
      // it cannot be had, that one case is left out and the others still run.
      std::optional<test_support::OrdinaryFileAccess> ordinary;
      if (c.unprivileged && !ordinary.emplace().held()) {
        std::printf("%s: skipped, no ordinary file access to be had\n", c.port.c_str());
        continue;
      }
      UploadThreadProc(p, handshake_, sink);
    }
    EXPECT_EQ(sink.Texts(), Texts{c.text});
    EXPECT_TRUE(handshake_.uploadDone);
    EXPECT_FALSE(handshake_.uploadRunning);
  }
  // All these failures come before anything is sent to the device.
  EXPECT_EQ(sim_->BytesReceived(), 0u);
}

TEST_F(UploadTest, WriteFrameIsRepeatedOnceAfterAFailure) {
  Simulate();
  // Only the first write is refused; the repeat succeeds, so the texts look the same as in an
  // undisturbed run.
  sim_->NackWrites(1);
  const Bytes image = loader_test::RandomImage(300);
  Upload(Params(Image(image)));
  EXPECT_EQ(sink_.Texts(), (Texts{"Erase chip!", "Write at address 0", "Write at address 256",
                                  "Verify at address 0", "Ready"}));
  EXPECT_EQ(sim_->Flash(0, 300), image);
}

TEST_F(UploadTest, WriteFrameFailingTwiceEndsTheRun) {
  Simulate();
  const auto params = Params(Image(loader_test::RandomImage(600)));
  sink_.OnStatus([this](const std::string& text) {
    // The text for a frame appears after the frame is written, so arming the refusals here hits
    // both tries of the frame at 256.
    if (text == "Write at address 0") sim_->NackWrites(2);
  });
  Upload(params);
  EXPECT_EQ(sink_.Texts(), (Texts{"Erase chip!", "Write at address 0", "Write error at 256 !!!"}));
  EXPECT_FALSE(handshake_.uploadRunning);
}

TEST_F(UploadTest, RefusedReadBackFailsQuickly) {
  Simulate();
  sim_->NackReadCounts(true);
  const auto start = Clock::now();
  Upload(Params(Image(loader_test::RandomImage(100))));
  EXPECT_EQ(sink_.Last(), "Read error at 0 !!!");
  // A refusal is an answer and must end the read at once, without waiting out a time-out for data.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(UploadTest, ImageTruncatedDuringTheUploadEndsCleanly) {
  Simulate();
  const std::string path = Image(loader_test::RandomImage(1024));
  sink_.OnStatus([&](const std::string& text) {
    if (text == "Write at address 0") {
      // The file now ends before offset 256, so the next frame finds no data there. The run
      // reports the image as unreadable instead of writing a shortened or stale frame.
      ASSERT_EQ(truncate(path.c_str(), 100), 0);
    }
  });
  Upload(Params(path));
  EXPECT_EQ(sink_.Texts(), (Texts{"Erase chip!", "Write at address 0", "Can't open image " + path + " !!!"}));
  EXPECT_FALSE(handshake_.uploadRunning);
}

TEST_F(UploadTest, BreakStopsAfterTheCurrentFrame) {
  Simulate();
  const auto params = Params(Image(loader_test::RandomImage(4096)));
  sink_.OnStatus([this](const std::string& text) {
    if (text == "Write at address 256") handshake_.uploadRunning = false;  // the dialog closes now
  });
  Upload(params);
  EXPECT_EQ(sink_.Texts(), (Texts{"Erase chip!", "Write at address 0", "Write at address 256"}));
  // The text at 256 follows its write, so two frames are out when the flag is cleared; the
  // 4096-byte image would need sixteen.
  EXPECT_EQ(sim_->WriteLengths().size(), 2u);
  EXPECT_FALSE(handshake_.uploadRunning);
}

// The worker on its own thread, at the real line rate: Break from another
// thread ends it within about one frame, and the end is reported.
TEST_F(UploadTest, WorkerThreadBreaksWithinAFrame) {
  peers::BootloaderOptions options;
  options.paced = true;
  Simulate(options);
  // 256 frames at about 28 ms each take some 7 s, so the run cannot finish by itself before Break
  // is called.
  const auto params = Params(Image(loader_test::RandomImage(64 * 1024)));
  // Status, mutex, condition variable and flag are declared before the worker because its thread
  // uses them; locals are destroyed in reverse order, so they outlive it.
  UploadStatusText status;
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  UploadWorker worker;
  ASSERT_TRUE(worker.Start(params, status, [&] {
    std::lock_guard lock(m);
    ended = true;
    // Notifying under the lock keeps the waiting thread from returning, and later destroying cv,
    // while this call is still in progress.
    cv.notify_all();
  }));
  EXPECT_FALSE(worker.Start(params, status));  // one run at a time
  // A few frames into the write, however late this thread looks.
  auto writingAt = [&status] {
    const std::string text = status.Get();
    // The prefix is 17 characters long, so "Write at address 1024" gives 1024; texts from other
    // stages give -1 and keep the loop waiting.
    return text.starts_with("Write at address ") ? std::stol(text.substr(17)) : -1L;
  };
  for (auto end = Clock::now() + 10s; Clock::now() < end && writingAt() < 1024;)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(writingAt(), 1024) << status.Get();
  const auto start = Clock::now();
  worker.Break();
  {
    std::unique_lock lock(m);
    // The predicate also covers a run that ended before this wait began, when the notification has
    // already passed.
    EXPECT_TRUE(cv.wait_for(lock, 1s, [&] { return ended; }));
  }
  worker.Join();
  EXPECT_LT(Clock::now() - start, 200ms);  // a paced frame takes about 28 ms
  EXPECT_TRUE(worker.Done());
  EXPECT_FALSE(worker.Running());
  // A break leaves the last progress text standing; neither "Ready" nor an error replaces it.
  EXPECT_EQ(status.Get().rfind("Write at address ", 0), 0u);
}

}  // namespace
