#pragma once
// What the connectivity and middleware dialog tests share: a scripted device
// behind g_deviceApi.zel_request that records every command, and a private
// settings folder (XDG_CONFIG_HOME) for the tool's settings file.
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../ui/UiTestSupport.h"
#include "FiscSettings.h"
#include "FiscShared.h"
#include "platform/DebugOutput.h"
#include "ui/WaitCursor.h"

namespace connectivitytest {

namespace fs = std::filesystem;

struct Call {
  int command;
  std::string data;
  bool operator==(const Call&) const = default;
};

// The device: answers by (command, data); nullopt fails the request. A request
// without a script line fails, except writes, which succeed with an empty answer.
struct ScriptedDevice {
  std::vector<Call> calls;
  std::map<std::pair<int, std::string>, std::optional<std::string>> script;
  int writeCommand = 0;  // commands whose unscripted requests succeed ...
  char writeMark = 0;    // ... and, when set, only those whose data starts with this

  static ScriptedDevice*& Current() {
    static ScriptedDevice* device = nullptr;
    return device;
  }

  static int Request(int command, const char* data, char* answer, unsigned char* status) {
    ScriptedDevice& self = *Current();
    self.calls.push_back({command, data});
    std::memset(status, 0, 6);
    std::optional<std::string> reply;
    if (const auto it = self.script.find({command, data}); it != self.script.end()) {
      reply = it->second;
    } else if (command == self.writeCommand && (self.writeMark == 0 || data[0] == self.writeMark)) {
      reply = "";
    }
    if (!reply) return -1;
    const size_t n = std::min<size_t>(reply->size(), 255);
    std::memcpy(answer, reply->data(), n);
    answer[n] = '\0';
    return 0;
  }

  // The data texts sent with command, in order.
  std::vector<std::string> Sent(int command) const {
    std::vector<std::string> data;
    for (const Call& c : calls) {
      if (c.command == command) data.push_back(c.data);
    }
    return data;
  }
};

class DeviceDialogTest : public uitest::DialogTest {
 protected:
  void SetUp() override {
    uitest::DialogTest::SetUp();
    dir = fs::temp_directory_path() / ("fisc_dlg_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    InitMessageTexts();
    ScriptedDevice::Current() = &device;
    savedRequest = g_deviceApi.zel_request;
    g_deviceApi.zel_request = &ScriptedDevice::Request;
    m_bDllConnected = 1;
    platform::SetDebugOutputHook([this](std::string_view line) { debugLines.emplace_back(line); });
  }

  void TearDown() override {
    platform::SetDebugOutputHook(nullptr);
    m_bDllConnected = 0;
    g_deviceApi.zel_request = savedRequest;
    ScriptedDevice::Current() = nullptr;
    EXPECT_EQ(ui::WaitCursorDepth(), 0) << "a wait cursor was left on";
    uitest::DialogTest::TearDown();
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
  }

  fs::path SettingsPath() const { return dir / "config" / kFiscOrganisation / kFiscSettingsFile; }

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
    for (const auto& line : debugLines) {
      if (line.find(secret) != std::string::npos) return true;
    }
    return false;
  }

  fs::path dir;
  ScriptedDevice device;
  zel_request_fn savedRequest = nullptr;
  std::vector<std::string> debugLines;
};

}  // namespace connectivitytest
