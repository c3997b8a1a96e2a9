// The operator name and password dialogs against a fake library: the report
// questions before the operator command, and the exact data texts.
#include <QLineEdit>

#include "CSetClerk.h"
#include "FakeLibrary.h"
#include "FiscOperatorResources.h"
#include "ui/Application.h"

namespace {

using namespace resources;
using namespace fisctest;

// Questions() hands back the box texts for comparison with these two, so one changed character in
// a question fails the tests.
constexpr char kZ[] = "Daily Z report is needed !!!";
constexpr char kClerk[] = "Clerk report is needed !!!";

// Tests script the device through respond, drive a dialog with Run, then compare sent and boxes,
// which hold what went out and what was asked, in order. Both lists keep growing until cleared, so
// tests that run several dialogs clear them in between.
class OperatorDialogsTest : public FakeLibraryTest {
 protected:
  // Fills the three edits, presses OK and, when the dialog is still open
  // afterwards, cancels it. Returns the dialog's result.
  int Run(ui::Dialog& dlg, const std::string& number, const std::string& second, const std::string& third,
          bool* stayedOpen = nullptr) {
    // The script has to be registered before DoModal, which does not return until the dialog
    // closes. Its references to Run's parameters stay valid because DoModal is called within Run.
    ui::test::OnNextModal([&](ui::Dialog& d) {
      d.SetDlgItemText(IDC_CLERK_NUMBER, number);
      d.SetDlgItemText(IDC_CLERK_PASSWORD, second);
      d.SetDlgItemText(IDC_CLERK_NAME, third);
      EXPECT_TRUE(d.GetDlgItem(ui::IDOK).Click());
      // Read before Cancel is pressed: Cancel ends the dialog too, and would hide whether OK had
      // closed it.
      const bool open = !d.IsEnding();
      if (stayedOpen) *stayedOpen = open;
      if (open) {
        EXPECT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
      }
    });
    return dlg.DoModal();
  }

  // Command 196 gets the given flags; any other command succeeds with a text that names it, so
  // g_strResponse later shows which command answered last.
  void AnswerFlags(Reply flags) {
    respond = [flags](int command, const std::string&) {
      if (command == 196) return flags;
      return Ok("answer to " + std::to_string(command));
    };
  }

  // Checks buttons and caption of each box as well, so a box of another kind, such as a refusal
  // message, fails here even before the texts are compared.
  std::vector<std::string> Questions() const {
    std::vector<std::string> texts;
    for (const auto& box : boxes) {
      EXPECT_EQ(box.flags, ui::MB_OKCANCEL) << box.text;
      EXPECT_EQ(box.caption, ui::AppTitle());
      texts.push_back(box.text);
    }
    return texts;
  }
};

TEST_F(OperatorDialogsTest, DueReportsAreAskedForAndRunBeforeTheNameIsSet) {
  // In the reply to 196 the first field stands for the Z report and the second for the clerk
  // report; a third, like the 5 in "0,0,5", has no effect. With ",,1" the leading commas are
  // skipped, so the 1 becomes the first field and asks for the Z report.
  const struct {
    Reply flags;
    std::vector<std::string> questions;
    std::vector<Sent> reports;
  } cases[] = {
      {Ok("0,0,5"), {}, {}},
      {Ok(""), {}, {}},
      {Failed(), {}, {}},
      {{0, "1,1", {0x20, 0, 0, 0, 0, 0}}, {}, {}},  // an error status is a failed query
      {Ok("1,0"), {kZ}, {{108, "1"}}},
      {Ok("0,1"), {kClerk}, {{105, ""}}},
      {Ok("1,1"), {kZ, kClerk}, {{108, "1"}, {105, ""}}},
      {Ok("10,1x"), {kZ, kClerk}, {{108, "1"}, {105, ""}}},  // only the first character counts
      {Ok(",,1"), {kZ}, {{108, "1"}}},                      // runs of commas are one separator
      {Ok("1"), {kZ}, {{108, "1"}}},                        // a missing field is not due
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.answer);
    sent.clear();
    boxes.clear();
    // One OK for each expected question lets the due reports run and the name command follow.
    for (size_t i = 0; i < c.questions.size(); ++i) boxAnswers.push_back(ui::IDOK);
    AnswerFlags(c.flags);
    CSetClerkName dlg;
    EXPECT_EQ(Run(dlg, "5", "1234", "MARIA"), ui::IDOK);
    EXPECT_EQ(Questions(), c.questions);
    // The whole list is compared, which fixes the order and rules out extra commands. For "1,1" it
    // is 196, 108 with "1", 105, then 102.
    std::vector<Sent> expected{{196, ""}};
    expected.insert(expected.end(), c.reports.begin(), c.reports.end());
    expected.push_back({102, "05,1234,MARIA"});
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(g_strResponse, "answer to 102");
  }
}

TEST_F(OperatorDialogsTest, CancellingAReportQuestionSendsNoOperatorCommandAndKeepsTheDialog) {
  // Both reports are due, so a Cancel on the first question must also keep the second from being
  // asked.
  AnswerFlags(Ok("1,1"));
  bool stayedOpen = false;
  boxAnswers = {ui::IDCANCEL};
  CSetClerkPass first;
  EXPECT_EQ(Run(first, "2", "old", "new", &stayedOpen), ui::IDCANCEL);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(Questions(), (std::vector<std::string>{kZ}));
  EXPECT_EQ(sent, (std::vector<Sent>{{196, ""}}));

  // OK on the Z report, Cancel on the operator report: the Z report stays run.
  sent.clear();
  boxes.clear();
  boxAnswers = {ui::IDOK, ui::IDCANCEL};
  // The first dialog has ended, so a new one is needed; its OK asks for the flags again, which is
  // why 196 reappears in the list.
  CSetClerkPass second;
  EXPECT_EQ(Run(second, "2", "old", "new", &stayedOpen), ui::IDCANCEL);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(Questions(), (std::vector<std::string>{kZ, kClerk}));
  EXPECT_EQ(sent, (std::vector<Sent>{{196, ""}, {108, "1"}}));
}

TEST_F(OperatorDialogsTest, OperatorDataTexts) {
  // The number is trimmed and padded to at least two digits: " 7 " gives "07", while "123" keeps
  // its three. Empty texts still leave their commas, as in "03,,", so the fields keep their
  // places.
  const struct {
    bool password;
    std::string number, second, third, data;
  } cases[] = {
      {false, "3", "", "", "03,,"},
      {false, "12", "0000", "NIKOS", "12,0000,NIKOS"},
      {false, "123", "9", "A B", "123,9,A B"},
      {false, " 7 ", "1", "\xCC\xC1\xD1\xC9\xC1", "07,1,\xCC\xC1\xD1\xC9\xC1"},  // Greek name bytes as typed
      {true, "4", "1111", "2222", "04,1111,2222"},
      {true, "0", "", "", "00,,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    sent.clear();
    // With no report due, exactly two commands go out: the flag query and the operator command at
    // index 1.
    AnswerFlags(Ok("0,0"));
    std::unique_ptr<ui::Dialog> dlg;
    if (c.password) {
      dlg = std::make_unique<CSetClerkPass>();
    } else {
      dlg = std::make_unique<CSetClerkName>();
    }
    EXPECT_EQ(Run(*dlg, c.number, c.second, c.third), ui::IDOK);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Sent{c.password ? 101 : 102, c.data}));
    // The operator command alone runs under the wait cursor.
    EXPECT_EQ(CursorDepths(), (std::vector<int>{0, 1}));
  }
}

TEST_F(OperatorDialogsTest, ARefusedCommandIsReportedAndKeepsTheDialog) {
  // The flag query succeeds and the operator command fails, so the refusal comes from the command
  // itself.
  respond = [](int command, const std::string&) { return command == 196 ? Ok("0,0") : Failed(); };
  const struct {
    bool password;
    const char* box;
  } cases[] = {{true, "Not written, the device refused it or did not answer: Operator password."},
               {false, "Not written, the device refused it or did not answer: Operator name."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    sent.clear();
    boxes.clear();
    boxAnswers = {ui::IDOK};
    std::unique_ptr<ui::Dialog> dlg;
    if (c.password) {
      dlg = std::make_unique<CSetClerkPass>();
    } else {
      dlg = std::make_unique<CSetClerkName>();
    }
    bool stayedOpen = false;
    EXPECT_EQ(Run(*dlg, "1", "a", "b", &stayedOpen), ui::IDCANCEL);
    EXPECT_TRUE(stayedOpen);
    // The query and one refused command: the dialog does not retry by itself.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(g_strResponse, "Error");
    EXPECT_EQ(Boxes(), (decltype(Boxes()){{c.box, kOkBox}}));
  }
}

TEST_F(OperatorDialogsTest, ANumberThatIsNotANumberSendsNothing) {
  AnswerFlags(Ok("0,0"));
  boxAnswers = {ui::IDOK};
  bool stayedOpen = false;
  CSetClerkName dlg;
  EXPECT_EQ(Run(dlg, "x5", "pw", "NAME", &stayedOpen), ui::IDCANCEL);
  EXPECT_TRUE(stayedOpen);
  // The number is checked before the flags are asked for, so not even 196 is sent.
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Number: enter an integer.");
}

TEST_F(OperatorDialogsTest, TemplatesShowTheirLabelsAndHideThePasswords) {
  const struct {
    bool password;
    const char* caption;
    // The two templates share the edit ids but have label ids of their own.
    std::vector<std::pair<int, std::string>> labels;
    bool thirdHidden;
  } cases[] = {
      {false, "Set operator name", {{1056, "Number"}, {1057, "Password"}, {1058, "Name"}}, false},
      {true, "Set operator password", {{1059, "Number"}, {1060, "Old password"}, {1061, "New password"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    std::unique_ptr<ui::Dialog> dlg;
    if (c.password) {
      dlg = std::make_unique<CSetClerkPass>();
    } else {
      dlg = std::make_unique<CSetClerkName>();
    }
    ui::test::OnNextModal([&](ui::Dialog& d) {
      EXPECT_EQ(d.Window()->windowTitle(), c.caption);
      for (const auto& [id, text] : c.labels) EXPECT_EQ(d.GetDlgItemText(id), text);
      EXPECT_EQ(d.GetDlgItemText(IDC_CLERK_NUMBER), "0");
      const auto echo = [&](int id) { return qobject_cast<QLineEdit*>(d.GetDlgItem(id).widget())->echoMode(); };
      EXPECT_EQ(echo(IDC_CLERK_NUMBER), QLineEdit::Normal);
      EXPECT_EQ(echo(IDC_CLERK_PASSWORD), QLineEdit::Password);
      // The same third edit takes a name in one dialog and the new password in the other, so its
      // echo mode depends on the template.
      EXPECT_EQ(echo(IDC_CLERK_NAME), c.thirdHidden ? QLineEdit::Password : QLineEdit::Normal);
      EXPECT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
    });
    EXPECT_EQ(dlg->DoModal(), ui::IDCANCEL);
  }
  // The flag query belongs to OK; opening and cancelling leave the device alone.
  EXPECT_TRUE(sent.empty());
}

}  // namespace
