/*
 * Building kQtEnvironment during static initialisation hands the QApplication to googletest, which
 * sets it up before the first test and takes it down after the last. DialogTest installs its hooks
 * in SetUp: they record a box or file dialog, then take the front answer from a queue the test has
 * filled beforehand. An empty queue fails the test but still answers with a cancel, so the dialog
 * code can go on. TearDown removes the hooks and fails the test when answers are left over.
 */
#pragma once
// What dialog tests share: one QApplication for the test program, message
// boxes and file dialogs answered from a script and recorded, and a watchdog
// that fails a test leaving a modal dialog open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <clocale>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/Constants.h"
#include "ui/Dialog.h"
#include "ui/TestHooks.h"

namespace uitest {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps a reference to argc and uses argv as long as it lives, so these outlast
    // SetUp.
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    // On Unix QApplication adopts the environment's locale, and a decimal comma there would change
    // how C functions read and print numbers. Before the constructor this call would be undone.
    std::setlocale(LC_NUMERIC, "C");
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

enum class Side { Left, Right };

// What the technician reads beside control id on its row: the nearest label on
// that side, as shown (UTF-8); empty when there is none.
inline std::string LabelBeside(ui::Dialog& dialog, int id, Side side) {
  const QWidget* control = dialog.GetDlgItem(id).widget();
  if (control == nullptr || dialog.Window() == nullptr) return {};
  const QRect at = control->geometry();
  const QLabel* nearest = nullptr;
  for (const QLabel* label : dialog.Window()->findChildren<QLabel*>()) {
    const QRect r = label->geometry();
    // A label is on the row when its vertical centre lies between the control's top and bottom
    // edges.
    if (!label->isVisibleTo(dialog.Window()) || r.center().y() < at.top() || r.center().y() > at.bottom()) continue;
    const bool beside = side == Side::Left ? r.right() < at.left() : r.left() > at.right();
    if (!beside) continue;
    if (nearest == nullptr || (side == Side::Left ? r.right() > nearest->geometry().right()
                                                  : r.left() < nearest->geometry().left()))
      nearest = label;
  }
  return nearest != nullptr ? nearest->text().toStdString() : std::string();
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::test::SetMessageBoxHook([this](const ui::test::MessageBoxCall& call) {
      boxes.push_back(call);
      if (boxAnswers.empty()) {
        ADD_FAILURE() << "unexpected message box: " << call.text;
        return ui::IDCANCEL;
      }
      const int answer = boxAnswers.front();
      boxAnswers.pop_front();
      return answer;
    });
    ui::test::SetFileDialogHook([this](const ui::test::FileDialogCall& call) -> std::optional<std::string> {
      fileDialogs.push_back(call);
      if (fileAnswers.empty()) {
        ADD_FAILURE() << "unexpected file dialog";
        return std::nullopt;
      }
      auto answer = fileAnswers.front();
      fileAnswers.pop_front();
      return answer;
    });
    // watchdogLimit is read here, so a fixture that needs another limit must set it before this
    // runs.
    ui::test::SetModalWatchdog(watchdogLimit, [](ui::Dialog& dialog) {
      ADD_FAILURE() << "modal dialog left open: " << dialog.Template().caption;
    });
  }

  void TearDown() override {
    EXPECT_TRUE(ui::test::OpenModalDialogs().empty());
    // An action still waiting would otherwise run in a later test's dialog.
    ui::test::ClearPendingModalActions();
    // The box and file hooks hold this, so they must go before the fixture does.
    ui::test::SetMessageBoxHook(nullptr);
    ui::test::SetFileDialogHook(nullptr);
    ui::test::SetModalWatchdog(std::chrono::milliseconds(0), nullptr);
    EXPECT_TRUE(boxAnswers.empty()) << "scripted message-box answers left";
    EXPECT_TRUE(fileAnswers.empty()) << "scripted file-dialog answers left";
  }

  // Processes events until pred holds; false on time-out.
  template <typename Pred>
  static bool WaitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // qWaitFor runs the event loop, so timers and posted calls arrive during the wait.
    return QTest::qWaitFor(pred, static_cast<int>(timeout.count()));
  }

  std::chrono::milliseconds watchdogLimit{20000};
  std::vector<ui::test::MessageBoxCall> boxes;
  std::deque<int> boxAnswers;
  std::vector<ui::test::FileDialogCall> fileDialogs;
  std::deque<std::optional<std::string>> fileAnswers;
};

}  // namespace uitest
