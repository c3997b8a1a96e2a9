// The main dialog left open with no device: the monitor tests once a second
// and costs next to no processor time.
// labels: slow
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "CZELtestDlg.h"
#include "FiscMainResources.h"
#include "MainDialogFakes.h"

using namespace fisctest;
using namespace maindlg_test;
using namespace std::chrono_literals;

namespace {

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

class MainDialogIdleTest : public FakeDeviceTest {};

TEST_F(MainDialogIdleTest, OneTestASecondAndLittleCpu) {
  g_connection.result = 0;
  CZELtestDlg dialog;
  double cpuMs = 0;
  int calls = 0;
  ui::test::OnNextModal([&](ui::Dialog&) {
    // Past the start and the first test.
    EXPECT_TRUE(WaitFor([] { return g_connection.calls.load() >= 1 && !ConnectionTestInside(); }));
    const int callsBefore = g_connection.calls.load();
    const double cpuBefore = ProcessCpuMs();
    QTest::qWait(4000);
    cpuMs = ProcessCpuMs() - cpuBefore;
    calls = g_connection.calls.load() - callsBefore;
    dialog.GetDlgItem(resources::fisc_main::IDC_EXIT).Click();
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  std::printf("idle main dialog: %d connection tests and %.1f ms CPU in 4000 ms (%.2f %%)\n", calls, cpuMs,
              cpuMs / 40.0);
  EXPECT_GE(calls, 3);
  EXPECT_LE(calls, 5);
  EXPECT_LT(cpuMs, 200.0);  // under 5 % of one core, sanitizers included
}

}  // namespace
