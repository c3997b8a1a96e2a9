#pragma once
// Hooks through which tests drive dialogs headless. Not used by the programs.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Dialog;
}

namespace ui::test {

struct MessageBoxCall {
  std::string caption;  // code page 1253
  std::string text;     // as given: code page 1253, or local text
  unsigned flags = 0;   // as the box is shown (framework icons included)
};
// Answers message boxes instead of showing them; returns the button id.
using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
void SetMessageBoxHook(MessageBoxHook hook);  // null shows real boxes again

struct FileDialogCall {
  bool open = true;
  std::string defaultExt, fileName, filter;  // filter as the program wrote it
  unsigned flags = 0;
};
// Answers file dialogs: a path for OK, nullopt for Cancel.
using FileDialogHook = std::function<std::optional<std::string>(const FileDialogCall&)>;
void SetFileDialogHook(FileDialogHook hook);

// Runs action once the next modal dialog is up and its loop runs. Actions are
// taken in order, one per DoModal.
void OnNextModal(std::function<void(Dialog&)> action);
void ClearPendingModalActions();

// Open modal dialogs, outermost first.
std::vector<Dialog*> OpenModalDialogs();

// Presses a key in the dialog as the user would (to the focused control).
void PressKey(Dialog& dialog, int qtKey);

// A modal dialog open longer than limit is reported to onExpire and ended
// with IDCANCEL, so that a test cannot hang on it. A zero limit switches off.
void SetModalWatchdog(std::chrono::milliseconds limit, std::function<void(Dialog&)> onExpire);

}  // namespace ui::test
