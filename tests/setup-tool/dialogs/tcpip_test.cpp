// The TCP/IP settings dialog against a fake library: what it reads, shows and writes.
#include "FakeLibrary.h"
#include "FiscTcpIpResources.h"
#include "tcpIpConfig.h"
#include "ui/Application.h"

namespace {

using namespace resources;
using namespace fisctest;

// Kept in the order of the device's answer, four numbers to an address, so the texts from Shown
// line up with the twenty numbers read and written.
constexpr int kAddressIds[5] = {IDC_TCPIP_STATIC_IP, IDC_TCPIP_NET_MASK, IDC_TCPIP_GATEWAY, IDC_TCPIP_DNS1,
                                IDC_TCPIP_DNS2};
// The second group of four, the net mask, is not zero, which the dialog takes as static
// addressing.
const std::string kStaticAnswer = "192,168,1,10,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4";
// Same layout with a net mask of 0,0,0,0, which ticks the DHCP box. The other addresses are filled
// in so that a write can show they were kept.
const std::string kDhcpAnswer = "10,0,0,7,0,0,0,0,10,0,0,1,1,1,1,1,9,9,9,9";

class TcpIpDialogTest : public FakeLibraryTest {
 protected:
  // Opens the dialog with the device answering the read with readReply, runs
  // action inside it and returns the dialog's result.
  int Run(Reply readReply, const std::function<void(ui::Dialog&)>& action) {
    // Data "R" is the read and gets the scripted reply; anything else counts as a write and
    // succeeds. This is set before the dialog exists, because the read happens while it opens.
    respond = [readReply](int, const std::string& data) { return data == "R" ? readReply : Ok(); };
    tcpIpConfig dlg;
    ui::test::OnNextModal(action);
    return dlg.DoModal();
  }

  static std::vector<std::string> Shown(ui::Dialog& d) {
    std::vector<std::string> texts;
    for (int id : kAddressIds) texts.push_back(d.GetDlgItemText(id));
    return texts;
  }
  // The two flags agree when the five controls are all shown or all hidden. A mixture is reported
  // as a failure and returned as not visible.
  static bool AddressesVisible(ui::Dialog& d) {
    bool all = true, any = false;
    for (int id : kAddressIds) {
      const bool visible = d.GetDlgItem(id).IsWindowVisible();
      all = all && visible;
      any = any || visible;
    }
    EXPECT_EQ(all, any) << "address controls shown unevenly";
    return all;
  }
};

TEST_F(TcpIpDialogTest, StaticSettingsAreShownAndAnUnchangedOkWritesThemBack) {
  const int result = Run(Ok(kStaticAnswer), [&](ui::Dialog& d) {
    EXPECT_EQ(d.Window()->windowTitle(), "TCP/IP Config");
    EXPECT_EQ(Shown(d), (std::vector<std::string>{"192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8", "8.8.4.4"}));
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_TCPIP_DHCP), 0);
    EXPECT_TRUE(AddressesVisible(d));
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  });
  EXPECT_EQ(result, ui::IDOK);
  // The write is "P", the mode, then the same twenty numbers with the dots turned back into
  // commas. Mode 0 goes with static addressing.
  EXPECT_EQ(sent, (std::vector<Sent>{{37, "R"}, {37, "P0,192,168,1,10,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4"}}));
  for (int depth : CursorDepths()) EXPECT_GE(depth, 1) << "request outside the wait cursor";
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TcpIpDialogTest, ZeroNetMaskMeansDhcpAndOkSendsModeTwentyTwoWithTheAddressesRead) {
  Run(Ok(kDhcpAnswer), [&](ui::Dialog& d) {
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_TCPIP_DHCP), 1);
    EXPECT_FALSE(AddressesVisible(d));
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  });
  // The zero net mask goes back as it was read; the dialog puts no default in its place.
  EXPECT_EQ(sent.back(), (Sent{37, "P22,10,0,0,7,0,0,0,0,10,0,0,1,1,1,1,1,9,9,9,9"}));
}

TEST_F(TcpIpDialogTest, DhcpSwitchShowsOrHidesTheAddressesAndChoosesTheMode) {
  // Off: the technician's address goes out with the static mode.
  Run(Ok(kDhcpAnswer), [&](ui::Dialog& d) {
    // The box starts ticked because of the zero mask, so one click clears it.
    ASSERT_TRUE(d.GetDlgItem(IDC_TCPIP_DHCP).Click());
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_TCPIP_DHCP), 0);
    EXPECT_TRUE(AddressesVisible(d));
    d.SetDlgItemText(IDC_TCPIP_NET_MASK, "255.255.0.0");
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  });
  // The typed mask replaces the third group of this text's fields, while the other four addresses
  // still come from the device's answer.
  EXPECT_EQ(sent.back(), (Sent{37, "P0,10,0,0,7,255,255,0,0,10,0,0,1,1,1,1,1,9,9,9,9"}));

  // On: nothing is sent by the switch itself; the hidden addresses go with 22.
  sent.clear();
  Run(Ok(kStaticAnswer), [&](ui::Dialog& d) {
    ASSERT_TRUE(d.GetDlgItem(IDC_TCPIP_DHCP).Click());
    EXPECT_FALSE(AddressesVisible(d));
    // The one request is the read made on opening.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  });
  EXPECT_EQ(sent.back(), (Sent{37, "P22,192,168,1,10,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4"}));
}

TEST_F(TcpIpDialogTest, AnswerNumbersAreSummedIntoAddresses) {
  // 300 carries into the octet before it; -1 borrows from it; " +7" reads as 7.
  Run(Ok("10,0,0,300,255,255,255,0,10,0,1,-1,1, +7,1x,1,0,0,0,0,extra,ignored"), [&](ui::Dialog& d) {
    EXPECT_EQ(Shown(d), (std::vector<std::string>{"10.0.1.44", "255.255.255.0", "10.0.0.255", "1.7.1.1", "0.0.0.0"}));
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  });
  // What goes out is built from the summed addresses, so the 300 that was read is written as 1,44.
  EXPECT_EQ(sent.back(), (Sent{37, "P0,10,0,1,44,255,255,255,0,10,0,0,255,1,7,1,1,0,0,0,0"}));
}

TEST_F(TcpIpDialogTest, AFailedOrIncompleteReadLeavesOnlyCancel) {
  // Twenty non-empty fields are needed. The row with doubled commas has 21 fields, but two are
  // empty, which leaves 19. A complete answer is refused as well when its status reports an error.
  const struct {
    const char* what;
    Reply reply;
  } cases[] = {
      {"request failed", Failed()},
      {"device error status", {0, kStaticAnswer, {0x20, 0, 0, 0, 0, 0}}},
      {"empty answer", Ok("")},
      {"19 numbers", Ok("192,168,1,10,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4")},
      {"empty fields do not count", Ok("192,,168,1,10,255,255,255,0,192,168,1,1,8,8,8,8,8,8,,4")},
      {"not numbers", Ok("garbage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    boxes.clear();
    // Queued before the dialog opens, because the failed read raises its message box during
    // opening.
    boxAnswers.push_back(ui::IDOK);
    const int result = Run(c.reply, [&](ui::Dialog& d) {
      EXPECT_FALSE(d.GetDlgItem(IDC_TCPIP_DHCP).IsWindowVisible());
      EXPECT_FALSE(d.GetDlgItem(ui::IDOK).IsWindowVisible());
      EXPECT_FALSE(AddressesVisible(d));
      EXPECT_TRUE(d.GetDlgItem(ui::IDCANCEL).IsWindowVisible());
      // Neither Enter nor a stray OK command may write 0.0.0.0 into the device.
      ui::test::PressKey(d, Qt::Key_Return);
      d.SendCommand(ui::IDOK);
      EXPECT_TRUE(d.IsOpen());
      EXPECT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
    });
    EXPECT_EQ(result, ui::IDCANCEL);
    // Just the read went out, so neither Return nor the OK command caused a write.
    EXPECT_EQ(sent, (std::vector<Sent>{{37, "R"}}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Check device connection and \"SIG\" mode !!!");
    EXPECT_EQ(boxes[0].caption, ui::AppTitle());
    EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONERROR);
  }
}

TEST_F(TcpIpDialogTest, ARefusedWriteKeepsTheDialogOpenForAnotherTry) {
  // Counts the requests other than the read: the first write fails and later ones succeed. Run
  // cannot be used here, since it answers all writes alike.
  int writes = 0;
  tcpIpConfig dlg;
  respond = [&](int, const std::string& data) {
    if (data == "R") return Ok(kStaticAnswer);
    return ++writes == 1 ? Failed() : Ok();
  };
  boxAnswers.push_back(ui::IDOK);
  ui::test::OnNextModal([&](ui::Dialog& d) {
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_TRUE(d.IsOpen());
    EXPECT_FALSE(d.IsEnding());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Parameters error !!!");
    EXPECT_EQ(boxes[0].flags, ui::MB_OK);
    EXPECT_EQ(boxes[0].caption, ui::AppTitle());
    // The wait cursor is already released while the dialog waits for the next try.
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
    // A changed address tells the second write from a repeat of the first, and shows that the
    // fields can still be edited after a refusal.
    d.SetDlgItemText(IDC_TCPIP_STATIC_IP, "192.168.1.20");
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  });
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  // The read, the refused write and the accepted one; the count is asserted because the next line
  // reads the third entry.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (Sent{37, "P0,192,168,1,20,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4"}));
}

TEST_F(TcpIpDialogTest, CancelWritesNothing) {
  EXPECT_EQ(Run(Ok(kStaticAnswer), [](ui::Dialog& d) { EXPECT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click()); }),
            ui::IDCANCEL);
  EXPECT_EQ(sent, (std::vector<Sent>{{37, "R"}}));
}

}  // namespace
