#pragma once
// The operator (clerk) dialogs: one sets an operator's name, the other changes
// an operator's password. Both first run a report the device says is due.
#include <string>

#include "ui/Dialog.h"

// What both dialogs do on OK, up to the operator command itself.
class CClerkDialogBase : public ui::Dialog {
 public:
  int m_nNumber = 0;

 protected:
  CClerkDialogBase(const ui::DialogTemplate& dialogTemplate, ui::Dialog* parent);
  // The two texts exchanged with edits 1034 and 1035.
  virtual std::string& SecondText() = 0;
  virtual std::string& ThirdText() = 0;
  // Sends the operator command; its answer goes into g_strResponse. True
  // when it failed.
  virtual bool SendOperatorCommand() = 0;
  // What the command writes, for the message when the device refused it.
  virtual const char* WrittenValue() const = 0;

  void DoDataExchange(ui::DataExchange& dx) override;
  // "%02d,%s,%s" of the number and the two texts.
  std::string OperatorData();
  // "%02d" of the number: at least two digits.
  std::string NumberText() const;

 private:
  void OnClickedOk();
  // false when the technician declined a due report.
  bool RunDueReports();
};

class CSetClerkName : public CClerkDialogBase {
 public:
  explicit CSetClerkName(ui::Dialog* parent = nullptr);
  std::string m_strPassword;
  std::string m_strName;

 protected:
  std::string& SecondText() override { return m_strPassword; }
  std::string& ThirdText() override { return m_strName; }
  bool SendOperatorCommand() override;
  const char* WrittenValue() const override { return "Operator name"; }
};

class CSetClerkPass : public CClerkDialogBase {
 public:
  explicit CSetClerkPass(ui::Dialog* parent = nullptr);
  std::string m_strOldPassword;
  std::string m_strNewPassword;

 protected:
  std::string& SecondText() override { return m_strOldPassword; }
  std::string& ThirdText() override { return m_strNewPassword; }
  bool SendOperatorCommand() override;
  const char* WrittenValue() const override { return "Operator password"; }
};
