/*
 * Holds the global state through which tests steer modal dialogs, message boxes and file dialogs.
 * The functions in test write it, and those in hooks let the dialog code read it while it runs.
 * OnNextModal queues actions, and each dialog that enters its loop takes one, in the order they
 * were added.
 */
#include "ui/TestHooks.h"

#include <QApplication>
#include <QKeyEvent>
#include <deque>

#include "Internal.h"
#include "ui/Dialog.h"

// All of this lives on the user-interface thread.
namespace ui {
namespace {
test::MessageBoxHook g_messageBoxHook;
test::FileDialogHook g_fileDialogHook;
std::deque<std::function<void(Dialog&)>> g_modalActions;
std::vector<Dialog*> g_modalStack;
std::chrono::milliseconds g_watchdogLimit{0};
std::function<void(Dialog&)> g_watchdogExpired;
}  // namespace

namespace hooks {
const test::MessageBoxHook& MessageBoxHook() { return g_messageBoxHook; }
const test::FileDialogHook& FileDialogHook() { return g_fileDialogHook; }
std::optional<std::function<void(Dialog&)>> TakeModalAction() {
  if (g_modalActions.empty()) return std::nullopt;
  auto action = std::move(g_modalActions.front());
  g_modalActions.pop_front();
  return action;
}
std::vector<Dialog*>& ModalStack() { return g_modalStack; }
std::chrono::milliseconds WatchdogLimit() { return g_watchdogLimit; }
void WatchdogExpired(Dialog& dialog) {
  if (g_watchdogExpired) g_watchdogExpired(dialog);
}
}  // namespace hooks

namespace test {

void SetMessageBoxHook(MessageBoxHook hook) { g_messageBoxHook = std::move(hook); }
void SetFileDialogHook(FileDialogHook hook) { g_fileDialogHook = std::move(hook); }
void OnNextModal(std::function<void(Dialog&)> action) { g_modalActions.push_back(std::move(action)); }
void ClearPendingModalActions() { g_modalActions.clear(); }
// Returns a copy, which stays valid while dialogs open and close; DoModal changes the stack itself
// through the reference from hooks.
std::vector<Dialog*> OpenModalDialogs() { return g_modalStack; }

void PressKey(Dialog& dialog, int qtKey) {
  QWidget* window = dialog.Window();
  if (!window) return;
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
  // sendEvent delivers at once, so the key's effect is over before the release is sent.
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// A limit of 0 turns the watchdog off. DoModal reads the limit when it starts, so a change does
// not affect dialogs already running.
void SetModalWatchdog(std::chrono::milliseconds limit, std::function<void(Dialog&)> onExpire) {
  g_watchdogLimit = limit;
  g_watchdogExpired = std::move(onExpire);
}

}  // namespace test
}  // namespace ui
