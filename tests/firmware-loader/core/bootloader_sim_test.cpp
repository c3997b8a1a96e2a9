// The bootloader simulator against an independent AN3155 client: Debian's
// stm32flash writes an image through it and verifies it by reading it back.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "BootloaderSimulator.h"
#include "LoaderTestSupport.h"

namespace {

constexpr const char* kStm32flash = "/usr/bin/stm32flash";

struct FlashCase {
  const char* name;
  uint8_t eraseCommand;
  size_t imageSize;
};

void PrintTo(const FlashCase& c, std::ostream* os) { *os << c.name; }

class Stm32flashThroughSimulator : public testing::TestWithParam<FlashCase> {};

TEST_P(Stm32flashThroughSimulator, WritesAndVerifies) {
  if (access(kStm32flash, X_OK) != 0) GTEST_SKIP() << "stm32flash is not installed";
  const FlashCase& c = GetParam();
  peers::BootloaderOptions options;
  options.eraseCommand = c.eraseCommand;
  options.strictWrites = true;
  peers::BootloaderSimulator sim(options);
  sim.Program(0, std::vector<uint8_t>(64 * 1024, 0x00));  // old firmware to be erased
  loader_test::TempDir dir;
  const auto image = loader_test::RandomImage(c.imageSize, 7);
  loader_test::WriteFile(dir / "fw.bin", image);

  // A pseudo-terminal keeps no parity, so the line mode is given as 8n1.
  const std::string command = std::string(kStm32flash) + " -b 115200 -m 8n1 -w " + (dir / "fw.bin") +
                              " -v " + sim.SlavePath() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(sim.Flash(0, static_cast<uint32_t>(image.size())), image);
  // Pages past the image keep the old content: only what was needed was erased.
  EXPECT_EQ(sim.Flash(62 * 1024, 1)[0], 0x00) << output;
}

INSTANTIATE_TEST_SUITE_P(EraseForms, Stm32flashThroughSimulator,
                         testing::Values(FlashCase{"Erase", 0x43, 20001}, FlashCase{"ExtendedErase", 0x44, 20001}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
