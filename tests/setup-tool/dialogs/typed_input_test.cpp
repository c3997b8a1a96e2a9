// What the technician types and what the device holds, against what reaches
// the device and what the technician is told: one table per dialog family,
// through the real dialogs, command sender and library to a simulated device.
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CFiscalization.h"
#include "CLoadLogo.h"
#include "CSetQR_URL.h"
#include "CSetSN.h"
#include "CSetTaxRates.h"
#include "CSetClerk.h"
#include "CSetheaderFooter.h"
#include "DeviceCommands.h"
#include "FiscConnectivityResources.h"
#include "FiscDepartmentResources.h"
#include "FiscFiscalizationResources.h"
#include "FiscHeaderResources.h"
#include "FiscLogoResources.h"
#include "FiscMainResources.h"
#include "FiscMiddlewareResources.h"
#include "FiscOperatorResources.h"
#include "FiscSettings.h"
#include "FiscTcpIpResources.h"
#include "FiscUrlSerialVatResources.h"
#include "SimulatedDevice.h"
#include "cDeptProg.h"
#include "cMiddleWareServersDlg.h"
#include "cVer23Connection.h"
#include "tcpIpConfig.h"

namespace {

using simtest::Device;
using simtest::Frames;
using Texts = std::vector<std::string>;
using Action = std::function<void(ui::Dialog&)>;
namespace fs = std::filesystem;

// The technician replaces a field's text, which may lie outside code page
// 1253, as typing or pasting does: through the field's own checks.
Action Type(int id, const char* utf8) {
  // The lambda keeps the pointer, not a copy of the text, so a c_str() passed in must come from a
  // string that outlives the run. The tables meet this with locals of the test body that live
  // until Check returns.
  return [id, utf8](ui::Dialog& d) {
    // The cast is unchecked: the id has to name a control whose widget is a QLineEdit.
    auto* edit = static_cast<QLineEdit*>(d.GetDlgItem(id).widget());
    edit->selectAll();
    edit->insert(QString::fromUtf8(utf8));
  };
}
// Runs a and then b on the same dialog. The order counts where one step changes what the next one
// meets, as when Find IP is clicked before an address is typed.
Action Both(Action a, Action b) {
  return [a, b](ui::Dialog& d) {
    a(d);
    b(d);
  };
}
// For rows that press OK on exactly what the dialog loaded from the device.
const Action kNothing = [](ui::Dialog&) {};

// The service password prompt that OK brings up: accepted by the device.
Action WithPassword(Action then) {
  // The prompt's handler is registered before the runner presses OK, because the prompt is modal
  // and OK does not return until it is closed. It comes after `then`, so it is still waiting when
  // the action has finished. The rows see the password as the frame {181, "pw"} ahead of the
  // writes.
  return [then](ui::Dialog& d) {
    then(d);
    ui::test::OnNextModal([](ui::Dialog& p) {
      p.SetDlgItemText(resources::fisc_main::IDC_PASSWORD, "pw");
      p.GetDlgItem(ui::IDOK).Click();
    });
  };
}

std::string NotInCodePage(const std::string& field, int position) {
  return field + ": character " + std::to_string(position) + " is not in code page 1253, the device's character set.";
}
// For fields whose text shares a comma-separated record with others. A URL, a department name and
// a decimal price may hold a comma, and rows below show them accepted.
std::string NoComma(const std::string& field) {
  return field + " cannot hold a comma: the device separates its fields with it.";
}
// Expected for control characters before or inside the text. A line break at the very end is
// dropped instead, so those rows expect a normal write.
std::string NoControl(const std::string& field) {
  return field + " cannot hold a line feed, a tab or another control character.";
}
// The singular is needed by rows that are over, or have room for, exactly one character.
std::string Characters(int count) { return std::to_string(count) + (count == 1 ? " character" : " characters"); }
std::string TooLong(const std::string& field, int limit) {
  return field + ": enter no more than " + Characters(limit) + ".";
}
// Used when no single field can be shortened enough by itself: `over` is the excess of the whole
// record, and `fields` names those that share it. TooLong instead gives the room left for one
// field beside the others.
std::string RecordTooLong(int over, const std::string& fields) {
  return "The record is too long for the device by " + Characters(over) + ": shorten " + fields + ".";
}
std::string NotAnAddress(const std::string& field) {
  return field + ": enter four numbers from 0 to 255 with dots between them, such as 192.168.1.10.";
}
// For values whose read failed and that were not typed afterwards. They are held back so that a
// blank or placeholder does not overwrite what the device has.
std::string NotRead(const std::string& fields) { return "Not read from the device, so not written: " + fields + "."; }
std::string Refused(const std::string& fields) {
  return "Not written, the device refused it or did not answer: " + fields + ".";
}

// Lets a row write its own frames followed by a shared tail such as a reload. `a` is taken by
// value so that the sum can be built in it. Two bare brace lists cannot be added, so the rows
// spell out Frames on the left.
Frames operator+(Frames a, const Frames& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fixture for tables in which each row names a dialog, a device state and what the technician
// does, with the frames and messages expected in return. Check calls the row's runner through a
// member pointer. Run and RunKeepingTyped come from the base class; RunTidCheck has the same
// signature so that it fits in the same table. Settings come from a private directory made in
// SetUp, and device answers from the responder installed for the row.
class TypedInputTest : public simtest::SimulatedDeviceTest {
 public:
  // Named through this class when the tables take its address.
  using simtest::SimulatedDeviceTest::Run;
  using simtest::SimulatedDeviceTest::RunKeepingTyped;
  using Result = std::pair<Frames, Texts>;
  using RunFn = Result (TypedInputTest::*)(const Device&, const std::function<void(ui::Dialog&)>&, size_t);

  // Opens the connection parameters, presses "Check EFT-POS connection" and
  // lets `type` act in its TID prompt before OK (then Cancel when the prompt
  // stayed open). Returns the frames the check sent and every message.
  Result RunTidCheck(const Device& device, const Action& type, size_t messages) {
    // The responder is installed before the dialog opens, since opening it already reads from the
    // device.
    sim.SetResponder(device.Responder());
    boxes.clear();
    // One OK is queued for each message the row expects, as the boxes come up inside the modal
    // call with nobody there to answer them.
    boxAnswers.assign(messages, ui::IDOK);
    cVer23Connection dialog;
    // Both handlers capture by reference, which is sound because DoModal below returns before the
    // locals go away. The outer one acts in the connection dialog and the inner one in the TID
    // prompt.
    ui::test::OnNextModal([&](ui::Dialog& d) {
      // Drops the frames sent while the dialog was loading, so that the row's list starts with the
      // first frame of the check.
      sim.ClearRequests();
      // Must be registered before the button is clicked: the click brings up the prompt and
      // returns after it has closed.
      ui::test::OnNextModal([&](ui::Dialog& prompt) {
        type(prompt);
        prompt.GetDlgItem(ui::IDOK).Click();
        // An accepted TID ends the prompt. A refused one leaves it open, and without Cancel the
        // modal loop would never return. The row with a TAB takes this path: its frames stop after
        // {176, "R09"}, with no P07.
        if (!prompt.IsEnding()) prompt.SendCommand(ui::IDCANCEL);
      });
      d.GetDlgItem(resources::fisc_connectivity::IDC_CHECK_EFTPOS_CONNECTION).Click();
      // Leaves by Cancel so that the writes of an OK do not join the frames of the check.
      d.SendCommand(ui::IDCANCEL);
    });
    dialog.DoModal();
    Texts shown;
    for (const auto& box : boxes) shown.push_back(box.text);
    // Answers left over when fewer messages came up than expected must not be used by the next
    // row.
    boxAnswers.clear();
    return {Received(), shown};
  }

 protected:
  // One line of a table. An empty `frames` is a claim of its own: nothing at all may be sent.
  // `messages` serves twice, as the texts expected in order and, by its size, as the number of
  // boxes the runner answers.
  struct Row {
    const char* name;
    RunFn run;
    // A copy, so a row's variant of the device is independent of the ones it was derived from.
    Device device;
    // Runs in the open dialog before the runner presses OK; in the TID rows it runs in the prompt
    // instead.
    Action type;
    Frames frames;  // sent by OK (by the check, in the TID rows)
    Texts messages;
  };

  // The variable and the settings file are in place before the base class is set up, so whatever
  // reads the settings from then on finds this directory and not the user's own configuration.
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("fisc_typed_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / kSetupOrganisation);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    const fs::path settings = dir_ / kSetupOrganisation / kFiscSettingsFile;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its permissions are changed.
    std::ofstream(settings) << "[Middleware]\nDefaultServerA=10.0.0.1ACQ001\nDefaultServerB=10.0.0.2ACQ002\n";
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    simtest::SimulatedDeviceTest::SetUp();
  }
  // Undoes SetUp in reverse: the base class first, while the settings directory still exists, then
  // the variable, and the directory last.
  void TearDown() override {
    simtest::SimulatedDeviceTest::TearDown();
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_);
  }

  // OK once with the device refusing what the row's device refuses, then the
  // device takes everything: the runner's OK shows what is sent then.
  Action RefusedThenAccepted(Action type, Device accepting) {
    // The first OK is pressed here and the second by the runner, so the dialog must stay open
    // after a refusal and keep the typed text. The responder is swapped between the two. The row's
    // frames hold the second OK alone, while its messages include the refusal of the first. No
    // password prompt is answered here, so this suits dialogs that write without one.
    return [this, type, accepting](ui::Dialog& d) {
      type(d);
      d.GetDlgItem(ui::IDOK).Click();
      sim.SetResponder(accepting.Responder());
    };
  }

  // Runs the rows one after another on the same fixture. The comparisons cover the complete lists
  // in order, so an extra frame, a missing one or a changed order fails the row.
  void Check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      // Adds the row's name to a failure, which would otherwise point at the same two lines
      // whichever row it came from.
      SCOPED_TRACE(row.name);
      const auto [frames, messages] = (this->*row.run)(row.device, row.type, row.messages.size());
      // EXPECT and not ASSERT, so that the messages are still compared and the later rows still
      // run after a mismatch.
      EXPECT_EQ(frames, row.frames);
      EXPECT_EQ(messages, row.messages);
    }
  }

  fs::path dir_;
};

using resources::fisc_connectivity::IDC_AES_KEY_URL;
using resources::fisc_connectivity::IDC_EFTPOS_IP;
using resources::fisc_connectivity::IDC_EFTPOS_KEY_URL;
using resources::fisc_connectivity::IDC_EFTPOS_PORT;
using resources::fisc_connectivity::IDC_EFTPOS_TIMEOUT;
using resources::fisc_connectivity::IDC_FIND_IP;
using resources::fisc_connectivity::IDC_TAX_SERVER_URL;

// Fields are all checked before the first write, so a row with a bad field expects no frames, not
// even for the good ones. An OK that gets through writes the fields in a fixed order and then
// reads the values back, also when one write was refused.
TEST_F(TypedInputTest, ConnectivityAndMiddlewareServers) {
  using namespace resources::fisc_middleware;
  const RunFn connectivity = &TypedInputTest::Run<cVer23Connection>;
  const RunFn middleware = &TypedInputTest::Run<cMiddleWareServersDlg>;
  const RunFn tidCheck = &TypedInputTest::RunTidCheck;
  // Answers are keyed by command and payload. R06 carries two values, port 4000 and time-out 20,
  // which go back as two frames, P064000 and P0920. The address under R08 is not among the frames
  // of an unchanged OK.
  Device conn;
  conn.holds = {{{176, "R00"}, "KEY"},        {{176, "R01"}, "SERVER KEY"}, {{176, "R02"}, "http://tax"},
                {{176, "R03"}, "http://aes"}, {{176, "R04"}, "http://eft"}, {{176, "R06"}, "4000,20"},
                {{176, "R08"}, "10.0.0.5"}};
  // The reads that follow the writes of an OK in the connectivity dialog, in the order it sends
  // them.
  const Frames reload = {{176, "R00"}, {176, "R01"}, {176, "R02"}, {176, "R03"},
                         {176, "R04"}, {176, "R06"}, {176, "R08"}};
  // The refused R06 takes both port and time-out away. Typing the port 5000 brings back P065000
  // alone; the time-out stays unwritten.
  Device unreadConn = conn;
  unreadConn.refuses = {{176, "R02"}, {176, "R06"}};
  Device refusingConn = conn;
  refusingConn.refuses = {{176, "P03"}};
  // Code page 1253 assigns no character to 0xAA and 0x81. The device's own bytes must survive
  // being loaded and written back, although the same positions are refused when typed.
  Device undefinedByte = conn;
  undefinedByte.holds[{176, "R02"}] = "http://t\xAA\x81x";
  // Seven characters and 209 alphas make 216, exactly the limit. In UTF-8 each alpha takes two
  // bytes, 425 in all, so a check that counted UTF-8 bytes would refuse this URL.
  std::string alphas = "http://";
  for (int i = 0; i < 209; ++i) alphas += "\u03B1";

  Device servers;
  // Entry n holds "1.1.1.n" followed by "ACQ10n", so that a value written to the wrong entry shows
  // up in the frames.
  for (int n = 0; n < 4; ++n) servers.holds[{146, std::to_string(n)}] = "1.1.1." + std::to_string(n) + "ACQ10" + std::to_string(n);
  const Frames serversRead = {{146, "0"}, {146, "1"}, {146, "2"}, {146, "3"}};
  const Frames serversWritten = {{148, "01.1.1.0ACQ100"}, {148, "11.1.1.1ACQ101"}, {148, "21.1.1.2ACQ102"},
                                 {148, "31.1.1.3ACQ103"}};
  // With entry 0 refused, OK writes nothing and the reading stops at that entry, so the row
  // expects the single frame {146, "0"} and a message naming the rows held back.
  Device unreadServers = servers;
  unreadServers.refuses = {{146, "0"}};
  // "2" matches the payload that starts with index 2. The write of entry 3 still follows, so one
  // refusal does not stop the rest.
  Device refusingServers = servers;
  refusingServers.refuses = {{148, "2"}};
  // 7 + 210 = 217 characters, one more than the 216 that fit behind the three characters "P02".
  const std::string longUrl = "http://" + std::string(210, 'u');
  // One more than the 218 characters that fit behind the one-digit index.
  const std::string longEntry(219, '1');
  // Sets the text directly, unlike Type, which goes through the field's own checks. The numeric
  // rows use it so that texts such as "-1" or "abc" reach the check made by OK.
  const auto typed = [](int id, const char* text) { return [=](ui::Dialog& d) { d.SetDlgItemText(id, text); }; };
  // The click toggles the box. The two rows with a bad EFT-POS IP do it first, because the address
  // is looked at when the device is not left to find it.
  const auto uncheckFindIp = [](ui::Dialog& d) { d.GetDlgItem(IDC_FIND_IP).Click(); };

  // The rows follow one line through the input rules: spaces around a number and line breaks at
  // the end are dropped, a TAB or an inner line break is refused, and an accent typed apart is
  // joined to its letter before conversion, so alpha with U+0301 goes out as the single byte 0xDC.
  // A time-out of 0 or an empty one leaves out the P09 frame and says so, while the other fields
  // are still written.
  Check({
      {"a letter outside the code page", connectivity, conn, Type(IDC_TAX_SERVER_URL, "http://caf\u00E9.gr"), {},
       {NotInCodePage("Tax server connection URL", 11)}},
      {"an unchanged OK writes back what was read", connectivity, conn, kNothing,
       Frames{{176, "P02http://tax"}, {176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P064000"}, {176, "P0920"}} +
           reload,
       {}},
      {"failed reads, then OK", connectivity, unreadConn, kNothing,
       Frames{{176, "P03http://aes"}, {176, "P04http://eft"}} + reload,
       {NotRead("Tax server connection URL, EFT-POS port")}},
      {"failed read, then the value typed", connectivity, unreadConn,
       [](ui::Dialog& d) { d.SetDlgItemText(IDC_EFTPOS_PORT, "5000"); },
       Frames{{176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P065000"}} + reload,
       {NotRead("Tax server connection URL")}},
      {"a write refused", connectivity, refusingConn, kNothing,
       Frames{{176, "P02http://tax"}, {176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P064000"}, {176, "P0920"}} +
           reload,
       {"Write parameter error !!!"}},
      {"a refused write, then OK sends the typed value", connectivity, refusingConn,
       RefusedThenAccepted(Type(IDC_AES_KEY_URL, "http://new"), conn),
       Frames{{176, "P02http://tax"}, {176, "P03http://new"}, {176, "P04http://eft"}, {176, "P064000"}, {176, "P0920"}} +
           reload,
       {"Write parameter error !!!"}},
      {"bytes the code page leaves undefined, read and left unchanged", connectivity, undefinedByte, kNothing,
       Frames{{176, "P02http://t\xAA\x81x"}, {176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P064000"},
              {176, "P0920"}} +
           reload,
       {}},
      {"\u00FF typed", connectivity, conn, Type(IDC_TAX_SERVER_URL, "http://\u00FF"), {},
       {NotInCodePage("Tax server connection URL", 8)}},
      {"a URL too long for a frame", connectivity, conn, Type(IDC_TAX_SERVER_URL, longUrl.c_str()), {},
       {TooLong("Tax server connection URL", 216)}},
      {"the longest URL, counted in the device's bytes", connectivity, conn, Type(IDC_TAX_SERVER_URL, alphas.c_str()),
       Frames{{176, "P02http://" + std::string(209, '\xE1')}, {176, "P03http://aes"}, {176, "P04http://eft"},
              {176, "P064000"}, {176, "P0920"}} +
           reload,
       {}},
      {"port 65536", connectivity, conn, typed(IDC_EFTPOS_PORT, "65536"), {},
       {"EFT-POS port: enter a number from 0 to 65535."}},
      {"port -1", connectivity, conn, typed(IDC_EFTPOS_PORT, "-1"), {},
       {"EFT-POS port: enter a number from 0 to 65535."}},
      {"a port pasted with spaces", connectivity, conn, typed(IDC_EFTPOS_PORT, " 5000 "),
       Frames{{176, "P02http://tax"}, {176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P065000"}, {176, "P0920"}} +
           reload,
       {}},
      {"time-out 12.5", connectivity, conn, typed(IDC_EFTPOS_TIMEOUT, "12.5"), {},
       {"Timeout: enter a whole number of 0 or more."}},
      {"time-out 1e3", connectivity, conn, typed(IDC_EFTPOS_TIMEOUT, "1e3"), {},
       {"Timeout: enter a whole number of 0 or more."}},
      {"time-out -5", connectivity, conn, typed(IDC_EFTPOS_TIMEOUT, "-5"), {},
       {"Timeout: enter a whole number of 0 or more."}},
      {"time-out abc", connectivity, conn, typed(IDC_EFTPOS_TIMEOUT, "abc"), {},
       {"Timeout: enter a whole number of 0 or more."}},
      {"EFT-POS IP 256.1.1.1", connectivity, conn, Both(uncheckFindIp, typed(IDC_EFTPOS_IP, "256.1.1.1")), {},
       {NotAnAddress("EFT-POS IP")}},
      {"a Greek EFT-POS IP", connectivity, conn, Both(uncheckFindIp, Type(IDC_EFTPOS_IP, "\u03B1.1.1.1")), {},
       {NotAnAddress("EFT-POS IP")}},
      {"entry 0 not read, then OK", middleware, unreadServers, kNothing, {{146, "0"}},
       {NotRead("Row 1, Row 2, Row 3, Row 4")}},
      {"a letter outside the code page", middleware, servers, Type(IDC_MIDDLEWARE_ROW1, "1.1.1.1ACQ\u0141"), {},
       {NotInCodePage("Row 1", 11)}},
      {"a write refused", middleware, refusingServers, kNothing, serversWritten + serversRead, {Refused("Row 2")}},
      {"a refused write, then OK sends the typed value", middleware, refusingServers,
       RefusedThenAccepted(Type(IDC_MIDDLEWARE_ROW2, "9.9.9.9ACQ999"), servers),
       Frames{{148, "01.1.1.0ACQ100"}, {148, "11.1.1.1ACQ101"}, {148, "29.9.9.9ACQ999"}, {148, "31.1.1.3ACQ103"}} +
           serversRead,
       {Refused("Row 2")}},
      {"an entry too long for a frame", middleware, servers, Type(IDC_MIDDLEWARE_ROW1, longEntry.c_str()), {},
       {TooLong("Row 1", 218)}},
      {"a URL pasted with a TAB before it", connectivity, conn, Type(IDC_TAX_SERVER_URL, "\thttp://tax.gr/s\r\n"), {},
       {NoControl("Tax server connection URL")}},
      {"a URL pasted with a line break after it", connectivity, conn, Type(IDC_TAX_SERVER_URL, "http://tax.gr/s\r\n"),
       Frames{{176, "P02http://tax.gr/s"}, {176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P064000"},
              {176, "P0920"}} +
           reload,
       {}},
      {"a URL pasted with a line feed after it", connectivity, conn, Type(IDC_EFTPOS_KEY_URL, "http://eft.gr/k\n"),
       Frames{{176, "P02http://tax"}, {176, "P03http://aes"}, {176, "P04http://eft.gr/k"}, {176, "P064000"},
              {176, "P0920"}} +
           reload,
       {}},
      {"a line break inside a URL", connectivity, conn, Type(IDC_AES_KEY_URL, "http://a\r\nb"), {},
       {NoControl("AES key receiving URL")}},
      {"a port pasted with a TAB", connectivity, conn, Type(IDC_EFTPOS_PORT, "\t5000"), {}, {NoControl("EFT-POS port")}},
      {"time-out 0 typed", connectivity, conn, Type(IDC_EFTPOS_TIMEOUT, "0"),
       Frames{{176, "P02http://tax"}, {176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P064000"}} + reload,
       {"Timeout 0 is not written: the device keeps the one it has."}},
      {"time-out emptied", connectivity, conn, Type(IDC_EFTPOS_TIMEOUT, ""),
       Frames{{176, "P02http://tax"}, {176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P064000"}} + reload,
       {"An empty Timeout is not written: the device keeps the one it has."}},
      {"an accent typed apart from its letter", connectivity, conn, Type(IDC_TAX_SERVER_URL, "http://\u03B1\u0301"),
       Frames{{176, "P02http://\xDC"}, {176, "P03http://aes"}, {176, "P04http://eft"}, {176, "P064000"},
              {176, "P0920"}} +
           reload,
       {}},
      {"a TID pasted with a line break after it", tidCheck, conn,
       Type(resources::fisc_connectivity::IDC_KEY_VALUE, "TID0009\r\n"),
       {{176, "P0920"}, {176, "R09"}, {176, "P07TID0009"}, {176, "R05"}, {176, "R08"}}, {}},
      {"a TID pasted with a TAB before it", tidCheck, conn,
       Type(resources::fisc_connectivity::IDC_KEY_VALUE, "\tTID0009\r\n"), {{176, "P0920"}, {176, "R09"}},
       {NoControl("Set EFT-POS TID")}},
      {"an entry pasted with a TAB before it", middleware, servers,
       Type(IDC_MIDDLEWARE_ROW1, "\t10.1.1.9ACQ109\r\n"), {}, {NoControl("Row 1")}},
      {"an entry pasted with a carriage return after it", middleware, servers,
       Type(IDC_MIDDLEWARE_ROW1, "10.1.1.9ACQ109\r"),
       Frames{{148, "01.1.1.0ACQ100"}, {148, "110.1.1.9ACQ109"}, {148, "21.1.1.2ACQ102"}, {148, "31.1.1.3ACQ103"}} +
           serversRead,
       {}},
  });
}

// The five addresses travel as one record, so changing one sends them all. The dialog does not
// read the settings back after the write, which is why these rows have no frames after it.
TEST_F(TypedInputTest, TcpIpSettings) {
  const RunFn tcpIp = &TypedInputTest::Run<tcpIpConfig>;
  Device device;
  device.holds = {{{37, "R"}, "192,168,1,10,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4"}};
  Device unread = device;
  // With nothing read, OK sends no record at all, since it would hold addresses that came from
  // neither the device nor the technician.
  unread.refuses = {{37, "R"}};
  const auto type = [](const char* address) {
    return [address](ui::Dialog& d) { d.SetDlgItemText(resources::IDC_TCPIP_STATIC_IP, address); };
  };
  // Leaves the gateway invalid as the starting point for the DHCP rows.
  const Action clearGateway = [](ui::Dialog& d) { d.SetDlgItemText(resources::IDC_TCPIP_GATEWAY, ""); };
  // A toggle: one click ticks DHCP, and two restore the unticked state.
  const Action clickDhcp = [](ui::Dialog& d) { d.GetDlgItem(resources::IDC_TCPIP_DHCP).Click(); };
  // With DHCP ticked a cleared gateway is no error, and the record carries the gateway the device
  // gave, 192,168,1,1. Unticking it makes the typed fields count again, so the still empty gateway
  // is refused.
  Check({
      {"an octet of 300", tcpIp, device, type("192.168.1.300"), {},
       {"Static IP: 300 is not a valid entry. Specify a value between 0 and 255."}},
      {"an address typed", tcpIp, device, type("10.0.0.2"), {{37, "P0,10,0,0,2,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4"}},
       {}},
      {"a three-octet address", tcpIp, device, type("192.168.1"), {}, {NotAnAddress("Static IP")}},
      {"an empty octet", tcpIp, device, type("192..1.10"), {}, {NotAnAddress("Static IP")}},
      {"a cleared gateway", tcpIp, device, [](ui::Dialog& d) { d.SetDlgItemText(resources::IDC_TCPIP_GATEWAY, ""); },
       {}, {NotAnAddress("Gateway")}},
      {"an address pasted with spaces around it", tcpIp, device, Type(resources::IDC_TCPIP_STATIC_IP, " 10.0.0.2 "),
       {{37, "P0,10,0,0,2,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4"}}, {}},
      {"a paste that is no address leaves the field as it was", tcpIp, device,
       Type(resources::IDC_TCPIP_STATIC_IP, "10.0.0.2/24"),
       {{37, "P0,192,168,1,10,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4"}}, {}},
      {"failed read, then OK", tcpIp, unread, kNothing, {}, {"Check device connection and \"SIG\" mode !!!"}},
      {"a cleared gateway, then DHCP ticked", tcpIp, device, Both(clearGateway, clickDhcp),
       {{37, "P22,192,168,1,10,255,255,255,0,192,168,1,1,8,8,8,8,8,8,4,4"}}, {}},
      {"a cleared gateway, DHCP ticked and unticked", tcpIp, device,
       Both(clearGateway, Both(clickDhcp, clickDhcp)), {}, {NotAnAddress("Gateway")}},
  });
}

// Some of these dialogs report a failed read as they open, before OK, so that message comes first
// in the row even when the later write succeeds. The four VAT rates go out in one frame after the
// password, which means a rate that is neither read nor typed blocks the whole write.
TEST_F(TypedInputTest, UrlSerialNumberAndVatRates) {
  using namespace resources::fisc_url_serial_vat;
  const RunFn url = &TypedInputTest::Run<CSetQR_URL>;
  const RunFn serial = &TypedInputTest::Run<CSetSN>;
  const RunFn rates = &TypedInputTest::Run<CSetTaxRates>;
  Device device;
  // The URL holds a comma itself: the answer may be split at the first comma, after 97, but not at
  // the later one, or "b=2" would be lost on the way back.
  device.holds = {{{149, "R97"}, "97,http://qr.gr/v?a=1,b=2"}, {{97, ""}, "6.00,13.00,24.00,36.00"}};
  Device unread = device;
  // "R" matches "R97" from its start, and the empty text matches the rate request, whose payload
  // is empty.
  unread.refuses = {{149, "R"}, {97, ""}};
  Device zeroRate = device;
  // A rate of 0 is a real value and must not be taken for one that could not be read: it goes back
  // as 0.00.
  zeroRate.holds[{97, ""}] = "6.00,13.00,24.00,0.00";
  Device partial = device;
  // The answer arrives, yet neither -1 nor "abc" counts as a rate, so groups three and four are
  // treated as not given while the first two are kept.
  partial.holds[{97, ""}] = "6.00,13.00,-1,abc";
  // Shared by the rows on the unread device. It is shown whatever the technician does next, so it
  // leads each of their message lists.
  const std::string ratesNotRead =
      "The VAT rates could not be read from the device: OK writes them only once you have typed all four.";
  // A null pointer leaves a field alone, which differs from typing an empty text: the row then
  // depends on what the device gave for that group. The messages name the groups by code page 1253
  // bytes, where 0xC2, 0xC3 and 0xC4 are the Greek letters beta, gamma and delta.
  const auto typeRates = [](const char* a, const char* b, const char* c, const char* d) {
    return [=](ui::Dialog& dialog) {
      // Same order as `typed` below; the loop pairs the two by index.
      const int ids[4] = {IDC_VAT_RATE_A, IDC_VAT_RATE_B, IDC_VAT_RATE_C, IDC_VAT_RATE_D};
      const char* typed[4] = {a, b, c, d};
      for (int i = 0; i < 4; ++i) {
        if (typed[i] != nullptr) Type(ids[i], typed[i])(dialog);
      }
    };
  };
  // 7 + 209 = 216 characters, one over the 215 left behind "P97,".
  const std::string longUrl = "http://" + std::string(209, 'u');
  // One character over the limit of 215 that the message names.
  const std::string longSerial(216, '1');
  // Rates are parsed and sent with two decimals: "6,5" becomes 6.50 and "1.5e1" becomes 15.00.
  // U+00AA, U+0085 and U+00FF are typed because their numbers equal byte positions that code page
  // 1253 leaves undefined or that are no printable character there; copying the low byte would let
  // them through.
  Check({
      {"a stored URL with commas, unchanged", url, device, kNothing, {{149, "P97,http://qr.gr/v?a=1,b=2"}}, {}},
      {"failed read, then OK", url, unread, kNothing, {},
       {"The URL could not be read from the device: OK writes it only when you type one."}},
      {"failed read, then a URL typed", url, unread, [](ui::Dialog& d) { d.SetDlgItemText(IDC_URL, "http://new"); },
       {{149, "P97,http://new"}}, {"The URL could not be read from the device: OK writes it only when you type one."}},
      {"a letter outside the code page", url, device, Type(IDC_URL, "http://qr.gr/\u00E9"), {},
       {NotInCodePage("Set QR URL", 14)}},
      {"a comma in the serial number", serial, device, Type(IDC_SERIAL_NUMBER, "KMT,123"), {}, {NoComma("SN")}},
      {"a line feed in the serial number", serial, device, Type(IDC_SERIAL_NUMBER, "KMT\n123"), {}, {NoControl("SN")}},
      {"a letter outside the code page", serial, device, Type(IDC_SERIAL_NUMBER, "KMT\u00C9"), {},
       {NotInCodePage("SN", 4)}},
      {"a rate with the decimal comma", rates, device, WithPassword(Type(IDC_VAT_RATE_A, "6,5")),
       {{181, "pw"}, {96, "6.50,13.00,24.00,36.00"}}, {}},
      {"a password outside the code page", rates, device,
       [](ui::Dialog& d) {
         d.SetDlgItemText(IDC_VAT_RATE_A, "7");
         // Written out instead of using WithPassword, since the password here has to be refused.
         // It goes in through Type because the letter lies outside the code page.
         ui::test::OnNextModal([](ui::Dialog& p) {
           Type(resources::fisc_main::IDC_PASSWORD, "p\u00E4ss")(p);
           p.GetDlgItem(ui::IDOK).Click();
           // The refused password keeps the prompt open. Cancel closes it so that OK in the rates
           // dialog can return, and neither the password nor the rates are sent.
           if (!p.IsEnding()) p.SendCommand(ui::IDCANCEL);
         });
       },
       {}, {NotInCodePage("Service Password", 2)}},
      {"failed read, then OK", rates, unread, kNothing, {}, {ratesNotRead}},
      {"a rate of 0 read and kept", rates, zeroRate, WithPassword(Type(IDC_VAT_RATE_A, "6.5")),
       {{181, "pw"}, {96, "6.50,13.00,24.00,0.00"}}, {}},
      {"failed read, then a change to A", rates, unread, typeRates("7", nullptr, nullptr, nullptr), {},
       {ratesNotRead, "Not written: the four VAT rates go out together, and these were neither read from the device "
                      "nor typed: group \xC2, group \xC3, group \xC4."}},
      {"failed read, then all four typed", rates, unread, WithPassword(typeRates("7", "13", "24", "0")),
       {{181, "pw"}, {96, "7.00,13.00,24.00,0.00"}}, {ratesNotRead}},
      {"failed read, then Set default", rates, unread,
       WithPassword([](ui::Dialog& d) { d.GetDlgItem(IDC_VAT_SET_DEFAULT).Click(); }),
       {{181, "pw"}, {96, "6.00,13.00,23.00,36.00"}}, {ratesNotRead}},
      {"groups without a rate, then a change to A", rates, partial, typeRates("7", nullptr, nullptr, nullptr), {},
       {"The device gave no VAT rate for group \xC3, group \xC4: OK writes the four rates together, so only once you "
        "have typed these.",
        "Not written: the four VAT rates go out together, and these were neither read from the device nor typed: "
        "group \xC3, group \xC4."}},
      {"groups without a rate, untouched", rates, partial, kNothing, {},
       {"The device gave no VAT rate for group \xC3, group \xC4: OK writes the four rates together, so only once you "
        "have typed these."}},
      {"a rate of -1", rates, device, typeRates(nullptr, "-1", nullptr, nullptr), {},
       {"VAT group \xC2: enter a rate of 0 or more."}},
      {"a rate typed as an exponent", rates, device, WithPassword(typeRates(nullptr, nullptr, nullptr, "1.5e1")),
       {{181, "pw"}, {96, "6.00,13.00,24.00,15.00"}}, {}},
      {"a rate with spaces pasted around it", rates, device,
       WithPassword(typeRates(" 6.5 ", nullptr, nullptr, nullptr)),
       {{181, "pw"}, {96, "6.50,13.00,24.00,36.00"}}, {}},
      {"a URL too long for a frame", url, device, Type(IDC_URL, longUrl.c_str()), {}, {TooLong("Set QR URL", 215)}},
      {"\u00AA in the URL", url, device, Type(IDC_URL, "http://qr.gr/\u00AA"), {}, {NotInCodePage("Set QR URL", 14)}},
      {"a C1 control in the URL", url, device, Type(IDC_URL, "http://qr.gr/\u0085"), {},
       {NotInCodePage("Set QR URL", 14)}},
      {"\u00FF in the serial number", serial, device, Type(IDC_SERIAL_NUMBER, "KMT\u00FF"), {},
       {NotInCodePage("SN", 4)}},
      {"a serial number too long for a frame", serial, device, Type(IDC_SERIAL_NUMBER, longSerial.c_str()), {},
       {TooLong("SN", 215)}},
      {"a URL pasted with a TAB before it", url, device, Type(IDC_URL, "\thttp://qr.gr/q\r\n"), {},
       {NoControl("Set QR URL")}},
      {"a URL pasted with a line break after it", url, device, Type(IDC_URL, "http://qr.gr/q\r\n"),
       {{149, "P97,http://qr.gr/q"}}, {}},
      {"a TAB in the serial number", serial, device, Type(IDC_SERIAL_NUMBER, "KMT\t123"), {}, {NoControl("SN")}},
      {"a rate that is no number", rates, device, typeRates(nullptr, nullptr, "2x", nullptr), {},
       {"VAT group \xC3: enter a number."}},
      {"a rate with two signs", rates, device, typeRates(nullptr, "+-5", nullptr, nullptr), {},
       {"VAT group \xC2: enter a number."}},
      {"a rate pasted with a line break after it", rates, device,
       WithPassword(typeRates(nullptr, "13.5\r\n", nullptr, nullptr)),
       {{181, "pw"}, {96, "6.00,13.50,24.00,36.00"}}, {}},
  });
}

// Number, password and name share the record "05,1234,MARIA", so none of them may hold a comma and
// the room for one depends on the length of the others. The limits in the rows follow from 219
// characters for the whole record.
TEST_F(TypedInputTest, OperatorNameAndPassword) {
  const RunFn name = &TypedInputTest::Run<CSetClerkName>;
  const RunFn password = &TypedInputTest::Run<CSetClerkPass>;
  Device device;
  device.holds = {{{196, ""}, "0,0"}};
  Device refusing = device;
  // The empty text matches whatever follows command 102, so the write is refused for any operator.
  // The status request 196 before it still succeeds.
  refusing.refuses = {{102, ""}};
  // One too many: "05," takes 3, "1234" 4 and the next comma 1, which leaves 219 - 8 = 211 for the
  // name.
  const std::string longName(212, 'N');
  // Beside the name MARIA the password has 219 - 3 - 1 - 5 = 210 characters. Together with
  // `nameAsLong` the record is 3 + 216 + 1 + 216 = 436 long, which is 217 too many, and as neither
  // field could make room alone the message names both.
  const std::string longPassword(216, 'P');
  const std::string nameAsLong(216, 'N');
  // 3 + 214 + 1 = 218, so a single character is left for the name. The message is then about the
  // name and not about the whole record.
  const std::string password214(214, 'P');
  const std::string name215(215, 'N');
  // Serves both dialogs, which use the same control ids: in the password dialog the third argument
  // lands in the field its messages call "New password". The number is set directly so that "x5"
  // and "+-5" reach the check made by OK.
  const auto fill = [](const char* number, const char* second, const char* third) {
    return [=](ui::Dialog& d) {
      d.SetDlgItemText(resources::IDC_CLERK_NUMBER, number);
      Type(resources::IDC_CLERK_PASSWORD, second)(d);
      Type(resources::IDC_CLERK_NAME, third)(d);
    };
  };
  // An operator number of 5 goes out as "05". Checks come before the status request 196, so a
  // refused text sends nothing. The oxia letter U+1F71 is canonically the same as alpha with tonos
  // and therefore ends up as the same byte, 0xDC, as the accent typed apart.
  Check({
      {"Greek name", name, device, fill("5", "1234", "\u039C\u0391\u03A1\u0399\u0391"),
       {{196, ""}, {102, "05,1234,\xCC\xC1\xD1\xC9\xC1"}}, {}},
      {"a letter outside the code page", name, device, fill("5", "1234", "Caf\u00E9"), {}, {NotInCodePage("Name", 4)}},
      {"a comma in the password", name, device, fill("5", "00,00", "MARIA"), {}, {NoComma("Password")}},
      {"a line feed in the name", name, device, fill("5", "1234", "MA\nRIA"), {}, {NoControl("Name")}},
      {"a comma in the new password", password, device, fill("5", "1234", "1,2"), {}, {NoComma("New password")}},
      {"the name refused", name, refusing, fill("5", "1234", "MARIA"), {{196, ""}, {102, "05,1234,MARIA"}},
       {Refused("Operator name")}},
      {"a name too long for a frame", name, device, fill("5", "1234", longName.c_str()), {}, {TooLong("Name", 211)}},
      {"a long hidden password", name, device, fill("5", longPassword.c_str(), "MARIA"), {},
       {TooLong("Password", 210)}},
      {"a password and a name that leave each other no room", name, device,
       fill("5", longPassword.c_str(), nameAsLong.c_str()), {}, {RecordTooLong(217, "Password, Name")}},
      {"a password that leaves the name one character", name, device,
       fill("5", password214.c_str(), name215.c_str()), {}, {TooLong("Name", 1)}},
      {"an operator number that is no number", name, device, fill("x5", "1234", "MARIA"), {},
       {"Number: enter an integer."}},
      {"an operator number with two signs", name, device, fill("+-5", "1234", "MARIA"), {},
       {"Number: enter an integer."}},
      {"a TAB in the password", name, device, fill("5", "\t1234", "MARIA"), {}, {NoControl("Password")}},
      {"a name pasted with a line break after it", name, device, fill("5", "1234", "MARIA\r\n"),
       {{196, ""}, {102, "05,1234,MARIA"}}, {}},
      {"an accent typed apart from its letter", name, device, fill("5", "1234", "\u03B1\u0301\u03BB"),
       {{196, ""}, {102, "05,1234,\xDC\xEB"}}, {}},
      {"the polytonic oxia", name, device, fill("5", "1234", "\u1F71\u03BB"), {{196, ""}, {102, "05,1234,\xDC\xEB"}},
       {}},
  });
}

// An OK writes back the departments that were read, not just the edited one, and then reads all 24
// again. A typed field is checked strictly, while text the device itself supplied goes back as it
// came unless the record has become too long.
TEST_F(TypedInputTest, Departments) {
  using namespace resources;
  const RunFn departments = &TypedInputTest::Run<cDeptProg>;
  Device device;
  // A name ends in a line feed and the byte of its VAT group, here 0xC2. The record is rearranged
  // on the way back: "0,0102,1,0,0.00" after the price holds the first flag, then the other three
  // flags and the 2 run together, and the maximum price before the last field.
  device.holds = {{{196, ""}, "0,0"}, {{131, "R3"}, "3,7,TEA\n\xC2,1.20,0,0,0,0,1,0,2,0,0"}};
  Device unread = device;
  unread.refuses = {{131, "R1"}};
  Device refusing = device;
  // Stops the write of department 3 and not its read, whose payload starts with "R3".
  refusing.refuses = {{131, "P3"}};
  // Department 5 beside what the device holds in department 3.
  const std::string coffee = "5,7,COFFEE\n\xC1,2.00,0,0,0,0,1,0,2,0,0";
  Device tabInName = device;
  // A TAB is refused when typed, but here it was read, and a price change in department 5 must not
  // be blocked by a name the technician never touched.
  tabInName.holds[{131, "R3"}] = "3,7,DEPT\t3\n\xC2,1.20,0,0,0,0,1,0,2,0,0";
  tabInName.holds[{131, "R5"}] = coffee;
  Device longMaxPrice = device;
  // A maximum price of 5.00 takes three characters more than 0, so the room for the name falls
  // from 194 to 191.
  longMaxPrice.holds[{131, "R3"}] = "3,7,TEA\n\xC2,1.20,0,0,0,0,1,0,2,0,5.00";
  // Flags of -1 go back as 4294967295: the record no longer fits a frame.
  Device unsendable = device;
  // Around the name of 170 the record needs 3 + 2 + 4 characters for start, group and price, and
  // 52 for the rest, where the four flags take 10 each. That makes 231, which is 12 over 219, so
  // department 3 is skipped and reported while department 5 is written.
  unsendable.holds[{131, "R3"}] = "3,7," + std::string(170, 'N') + "\n\xC2,1.20,0,0,-1,-1,-1,-1,2,0,0";
  unsendable.holds[{131, "R5"}] = coffee;
  // With flags of -1 and a maximum price of 9.99, a price above it sends flag 4 as 1: the record takes
  // 9 characters less than with the stored flag.
  Device forcedFlag = device;
  // With the price 1234567.89 the record would be 220 long with the stored flag 4, one too many.
  // With 1 in its place it is 211 and fits. The longer price in the table is still refused, and
  // the limit given is 9, reckoned with the ten-digit flag.
  forcedFlag.holds[{131, "R3"}] = "3,7," + std::string(150, 'N') + "\n\xC2,1.20,0,0,-1,-1,-1,-1,2,0,9.99";
  // The device's name alone fills the record to the last character the frame holds.
  Device fullName = device;
  // Without a price the record is exactly 219 long. Typing "5" makes it 220, over by 1, and the
  // price of 300 digits is over by 300. No shorter price would help, so the message asks for a
  // shorter name, although the technician did not type that name.
  fullName.holds[{131, "R3"}] = "3,7," + std::string(159, 'N') + "\n\xC2,1.20,0,0,-1,-1,-1,-1,2,0,0.00";
  // Over the 194 characters left by the 25 that the rest of the record takes with price 1.20 and
  // maximum price 0.
  const std::string longName(200, 'N');
  // Just one over the 191 that the longer maximum price leaves.
  const std::string name192(192, 'N');
  // Three fields of 100 with 20 characters around them give 320, which is 101 over 219. Each would
  // fit alone, so the message names all three.
  const std::string name100(100, 'N');
  const std::string price100(100, '1');
  const std::string price300(300, '1');
  Frames reads;
  // Departments are numbered from 1, so R3 is the third element.
  for (int n = 1; n <= 24; ++n) reads.emplace_back(131, "R" + std::to_string(n));
  // A row not written for the device's text keeps what the technician typed in it.
  Frames readsBut3 = reads;
  // Index 2 is R3. The two rows on the unsendable device differ here: department 3 is read again
  // when it was untouched, and left alone when a price was typed in it.
  readsBut3.erase(readsBut3.begin() + 2);
  // The status request that comes once before the first department is written. In the frames
  // below, the literal is split after "\xC2" and "\xC1" because a hex escape would otherwise
  // swallow the digits of the price.
  const Frames report = {{196, ""}};
  // The comma has three meanings in this table: a decimal sign in a price, so "1,30" goes out as
  // 1.30; part of the text in a name; and refused in the maximum price.
  Check({
      {"a price with the decimal comma", departments, device, Type(kDeptPriceIds[2], "1,30"),
       report + Frames{{131, "P3,TEA\n\xC2" "1.30,0,0102,1,0,0.00"}} + reads, {}},
      {"a line feed in a name", departments, device, Type(kDeptNameIds[2], "TEA\nGREEN"), {},
       {NoControl("Name of department 3")}},
      {"a comma in a name is the device's own", departments, device, Type(kDeptNameIds[2], "TEA, GREEN"),
       report + Frames{{131, "P3,TEA, GREEN\n\xC2" "1.20,0,0102,1,0,0.00"}} + reads, {}},
      {"a letter outside the code page", departments, device, Type(kDeptNameIds[2], "T\u00C9A"), {},
       {NotInCodePage("Name of department 3", 2)}},
      {"a comma in a maximum price", departments, device, Type(kDeptMaxPriceIds[2], "1,234.50"), {},
       {NoComma("Max price of department 3")}},
      {"a refused write, then OK sends the typed value", departments, refusing,
       RefusedThenAccepted(Type(kDeptNameIds[2], "COFFEE"), device),
       report + Frames{{131, "P3,COFFEE\n\xC2" "1.20,0,0102,1,0,0.00"}} + reads, {Refused("department 3")}},
      {"a name too long for a frame", departments, device, Type(kDeptNameIds[2], longName.c_str()), {},
       {TooLong("Name of department 3", 194)}},
      {"a name too long beside a long maximum price", departments, longMaxPrice,
       Type(kDeptNameIds[2], name192.c_str()), {}, {TooLong("Name of department 3", 191)}},
      {"a TAB the device holds in a name, and a price changed elsewhere", departments, tabInName,
       Type(kDeptPriceIds[4], "2.50"),
       report + Frames{{131, "P3,DEPT\t3\n\xC2" "1.20,0,0102,1,0,0.00"}, {131, "P5,COFFEE\n\xC1" "2.50,0,0102,1,0,0.00"}} +
           reads,
       {}},
      {"a record the device gave too long to go back", departments, unsendable, Type(kDeptPriceIds[4], "2.50"),
       report + Frames{{131, "P5,COFFEE\n\xC1" "2.50,0,0102,1,0,0.00"}} + reads,
       {"Too long to send back as the device gave it, so not written: department 3."}},
      {"a price typed where the device gave the record too long", departments, unsendable,
       Type(kDeptPriceIds[2], "1.50"),
       report + Frames{{131, "P5,COFFEE\n\xC1" "2.00,0,0102,1,0,0.00"}} + readsBut3,
       {"Too long to send back as the device gave it, so not written: department 3."}},
      {"name, price and maximum price typed 100 characters each", departments, device,
       Both(Type(kDeptNameIds[2], name100.c_str()),
            Both(Type(kDeptPriceIds[2], price100.c_str()), Type(kDeptMaxPriceIds[2], price100.c_str()))),
       {}, {RecordTooLong(101, "Name of department 3, Price of department 3, Max price of department 3")}},
      {"a TAB typed in a name", departments, device, Type(kDeptNameIds[2], "TEA\t3"), {},
       {NoControl("Name of department 3")}},
      {"a name pasted with a line break after it", departments, device, Type(kDeptNameIds[2], "GREEN TEA\r\n"),
       report + Frames{{131, "P3,GREEN TEA\n\xC2" "1.20,0,0102,1,0,0.00"}} + reads, {}},
      {"a C1 control in a name", departments, device, Type(kDeptNameIds[2], "TEA\u0081"), {},
       {NotInCodePage("Name of department 3", 4)}},
      {"a price above the maximum, which sends flag 4 as 1", departments, forcedFlag,
       Type(kDeptPriceIds[2], "1234567.89"),
       report + Frames{{131, "P3," + std::string(150, 'N') + "\n\xC2" "1234567.89,4294967295,4294967295429496729512,1,"
                                 "9.99,0.00"}} + reads,
       {}},
      // The room named holds any price: one not above the maximum sends flag 4 as the device gave it.
      {"a price above the maximum too long beside the device's name", departments, forcedFlag,
       Type(kDeptPriceIds[2], "1234567890123456789012.45"), {}, {TooLong("Price of department 3", 9)}},
      {"a price typed where the device's name leaves it no room", departments, fullName, Type(kDeptPriceIds[2], "5"),
       {}, {"The record is too long for the device by 1 character: shorten Name of department 3, as the device gave "
            "it, to make room for Price of department 3."}},
      {"a price too long for a frame typed where the device's name leaves it no room", departments, fullName,
       Type(kDeptPriceIds[2], price300.c_str()), {},
       {RecordTooLong(300, "Name of department 3, as the device gave it, and Price of department 3")}},
      {"failed read, then a VAT group chosen", departments, unread,
       [](ui::Dialog& d) { d.GetDlgItem(kDeptVatIds[0]).SetCurSel(1); },
       report + Frames{{131, "P3,TEA\n\xC2" "1.20,0,0102,1,0,0.00"}} + reads, {NotRead("department 1")}},
  });
}

// Ten lines are numbered 0 to 9 here, and 8 and 9 are the advertisement lines. Changed header
// lines need the password 181 first and the confirmation 182 last; an OK that changes
// advertisement lines alone sends neither.
TEST_F(TypedInputTest, HeaderAndFooterLines) {
  using namespace resources::fisc_header;
  const RunFn header = &TypedInputTest::Run<CSetheaderFooter>;
  // Turns a line number into the id of its edit control. The controls are not in line order, hence
  // the detour through the dialog's own table.
  const auto edit = [](int line) { return IDC_LINE_EDIT_FIRST + CSetheaderFooter::kHeaderLineOrder[line]; };
  Device device;
  device.holds = {{{196, ""}, "0,0"}};
  for (int n = 0; n < 10; ++n) device.holds[{43, "I" + std::to_string(n)}] = n == 5 ? "123456789" : "L" + std::to_string(n);
  Device refusing = device;
  refusing.refuses = {{43, "1"}};
  Device unconfirmed = device;
  // Here the line itself is taken and the confirmation fails, so the message names the
  // confirmation and not the line.
  unconfirmed.refuses = {{182, ""}};
  Device unread = device;
  unread.refuses = {{43, "I3"}};
  Device unreadAfterVat = device;
  unreadAfterVat.refuses = {{43, "I6"}};
  // Well over the 217 characters a line may have.
  const std::string tooLong(300, 'A');
  // A bold line is sent with "#" before its text, so "#1 SHOP" in bold becomes "1##1 SHOP": line
  // number, mark, text. A plain line starting with "#" could not be told from a bold one and is
  // refused.
  Check({
      {"a line too long for a frame", header, device,
       [&](ui::Dialog& d) { Type(edit(1), tooLong.c_str())(d); }, {},
       {"Header line 2: enter no more than 217 characters."}},
      {"a letter outside the code page", header, device, Type(edit(8), "Caf\u00E9"), {},
       {NotInCodePage("Advertisement line 1", 4)}},
      {"a line refused", header, refusing,
       WithPassword(Both(Type(edit(1), "NEW"), Type(edit(8), "AD"))),
       {{181, "pw"}, {196, ""}, {43, "1NEW"}, {182, ""}},
       {Refused("Header line 2") + " The changed lines after it were not sent either."}},
      {"the confirmation refused", header, unconfirmed, WithPassword(Type(edit(1), "NEW")),
       {{181, "pw"}, {196, ""}, {43, "1NEW"}, {182, ""}}, {Refused("Header confirmation")}},
      {"failed read, then OK", header, unread, Type(edit(8), "AD"), {},
       {"The header could not be read from the device from Header line 4 on: the lines not read show \"Error\" and "
        "are written only when you type them.",
        "Only 9 digits number for VAT number!!!"}},
      {"a plain line starting with #", header, device, Type(edit(1), "#1 SHOP"), {},
       {"Header line 2: a line that is not bold cannot start with \"#\": tick Bold, or start it otherwise."}},
      {"a bold line starting with #", header, device,
       WithPassword(Both(Type(edit(1), "#1 SHOP"), [](ui::Dialog& d) { d.CheckDlgButton(IDC_BOLD_FIRST + 1, 1); })),
       {{181, "pw"}, {196, ""}, {43, "1##1 SHOP"}, {182, ""}}, {}},
      {"\u00D2 in an advertisement line", header, device, Type(edit(9), "AD\u00D2"), {},
       {NotInCodePage("Advertisement line 2", 3)}},
      {"a line pasted with a TAB before it", header, device, Type(edit(1), "\tSTREET 9\r\n"), {},
       {NoControl("Header line 2")}},
      {"a line pasted with a line break after it", header, device, WithPassword(Type(edit(1), "STREET 9\r\n")),
       {{181, "pw"}, {196, ""}, {43, "1STREET 9"}, {182, ""}}, {}},
      {"an advertisement line pasted with a carriage return after it", header, device, Type(edit(8), "AD\r"),
       {{196, ""}, {43, "8AD"}}, {}},
      {"a header line the code page cannot hold, then Advertisement lines only", header, device,
       [&](ui::Dialog& d) {
         // This text would be refused on its own. With the box for advertisement lines ticked,
         // header lines are not written and so must not block the OK.
         Type(edit(1), "Caf\u00E9")(d);
         d.GetDlgItem(IDC_ADVERT_ONLY).Click();
         Type(edit(8), "AD")(d);
       },
       {{196, ""}, {43, "8AD"}}, {}},
      {"failed read, then Bold ticked on a line not read and on one typed", header, unreadAfterVat,
       [&](ui::Dialog& d) {
         d.CheckDlgButton(IDC_BOLD_FIRST + 6, 1);
         Type(edit(8), "AD")(d);
         d.CheckDlgButton(IDC_BOLD_FIRST + 8, 1);
       },
       {{196, ""}, {43, "8#AD"}},
       {"The header could not be read from the device from Header line 6 on: the lines not read show \"Error\" and "
        "are written only when you type them.",
        NotRead("Header line 6")}},
  });
}

// The file has to be valid enough for the dialog to load it, so that the pasted path is judged by
// whether the logo's row really reaches the device.
TEST_F(TypedInputTest, LogoFile) {
  using namespace resources::fisc_logo;
  const RunFn logo = &TypedInputTest::Run<CLoadLogo>;
  Device device;
  device.holds = {{{128, ""}, "576,120"}};
  // A monochrome bitmap of one stored row of 8 dots on a white palette entry:
  // the row goes out as "0,3C".
  std::string bitmap = "BM" + std::string(64, '\0');
  // File size, pixel data offset, info header size, width, height, planes,
  // bit count, palette entry 0 and the row, each little-endian.
  const std::pair<size_t, uint32_t> fields[] = {{2, 66}, {10, 62}, {14, 40}, {18, 8}, {22, 1},
                                                {26, 1}, {28, 1}, {54, 0xFFFFFF}, {62, 0x3C}};
  // Keeps the fields in ascending order on purpose: each value fills four bytes, so the planes at
  // 26 also clear 28 and 29, and the bit count has to be written after them. The last one covers
  // bytes 62 to 65, the end of the 66-byte string.
  for (const auto& [at, value] : fields) {
    // Lowest byte first: 0x3C gives 3C 00 00 00, which is the row with the padding to four bytes
    // that the bitmap format asks for.
    for (size_t i = 0; i < 4; ++i) bitmap[at + i] = static_cast<char>(value >> (8 * i));
  }
  const std::string path = (dir_ / "logo.bmp").string();
  // Binary mode keeps the bytes as they are, and the temporary stream closes the file before a
  // dialog opens it. TearDown removes it along with the directory.
  std::ofstream(path, std::ios::binary) << bitmap;
  const std::string pasted = path + "\r\n";
  // The NUL comes right behind the path, hence the + 1. size() counts bytes, which equals the
  // character position as long as the path is plain ASCII.
  const std::string refusal = "Logo file: character " + std::to_string(path.size() + 1) + " cannot be in a file name.";
  // Type cannot do this: its text is a C string and would end at the NUL. The character is
  // therefore appended to the QString and set directly.
  const Action typeNul = [&path](ui::Dialog& d) {
    static_cast<QLineEdit*>(d.GetDlgItem(IDC_LOGO_PATH).widget())->setText(QString::fromStdString(path) + QChar(0));
  };
  // The last row uses RunKeepingTyped because its frame {43, "L0"} goes out when Disable is
  // clicked, during the row's own action and not on OK.
  Check({
      {"a path pasted with a line break after it", logo, device, Type(IDC_LOGO_PATH, pasted.c_str()),
       {{128, ""}, {115, "0,3C"}}, {}},
      {"a NUL in the path", logo, device, typeNul, {}, {refusal}},
      // The switch goes out whatever the path holds; OK then refuses the path.
      {"Disable with a NUL in the path", &TypedInputTest::RunKeepingTyped<CLoadLogo>, device,
       Both(typeNul, [](ui::Dialog& d) { d.GetDlgItem(IDC_LOGO_DISABLE).Click(); }), {{43, "L0"}}, {refusal}},
  });
}

// The one successful path ends in "already fiscalized", so the rows can follow the serial number
// to the device and back without carrying out a fiscalization.
TEST_F(TypedInputTest, Fiscalisation) {
  using namespace resources::fisc_fiscalization;
  const RunFn fiscalize = &TypedInputTest::Run<CFiscalization>;
  // One over the limit: 218 characters and the comma behind the serial number fill the 219 of the
  // payload.
  const std::string longSerial(219, '1');
  Device device;
  // The answer is keyed by the converted serial number: Greek kappa, mu and tau are 0xCA, 0xCC and
  // 0xD4 in code page 1253. The literal is split so that the escape "\xD4" does not take in the
  // digits 123.
  device.holds = {{{197, ""}, "1"}, {{72, "\xCA\xCC\xD4" "123,"}, "1"}};
  // Here too a trailing line break is dropped, so the pasted serial number gives the same frames
  // as the typed one. U+00D2 is refused at position 4 because code page 1253 leaves 0xD2
  // undefined.
  Check({
      {"Greek serial number", fiscalize, device, Type(IDC_FISCAL_SERIAL, "\u039A\u039C\u03A4123"),
       {{197, ""}, {72, "\xCA\xCC\xD4" "123,"}}, {"The fiscal printer is already fiscalized"}},
      {"a comma in the serial number", fiscalize, device, Type(IDC_FISCAL_SERIAL, "KMT,123"), {}, {NoComma("SN")}},
      {"a letter outside the code page", fiscalize, device, Type(IDC_FISCAL_SERIAL, "KM\u0162"), {},
       {NotInCodePage("SN", 3)}},
      {"a position the code page leaves undefined", fiscalize, device, Type(IDC_FISCAL_SERIAL, "KMT\u00D20001"), {},
       {NotInCodePage("SN", 4)}},
      {"a serial number too long for a frame", fiscalize, device, Type(IDC_FISCAL_SERIAL, longSerial.c_str()), {},
       {TooLong("SN", 218)}},
      {"a TAB in the serial number", fiscalize, device, Type(IDC_FISCAL_SERIAL, "KMT\t123"), {}, {NoControl("SN")}},
      {"a serial number pasted with a line break after it", fiscalize, device,
       Type(IDC_FISCAL_SERIAL, "\u039A\u039C\u03A4123\r\n"), {{197, ""}, {72, "\xCA\xCC\xD4" "123,"}},
       {"The fiscal printer is already fiscalized"}},
  });
}

}  // namespace
