#pragma once
#include <functional>

namespace ui {

// Runs fn on the user-interface thread, later; safe from any thread and never
// waits. Dropped when the application object is gone.
void PostToUiThread(std::function<void()> fn);
bool IsUiThread();

}  // namespace ui
