#include "ConnectivityTestSupport.h"
#include "DeviceCommands.h"
#include "FiscMiddlewareResources.h"
#include "cMiddleWareServersDlg.h"

namespace {

using namespace connectivitytest;
using namespace resources::fisc_middleware;
using Strings = std::vector<std::string>;

const std::string kDefaultA = "10.20.30.40ACQ001";
const std::string kDefaultB = "10.20.30.41ACQ002";
constexpr const char* kNote = "Defult servers is used!";

class MiddlewareTest : public DeviceDialogTest {
 protected:
  void SetUp() override {
    DeviceDialogTest::SetUp();
    device.writeCommand = CMD_SET_MIDDLEWARE_SERVER;
    WriteSettings("[Middleware]\nDefaultServerA=" + kDefaultA + "\nDefaultServerB=" + kDefaultB + "\n");
  }

  void Entry(int n, std::optional<std::string> answer) {
    Script(CMD_GET_MIDDLEWARE_SERVER, std::to_string(n), std::move(answer));
  }
  // The rows from the top: entries 1, 2, 3, then 0.
  static Strings Rows(ui::Dialog& d) {
    return {d.GetDlgItemText(IDC_MIDDLEWARE_ROW1), d.GetDlgItemText(IDC_MIDDLEWARE_ROW2),
            d.GetDlgItemText(IDC_MIDDLEWARE_ROW3), d.GetDlgItemText(IDC_MIDDLEWARE_ROW4)};
  }

  template <typename Body>
  void Run(Body body) {
    cMiddleWareServersDlg dlg;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      body(d);
      d.SendCommand(ui::IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  }
};

TEST_F(MiddlewareTest, OpeningShowsDefaultsReplacedByTheDevicesEntries) {
  struct Case {
    const char* name;
    std::optional<std::string> e0, e1, e2, e3;
    Strings reads, rows;
    std::string note;
  } cases[] = {
      {"no entries", "", "", "", "", {"0", "1", "2", "3"}, {kDefaultA, kDefaultB, kDefaultB, kDefaultA}, kNote},
      {"all entries", "E0ACQ100", "E1ACQ101", "x ACQ", "ACQ", {"0", "1", "2", "3"},
       {"E1ACQ101", "x ACQ", "ACQ", "E0ACQ100"}, ""},
      {"entry 0 fails", std::nullopt, "E1ACQ101", "E2ACQ102", "E3ACQ103", {"0"},
       {kDefaultA, kDefaultB, kDefaultB, kDefaultA}, kNote},
      {"entry 0 unset", "0.0.0.0", "E1ACQ101", std::nullopt, "E3ACQ103", {"0", "1", "2", "3"},
       {"E1ACQ101", kDefaultB, "E3ACQ103", kDefaultA}, kNote},
      {"mark is case-sensitive", "E0acq100", "e1Acq", "", std::nullopt, {"0", "1", "2", "3"},
       {kDefaultA, kDefaultB, kDefaultB, kDefaultA}, kNote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    Entry(0, c.e0);
    Entry(1, c.e1);
    Entry(2, c.e2);
    Entry(3, c.e3);
    Run([&](ui::Dialog& d) {
      EXPECT_EQ(d.Window()->windowTitle(), "Middleware servers");
      EXPECT_EQ(d.GetDlgItemText(ui::IDCANCEL), "Exit");
      EXPECT_EQ(Rows(d), c.rows);
      EXPECT_EQ(d.GetDlgItemText(IDC_MIDDLEWARE_DEFAULT_NOTE), c.note);
    });
    EXPECT_EQ(SentData(CMD_GET_MIDDLEWARE_SERVER), c.reads);
    EXPECT_EQ(sent.size(), c.reads.size());  // nothing written on opening
    EXPECT_TRUE(boxes.empty());
  }
}

// OK writes the four rows as they stand, entry 0 from the bottom row, then
// reads them again; a failed write is reported and the dialog stays open.
TEST_F(MiddlewareTest, OkWritesEveryRowAndReloads) {
  Entry(0, "");
  Entry(1, "");
  Entry(2, "");
  Entry(3, "");
  Script(CMD_SET_MIDDLEWARE_SERVER, "2" + kDefaultB, std::nullopt);
  boxAnswers = {ui::IDOK};
  Run([&](ui::Dialog& d) {
    d.SetDlgItemText(IDC_MIDDLEWARE_ROW4, "1.1.1.1ACQ900");  // bottom row: entry 0
    d.SetDlgItemText(IDC_MIDDLEWARE_ROW1, "2.2.2.2ACQ901");  // top row: entry 1
    sent.clear();
    Entry(0, "1.1.1.1ACQ900");
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_TRUE(d.IsOpen() && !d.IsEnding());
    EXPECT_EQ(SentData(CMD_SET_MIDDLEWARE_SERVER),
              (Strings{"01.1.1.1ACQ900", "12.2.2.2ACQ901", "2" + kDefaultB, "3" + kDefaultB}));
    EXPECT_EQ(SentData(CMD_GET_MIDDLEWARE_SERVER), (Strings{"0", "1", "2", "3"}));
    // The reload shows what the device holds: entry 1 was not kept by it.
    EXPECT_EQ(Rows(d), (Strings{kDefaultA, kDefaultB, kDefaultB, "1.1.1.1ACQ900"}));
    EXPECT_EQ(d.GetDlgItemText(IDC_MIDDLEWARE_DEFAULT_NOTE), "");
  });
  EXPECT_EQ(Boxes(), (decltype(Boxes()){
                         {"Not written, the device refused it or did not answer: Row 2.", fisctest::kOkBox}}));
}

// Entries the device did not give are not written over what it holds: after
// entry 0 cannot be read, only the rows the technician changed are written,
// and the others are named.
TEST_F(MiddlewareTest, EntriesThatWereNotReadAreWrittenOnlyOnceChanged) {
  Entry(0, std::nullopt);
  Entry(3, "E3ACQ103");  // the device holds it, but it is never read
  boxAnswers = {ui::IDOK};
  Run([&](ui::Dialog& d) {
    EXPECT_EQ(Rows(d), (Strings{kDefaultA, kDefaultB, kDefaultB, kDefaultA}));
    d.SetDlgItemText(IDC_MIDDLEWARE_ROW2, "9.9.9.9ACQ902");
    sent.clear();
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_EQ(SentData(CMD_SET_MIDDLEWARE_SERVER), (Strings{"29.9.9.9ACQ902"}));
    EXPECT_EQ(SentData(CMD_GET_MIDDLEWARE_SERVER), (Strings{"0"}));
  });
  EXPECT_EQ(Boxes(), (decltype(Boxes()){
                         {"Not read from the device, so not written: Row 1, Row 3, Row 4.", fisctest::kOkBox}}));
}

// Without usable defaults the technician is told why at opening; OK then
// writes nothing while a row is empty, but writes four rows that all hold text.
TEST_F(MiddlewareTest, MissingDefaultsAreReportedAndNeverWrittenAsEmptyEntries) {
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string says;
  } cases[] = {
      {"no file", std::nullopt, "DefaultServerA is not set"},
      {"only A", "[Middleware]\nDefaultServerA=" + kDefaultA + "\n", "DefaultServerB is not set"},
      {"bad address", "[Middleware]\nDefaultServerA=10.20.30.400ACQ001\nDefaultServerB=" + kDefaultB + "\n",
       "DefaultServerA in"},
      {"no number", "[Middleware]\nDefaultServerA=" + kDefaultA + "\nDefaultServerB=10.0.0.1ACQ\n",
       "DefaultServerB in"},
      {"three parts", "[Middleware]\nDefaultServerA=10.0.1ACQ001\nDefaultServerB=" + kDefaultB + "\n",
       "DefaultServerA in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(SettingsPath());
    if (c.file) WriteSettings(*c.file, ownerOnly);
    boxes.clear();
    sent.clear();
    Entry(0, "E0ACQ100");
    Entry(1, std::nullopt);
    Entry(2, "E2ACQ102");
    Entry(3, "E3ACQ103");
    boxAnswers = {ui::IDOK, ui::IDOK};
    Run([&](ui::Dialog& d) {
      EXPECT_EQ(Rows(d), (Strings{"", "E2ACQ102", "E3ACQ103", "E0ACQ100"}));
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
      EXPECT_TRUE(SentData(CMD_SET_MIDDLEWARE_SERVER).empty());

      d.SetDlgItemText(IDC_MIDDLEWARE_ROW1, "E1ACQ101");
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
      EXPECT_EQ(SentData(CMD_SET_MIDDLEWARE_SERVER),
                (Strings{"0E0ACQ100", "1E1ACQ101", "2E2ACQ102", "3E3ACQ103"}));
    });
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
      EXPECT_NE(box.text.find(c.says), std::string::npos) << box.text;
      EXPECT_NE(box.text.find(SettingsPath().string()), std::string::npos) << box.text;
      EXPECT_EQ(box.flags, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    EXPECT_NE(boxes[1].text.find("Nothing was written."), std::string::npos);
  }
}

// The default servers are no secret: a file that others can read still gives them.
TEST_F(MiddlewareTest, DefaultsAreReadFromAFileOthersCanRead) {
  WriteSettings("; shared defaults\n[Middleware]\n  DefaultServerA = \"" + kDefaultA + "\"\nDefaultServerB=" + kDefaultB +
                    "\r\n",
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  Entry(0, std::nullopt);
  Run([&](ui::Dialog& d) { EXPECT_EQ(Rows(d), (Strings{kDefaultA, kDefaultB, kDefaultB, kDefaultA})); });
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
