#pragma once
// The hourglass while the user-interface thread is busy.
namespace ui {

void BeginWaitCursor();
void EndWaitCursor();
int WaitCursorDepth();  // how many begins are not ended yet

class WaitCursor {
 public:
  WaitCursor() { BeginWaitCursor(); }
  ~WaitCursor() { EndWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace ui
