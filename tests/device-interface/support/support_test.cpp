/*
 * Checks the log functions, the stored error text, the escaping of text for the log, and the
 * defaults, setters and driver disposal of the application object. Tests on the fixture compare
 * captured log lines whole, so a message split in two or cut short fails. The disposal test hands
 * the application factories that build counting drivers, then follows the count through creation,
 * explicit disposal, a second creation and destruction. The log is cleared right before a step
 * whose lines are judged alone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "../../support/TestSupport.h"
#include "core/DllApp.h"
#include "support/ErrorMsg.h"
#include "support/Log.h"
#include "protocol/iCOMDriver.h"
#include "platform/DebugOutput.h"

namespace {

// A driver that only counts its deletions.
class CountedDriver : public iCOMDriver {
 public:
  // The counter is held by reference, so it must outlive the driver: the disposal test declares it
  // outside the block that owns the application.
  explicit CountedDriver(int& deletions) : deletions_(deletions) {}
  ~CountedDriver() override { ++deletions_; }
  bool IsInitialized() override { return true; }
  bool IsDeviceOpen() override { return false; }
  bool Open(const char*, uint32_t) override { return false; }
  void CloseDevice() override {}
  void Dispose() override {}
  int32_t Write(const uint8_t*, int32_t, int32_t) override { return 0; }
  int32_t Read(uint8_t*, int32_t, int32_t) override { return 0; }
  void ClearHalt() override {}
  int32_t LastWriteError() override { return 0; }
  int32_t LastReadError() override { return 0; }
  bool ResetDevice(bool) override { return false; }
  cZELProtocol* GetProtocol() override { return nullptr; }

 private:
  int& deletions_;
};

class LogCapture : public ::testing::Test {
 protected:
  std::vector<std::string> messages() const { return log.Lines(); }
  // The fixture has the same name as the helper, so the type needs its namespace here;
  // unqualified, LogCapture would mean the fixture itself.
  test_support::LogCapture log;
};

}  // namespace

TEST_F(LogCapture, LogMessageWritesExactlyWhatWasFormattedInOneCall) {
  LogMessage("=== usb %d  rs %d  net %d ===", 1, 1, 0);
  LogMessage("%s", "");
  // 70000 characters exceed 64 KiB, so a fixed buffer of that size or less would cut the text or
  // split it over several calls.
  const std::string large(70000, 'x');
  LogMessage("<%s|%04X>", large.c_str(), 0x483u);
  ASSERT_EQ(messages().size(), 3u);
  EXPECT_EQ(messages()[0], "=== usb 1  rs 1  net 0 ===");
  EXPECT_EQ(messages()[1], "");
  EXPECT_EQ(messages()[2], "<" + large + "|0483>");
}

TEST_F(LogCapture, LogWin32ErrorNamesFunctionCodeAndSystemText) {
  struct Case {
    const char* function;
    int code;
    const char* expected;  // null: nothing logged
  };
  const Case cases[] = {
      {"SetupDiGetClassDevs", ENOENT, "SetupDiGetClassDevs failed with error (2) No such file or directory\n"},
      {nullptr, EACCES, "NULL function failed with error (13) Permission denied\n"},
      {"open", 99999, nullptr},
  };
  for (const Case& c : cases) {
    // Without this, the line of the first case would still be there when the second expects
    // exactly one.
    log.Clear();
    LogWin32Error(c.function, c.code);
    if (c.expected == nullptr) {
      EXPECT_TRUE(messages().empty()) << c.code;
    } else {
      ASSERT_EQ(messages().size(), 1u) << c.code;
      EXPECT_EQ(messages()[0], c.expected);
    }
  }
}

// Names from the network come in UTF-8, device text in code page 1253: both read as
// they came, while every control, a C1 control in UTF-8 among them, is escaped.
TEST(LogText, KeepsUtf8AndCodePage1253TextAndEscapesControls) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::string utf8Name = "Μηχανή ταμείου ΖΕΛ";
  const std::string cp1253Name = "\xCC\xE7\xF7\xE1\xED\xDE \xF4\xE1\xEC\xE5\xDF\xEF\xF5 \xC6\xC5\xCB";
  // Some literals are split after a hex escape because \x takes every hex digit that follows, so
  // \x9B31 would be read as one escape. Bytes that form no valid sequence are judged singly: E2 82
  // before a space keeps E2 and escapes 82, while ED A0 80 keeps ED and A0 and escapes 80.
  const Case cases[] = {
      {"UTF-8 name", utf8Name, utf8Name},
      {"code page 1253 name", cp1253Name, cp1253Name},
      {"letters whose second byte is 0x80-0x9F", "\xC3\x84\xC3\x9C\xC3\x9F", "\xC3\x84\xC3\x9C\xC3\x9F"},
      {"three and four bytes", "\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"controls below 0x20 and 0x7F", "a\x1B[2J\nb\x7F", "a\\x1B[2J\\x0Ab\\x7F"},
      {"C1 controls in UTF-8", "\xCE\x9C\xC2\x9B" "31m\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0",
       "\xCE\x9C\\xC2\\x9B" "31m\\xC2\\x80\\xC2\\x85\\xC2\\x9F\xC2\xA0"},
      {"stray bytes 0x80-0x9F", "\x80\x9B" "31m\x85\x9F\xA0", "\\x80\\x9B" "31m\\x85\\x9F\xA0"},
      {"sequences cut short or ill-formed", "\xCE" "A\xE2\x82 \xC0\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xCE",
       "\xCE" "A\xE2\\x82 \xC0\\x80 \xED\xA0\\x80 \xF4\\x90\\x80\\x80 \xCE"},
      // 1253 that happens to be UTF-8 stays as it is, unless it spells a C1 control.
      {"code page 1253 that is UTF-8 by chance", "\xC3\x91\xE1\x80\x80 \xC2\x85",
       "\xC3\x91\xE1\x80\x80 \\xC2\\x85"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogText(c.in), c.out) << c.what;
}

TEST(ErrorMsg, HoldsTheTextOfTheLastCodeOnly) {
  ErrorMsg error;
  EXPECT_EQ(error.code, 0u);
  EXPECT_TRUE(error.text.empty());
  error.Set(EACCES);
  EXPECT_EQ(error.code, static_cast<uint32_t>(EACCES));
  EXPECT_EQ(error.text, "Permission denied");
  // A code without system text must also drop the text of the code before, or 99999 would read as
  // a permission error.
  error.Set(99999);
  EXPECT_EQ(error.code, 99999u);
  EXPECT_TRUE(error.text.empty());
}

TEST(CDllApp, StartsWithTheDefaults) {
  CDllApp app;
  EXPECT_FALSE(app.HasDrivers());
  EXPECT_EQ(app.UsbOwner.load(), DRIVER_NONE);
  EXPECT_FALSE(app.LastInitResult());
  EXPECT_TRUE(app.useUsb);
  EXPECT_TRUE(app.useSerial);
  EXPECT_FALSE(app.useNet);
  // Preset to values other than the defaults, as host and port are below, so that a getter that
  // writes nothing fails the test.
  uint32_t vid = 0, pid = 0;
  app.GetSerialIds(vid, pid);
  EXPECT_EQ(vid, 0xFFFFFFFFu);
  EXPECT_EQ(pid, 0xFFFFFFFFu);
  EXPECT_EQ(app.GetSerialPort(), "");
  EXPECT_EQ(app.GetBaudRate(), 115200);
  std::string host = "x", port = "y";
  app.GetNetAddress(host, port);
  EXPECT_EQ(host, "");
  EXPECT_EQ(port, "");
  EXPECT_TRUE(g_serialEnabled);
  EXPECT_FALSE(g_netEnabled);
  EXPECT_FALSE(app.DisposeDrivers());
}

TEST(CDllApp, BaudRateBelowOneFallsBackTo115200) {
  CDllApp app;
  // The smallest int is written as a subtraction because 2147483648 does not fit an int, so its
  // negation would have a wider type.
  const std::pair<int, int> cases[] = {{9600, 9600}, {0, 115200}, {-1, 115200}, {-2147483647 - 1, 115200}, {1, 1}};
  for (const auto& [given, stored] : cases) {
    app.SetBaudRate(given);
    EXPECT_EQ(app.GetBaudRate(), stored) << given;
  }
}

TEST_F(LogCapture, SerialIdsAreStoredAndLogged) {
  CDllApp app;
  app.SetSerialIds(0x0403, 0x6001);
  uint32_t vid = 0, pid = 0;
  app.GetSerialIds(vid, pid);
  EXPECT_EQ(vid, 0x0403u);
  EXPECT_EQ(pid, 0x6001u);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], "ZEL Serial device added 0403 : 6001");
}

TEST_F(LogCapture, DisposalDeletesEachDriverOnceAndReportsWhetherAnythingWent) {
  int deletions = 0;
  DriverFactories counted;
  counted.createKernelModeDriver = [&] { return std::make_unique<CountedDriver>(deletions); };
  counted.createWinusbDriver = [&](DevNotificationManager*) { return std::make_unique<CountedDriver>(deletions); };
  {
    CDllApp app;
    app.SetFactories(counted);
    ASSERT_TRUE(app.Init(nullptr));
    EXPECT_TRUE(app.LastInitResult());
    log.Clear();
    EXPECT_TRUE(app.DisposeDrivers());
    EXPECT_EQ(deletions, 2);
    EXPECT_FALSE(app.HasDrivers());
    EXPECT_FALSE(app.LastInitResult());
    EXPECT_FALSE(app.DisposeDrivers());
    EXPECT_TRUE(messages().empty());

    // Disposal cleared the creation's flag: creation runs again. Whatever is left at the
    // end is disposed of, with the dispose line.
    counted.createKernelModeDriver = nullptr;
    // With the kernel-mode factory empty, creation still succeeds through the other one alone and
    // adds a single driver.
    app.SetFactories(counted);
    EXPECT_TRUE(app.InitDrivers());
    EXPECT_TRUE(app.HasDrivers());
    log.Clear();
  }
  // Two deletions come from the explicit disposal and one from the destructor. The log was cleared
  // after the second creation, so the single line left is the destructor's.
  EXPECT_EQ(deletions, 3);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], "=== Driver Dispose " + std::string(42, '='));
}
