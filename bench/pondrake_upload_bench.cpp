// Firmware upload through the bootloader simulator at the real line rate
// (115200 baud, 8 data bits, even parity, two stop bits: 12 bits a byte):
// the loader's upload and verify beside the line time of the bytes it moved,
// and beside stm32flash writing the same image through the same simulator.
// The loader gives the device 10 ms before each write frame; the line time
// with those rests added is printed as well.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BootloaderSimulator.h"
#include "UploadWorker.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kByteSeconds = 12.0 / 115200.0;
constexpr size_t kImageSize = 256 * 1024;

struct Figures {
  double seconds = 0;
  uint64_t sent = 0, received = 0;  // as the bootloader counts them
  size_t writeFrames = 0;
  bool ok = false;
  double LineSeconds() const { return static_cast<double>(sent + received) * kByteSeconds; }
};

class LastStatus : public UploadStatusSink {
 public:
  void SetStatus(const std::string& text) override { last = text; }
  std::string last;
};

peers::BootloaderOptions Paced() {
  peers::BootloaderOptions options;
  options.productId = 0x414;
  options.paced = true;
  return options;
}

Figures Loader(const std::string& image) {
  peers::BootloaderSimulator sim(Paced());
  UploadParams params;
  params.imagePath = image;
  params.portName = sim.SlavePath();
  LastStatus status;
  UploadHandshake handshake;
  handshake.Begin();
  const auto start = Clock::now();
  UploadThreadProc(params, handshake, status);
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.sent = sim.BytesSent();
  f.received = sim.BytesReceived();
  f.writeFrames = sim.WriteLengths().size();
  f.ok = status.last == "Ready";
  if (!f.ok) std::printf("loader ended with \"%s\"\n", status.last.c_str());
  return f;
}

Figures Stm32flash(const std::string& image) {
  Figures f;
  if (access("/usr/bin/stm32flash", X_OK) != 0) return f;
  peers::BootloaderSimulator sim(Paced());
  const std::string command =
      "/usr/bin/stm32flash -b 115200 -m 8n1 -w " + image + " " + sim.SlavePath() + " > /dev/null 2>&1";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.sent = sim.BytesSent();
  f.received = sim.BytesReceived();
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

void Print(const char* name, const Figures& f) {
  std::printf("%-34s %8.2f s   line time %8.2f s   (%llu bytes to the device, %llu back)   %+.1f%%%s\n", name,
              f.seconds, f.LineSeconds(), static_cast<unsigned long long>(f.received),
              static_cast<unsigned long long>(f.sent), 100.0 * (f.seconds / f.LineSeconds() - 1.0),
              f.ok ? "" : "   FAILED");
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("pondrake-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "fw.bin").string();
  std::mt19937 rng(42);
  std::vector<char> bytes(kImageSize);
  for (auto& b : bytes) b = static_cast<char>(rng() % 255);  // no blank frames
  std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  std::printf("256 KiB image, product 0x414, 115200 baud 8E2 (12 bits a byte)\n");
  const Figures loader = Loader(image);
  Print("Pondrake upload + verify", loader);
  const double rested = loader.LineSeconds() + 0.010 * static_cast<double>(loader.writeFrames);
  std::printf("%-34s %8s     line time %8.2f s   (with the 10 ms rest before each of %zu write frames)   %+.1f%%\n",
              "", "", rested, loader.writeFrames, 100.0 * (loader.seconds / rested - 1.0));
  const Figures reference = Stm32flash(image);
  if (reference.seconds > 0)
    Print("stm32flash -w (no verify)", reference);
  else
    std::printf("stm32flash is not installed: no comparison\n");
  std::filesystem::remove_all(dir);
  return loader.ok ? 0 : 1;
}
