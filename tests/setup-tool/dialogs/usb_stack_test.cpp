// The whole stack as a technician runs it: the setup tool's main dialog and command sender,
// the real library loaded and bound as the tool does it, the library's USB driver on an
// emulated bus, and the fiscal device behind it answering frames.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../device-interface/usb/UmockdevPreload.h"
#include "../../device-interface/usb/UsbFiscalEmulator.h"
#include "../../ui/UiTestSupport.h"
#include "CZELtestDlg.h"
#include "DeviceApi.h"
#include "DeviceCommands.h"
#include "DeviceLibrary.h"
#include "FiscMainResources.h"
#include "SharedTexts.h"
#include "SimFrame.h"

using namespace std::chrono_literals;
using namespace resources::fisc_main;

namespace {

class UsbStackTest : public uitest::DialogTest {
 protected:
  void SetUp() override {
    uitest::DialogTest::SetUp();
    ASSERT_TRUE(umockdev_test::Preloaded()) << "the test did not start with umockdev's preload library";
    emulator_ = std::make_unique<UsbFiscalEmulator>();
    ASSERT_TRUE(emulator_->Ready());
    InitMessageTexts();
  }
  void TearDown() override {
    // As the application object's end does: the library's threads stop before the bus goes.
    if (g_deviceApi.zel_dispose != nullptr) g_deviceApi.zel_dispose();
    emulator_.reset();
    uitest::DialogTest::TearDown();
  }

  // Binds the library as the tool does at start: from zel/x64 below the program's folder.
  static bool LoadLibraryAsTheToolDoes() {
    return LoadInterfaceLibrary(kDeviceLibraryName, kDeviceLibraryFolder) != nullptr &&
           g_deviceApi.zel_request != nullptr && g_deviceApi.zel_test_connection != nullptr;
  }

  std::unique_ptr<UsbFiscalEmulator> emulator_;
};

TEST_F(UsbStackTest, MainDialogCommandReachesTheDeviceAndItsAnswerComesBack) {
  // The device answers Paper Feed with its own text; anything else with an error status.
  emulator_->SetResponder([](const std::string& frame) {
    const auto request = peers::SimFrame::ReadRequest(frame);
    if (!request) return std::string(1, peers::SimFrame::kNak);
    if (request->cmd == CMD_PAPER_FEED && request->data == "1")
      return peers::SimFrame::Reply(request->seq, request->cmd, "0,FEED DONE", peers::kSimDefaultStatus);
    return peers::SimFrame::Reply(request->seq, request->cmd, "", peers::SimStatus{0xA0, 0x80, 0x80, 0x80, 0x80, 0x80});
  });
  ASSERT_TRUE(LoadLibraryAsTheToolDoes());

  CZELtestDlg dialog;
  ui::test::OnNextModal([&](ui::Dialog&) {
    // The monitor's first test opens the USB device.
    EXPECT_TRUE(WaitFor([&] { return dialog.GetDlgItemText(IDC_CONNECTION) == "Connected"; }, 3s))
        << dialog.GetDlgItemText(IDC_CONNECTION);
    EXPECT_TRUE(dialog.GetDlgItem(IDC_PAPER_FEED).Click());
    EXPECT_EQ(dialog.GetDlgItemText(IDC_ANSWER), "0,FEED DONE");
    EXPECT_TRUE(dialog.GetDlgItem(IDC_EXIT).Click());
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);

  // The bytes on the bus: one request frame, command 44 with "1".
  std::vector<peers::SimRequestFields> sent;
  for (const std::string& frame : emulator_->Frames())
    if (const auto request = peers::SimFrame::ReadRequest(frame)) sent.push_back(*request);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, CMD_PAPER_FEED);
  EXPECT_EQ(sent[0].data, "1");
  EXPECT_EQ(sent[0].seq, 0x20);
}

}  // namespace
