#pragma once
// What the connectivity and middleware dialog tests share: a device answering
// by command and data behind the fake library, and a private settings folder
// (XDG_CONFIG_HOME) for the tool's settings file.
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../support/TestSupport.h"
#include "FakeLibrary.h"
#include "FiscSettings.h"

namespace connectivitytest {

namespace fs = std::filesystem;

// The device: answers by (command, data); nullopt fails the request. A request
// without a script line fails, except writes, which succeed with an empty answer.
struct ScriptedDevice {
  std::map<std::pair<int, std::string>, std::optional<std::string>> script;
  int writeCommand = 0;  // commands whose unscripted requests succeed ...
  char writeMark = 0;    // ... and, when set, only those whose data starts with this

  fisctest::Reply Respond(int command, const std::string& data) const {
    if (const auto it = script.find({command, data}); it != script.end()) {
      return it->second ? fisctest::Ok(*it->second) : fisctest::Failed();
    }
    if (command == writeCommand && (writeMark == 0 || data.starts_with(writeMark))) return fisctest::Ok();
    return fisctest::Failed();
  }
};

class DeviceDialogTest : public fisctest::FakeLibraryTest {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("fisc_dlg_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    fisctest::FakeLibraryTest::SetUp();
    respond = [this](int command, const std::string& data) { return device.Respond(command, data); };
  }

  void TearDown() override {
    fisctest::FakeLibraryTest::TearDown();
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
  }

  fs::path SettingsPath() const { return dir / "config" / kSetupOrganisation / kFiscSettingsFile; }

  void WriteSettings(const std::string& content, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(SettingsPath().parent_path());
    std::ofstream(SettingsPath(), std::ios::binary | std::ios::trunc) << content;
    fs::permissions(SettingsPath(), mode);
  }

  void Script(int command, const std::string& data, std::optional<std::string> answer) {
    device.script[{command, data}] = std::move(answer);
  }

  // Answers the next prompt (cSetKeyDlg): types text and presses OK, or Cancel
  // for nullopt. Records what the prompt showed.
  struct PromptSeen {
    bool shown = false;
    std::string title, text;
    bool hidden = false;  // the edit hides its characters
  };
  void AnswerNextPrompt(PromptSeen& seen, std::optional<std::string> typed, bool keepText = false) {
    ui::test::OnNextModal([&seen, typed, keepText](ui::Dialog& prompt) {
      seen.shown = true;
      seen.title = prompt.Window()->windowTitle().toStdString();
      seen.text = prompt.GetDlgItemText(1124);
      auto* edit = qobject_cast<QLineEdit*>(prompt.GetDlgItem(1124).widget());
      seen.hidden = edit != nullptr && edit->echoMode() != QLineEdit::Normal;
      if (!typed) {
        prompt.SendCommand(ui::IDCANCEL);
        return;
      }
      if (!keepText) prompt.SetDlgItemText(1124, *typed);
      EXPECT_TRUE(prompt.GetDlgItem(ui::IDOK).Click());
    });
  }

  // Every message box text and debug line, to prove a secret never shows up.
  bool AnyOutputHolds(const std::string& secret) const {
    for (const auto& box : boxes) {
      if (box.text.find(secret) != std::string::npos || box.caption.find(secret) != std::string::npos) return true;
    }
    return log.CountContaining(secret) > 0;
  }

  fs::path dir;
  ScriptedDevice device;
  test_support::LogCapture log;
};

}  // namespace connectivitytest
