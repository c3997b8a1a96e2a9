#pragma once
// Pieces of the dialog layer that its users do not see.
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/TestHooks.h"

namespace ui {

class Dialog;

// The Qt window of an open dialog; routes keys, close and paint to its Dialog.
class DialogWindow : public QDialog {
 public:
  DialogWindow(Dialog& owner, QWidget* parent);
  void Detach() { m_owner = nullptr; }
  void CancelRequest();  // Esc and the close box
  void EnterRequest();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 public:
  void reject() override { CancelRequest(); }
  void accept() override { EnterRequest(); }

 private:
  Dialog* m_owner;
};

// Four octets in one field, "192.168.1.10".
class IpAddressEdit : public QLineEdit {
 public:
  explicit IpAddressEdit(QWidget* parent);
  void SetAddress(uint32_t address);
  int GetAddress(uint32_t& address, std::string* badField) const;
};

// A static with the path-ellipsis style: the whole path when it fits, else
// the file name whole after the folders with their middle elided; the whole
// path is always its tooltip and its text.
class PathLabel : public QLabel {
 public:
  explicit PathLabel(QWidget* parent);
  void SetPath(const QString& path);
  const QString& Path() const { return m_path; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();
  QString m_path;
};

// A date picker that keeps the time of day it was given, as a date-time
// control does although it shows only the date.
class DatePicker : public QDateEdit {
 public:
  explicit DatePicker(QWidget* parent);
  void SetTimeOfDay(QTime time) { m_time = time; }
  QTime TimeOfDay() const { return m_time; }

 private:
  QTime m_time{0, 0};
};

namespace hooks {
const test::MessageBoxHook& MessageBoxHook();
const test::FileDialogHook& FileDialogHook();
std::optional<std::function<void(Dialog&)>> TakeModalAction();
std::vector<Dialog*>& ModalStack();
std::chrono::milliseconds WatchdogLimit();
void WatchdogExpired(Dialog& dialog);
}  // namespace hooks

}  // namespace ui
