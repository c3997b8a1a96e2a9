#pragma once
// The application object: Run starts the toolkit, puts numbers into the C
// locale and hands over to InitInstance, which runs the main dialog.
#include <string>
#include <string_view>

namespace ui {

class Dialog;

class Application {
 public:
  explicit Application(std::string appName);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  virtual int Run(int argc, char** argv);
  virtual bool InitInstance() = 0;  // false ends the program without a message loop

  // Names the settings store (the organisation of the settings file).
  void SetRegistryKey(std::string_view key);
  const std::string& AppName() const { return m_appName; }

 private:
  std::string m_appName;
};

// The caption the framework's message boxes carry.
std::string AppTitle();

// For a program that cannot start, before the toolkit runs: writes caption
// and text (local text: it may name a file) to stderr, shows them in a message box where a display can be
// opened, and ends the process at once (no static destructor, no exit
// handler) with exitCode, also when no display can be opened.
[[noreturn]] void ExitWithStartupMessage(int argc, char** argv, std::string_view text, std::string_view caption,
                                         unsigned type, int exitCode);

}  // namespace ui
