// The free command mode: what goes to the library and what the technician sees.
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "FiscFreeCmdResources.h"
#include "FakeLibrary.h"
#include "cDirectCmdMode.h"

using namespace resources::fisc_free_cmd;
using fisctest::Sent;

namespace {

class FreeCommandTest : public fisctest::FakeLibraryTest {
 protected:
  // Opens the dialog, runs body inside it, then cancels it.
  static void RunDialog(const std::function<void(ui::Dialog&)>& body) {
    bool ran = false;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      body(d);
      ran = true;
      ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
    });
    cDirectCmdMode dialog;
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(ran);
  }

  static void Send(ui::Dialog& d, const std::string& command, const std::string& data) {
    d.SetDlgItemText(IDC_DIRECT_CMD_NUMBER, command);
    d.SetDlgItemText(IDC_DIRECT_CMD_DATA, data);
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
  }
};

// What the technician reads and may type into as the dialog opens.
TEST_F(FreeCommandTest, TitleLabelsAndFieldsAsTheTechnicianSeesThem) {
  RunDialog([](ui::Dialog& d) {
    EXPECT_EQ(d.Window()->windowTitle().toStdString(), "Advanced command mode");
    const struct {
      int id;
      const char* label;
      bool typed;
    } fields[] = {
        {IDC_DIRECT_CMD_NUMBER, "Command", true},
        {IDC_DIRECT_CMD_DATA, "Send Data", true},
        {IDC_DIRECT_CMD_RESPONSE, "Response", false},
    };
    for (const auto& field : fields) {
      SCOPED_TRACE(field.label);
      EXPECT_EQ(uitest::LabelBeside(d, field.id, uitest::Side::Left), field.label);
      auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(field.id).widget());
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->isReadOnly(), !field.typed);
    }
    auto* ok = qobject_cast<QPushButton*>(d.GetDlgItem(ui::IDOK).widget());
    auto* cancel = qobject_cast<QPushButton*>(d.GetDlgItem(ui::IDCANCEL).widget());
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->text(), "OK");  // sends; Enter does too
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(cancel->text(), "Cancel");
  });
  EXPECT_TRUE(FiscFreeCmdTemplate(999).controls.empty());  // an unknown id is no dialog
}

// The command is the low 16 bits of the text's decimal prefix; \t and \n are
// the only escapes; the dialog stays open for the next send.
TEST_F(FreeCommandTest, CommandNumberAndDataTextAsSent) {
  struct Case {
    const char* command;
    const char* data;
    int sentCommand;
    const char* sentData;
  };
  const Case cases[] = {
      {"", "", 0, ""},
      {"abc", "x", 0, "x"},
      {" 43x", "I0", 43, "I0"},
      {"300", "", 300, ""},  // the library keeps the low byte
      {"+61", "", 61, ""},
      {"-1", "", 0xFFFF, ""},
      {"70000", "", 70000 & 0xFFFF, ""},
      {"99999999999999999999", "", 0xFFFF, ""},
      {"49", "A\\tB", 49, "A\tB"},
      {"49", "TEST\\nline\\t\\tA1.00", 49, "TEST\nline\t\tA1.00"},
      {"49", "a\\qb\\", 49, "a\\qb\\"},  // no other escape
      {"49", "\\\\n", 49, "\\\n"},
      {"49", "\xC1\xC2\xC3", 49, "\xC1\xC2\xC3"},  // Greek text stays code page 1253
  };
  RunDialog([&](ui::Dialog& d) {
    for (const Case& c : cases) {
      sent.clear();
      Answer("ok");
      Send(d, c.command, c.data);
      ASSERT_EQ(sent.size(), 1u) << c.command;
      EXPECT_EQ(sent[0].command, c.sentCommand) << c.command;
      EXPECT_EQ(sent[0].data, c.sentData) << c.data;
      EXPECT_EQ(sent[0].waitCursorDepth, 1);
      EXPECT_EQ(ui::WaitCursorDepth(), 0);
      EXPECT_TRUE(d.IsOpen() && !d.IsEnding());
      // The technician's texts stay as typed.
      EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_DATA), c.data);
    }
  });
}

// Data too long for one frame is refused before the library is called, with
// the limit, rather than shown as the device's failure; escapes count as the
// byte they stand for.
TEST_F(FreeCommandTest, DataTooLongForAFrameIsRefusedBeforeSending) {
  RunDialog([&](ui::Dialog& d) {
    Answer("ok");
    Send(d, "49", std::string(217, 'x') + "\\t\\n");
    EXPECT_EQ(sent.size(), 1u);
    boxAnswers = {ui::IDOK};
    Send(d, "49", std::string(220, 'x'));
    EXPECT_EQ(sent.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Send Data: enter no more than 219 characters.");
  });
}

TEST_F(FreeCommandTest, AnswerAndStatusShownRaw) {
  struct Case {
    std::string answer;
    std::array<unsigned char, 6> status;
    std::string response;
    std::string statusText;
  };
  const Case cases[] = {
      {"1,2,3", {}, "1,2,3", "00-00-00-00-00-00"},
      {"a\tb\nc\t", {}, "a\\tb\\nc\\t", "00-00-00-00-00-00"},
      {"", {0x80, 0x01, 0x02, 0x0F, 0x10, 0xFF}, "", "80-01-02-0F-10-FF"},
      // The global error wins over the text, also when byte 2 has 0x40.
      {"text", {0x20, 0x00, 0x40, 0x00, 0x00, 0x00}, "Error", "20-00-40-00-00-00"},
      {"text", {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00}, "Error", "A0-00-00-00-00-00"},
      {"\xC1\xE8\xDE\xED\xE1", {0x00, 0x40}, "\xC1\xE8\xDE\xED\xE1", "00-40-00-00-00-00"},
      {std::string(256, 'x'), {}, std::string(256, 'x'), "00-00-00-00-00-00"},  // a full buffer, no terminator
  };
  RunDialog([&](ui::Dialog& d) {
    for (const Case& c : cases) {
      Answer(c.answer, c.status);
      Send(d, "99", "");
      EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_RESPONSE), c.response);
      EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_STATUS), c.statusText);
    }
  });
  EXPECT_TRUE(boxes.empty());
}

// A failed call clears what an earlier send showed; no connection test and no
// message box stand in the way, and a missing binding counts as a failure.
TEST_F(FreeCommandTest, FailureShowsDashesAndEmptyStatus) {
  m_bDllConnected = 0;
  RunDialog([&](ui::Dialog& d) {
    Answer("1", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
    Send(d, "99", "");
    EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_STATUS), "00-00-00-00-00-01");

    FailNext();
    Send(d, "99", "");
    EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_RESPONSE), "---");
    EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_STATUS), "");
    EXPECT_EQ(sent.size(), 2u);

    Answer("1");
    Send(d, "99", "");
    g_deviceApi.zel_request = nullptr;
    Send(d, "99", "");
    EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_RESPONSE), "---");
    EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_STATUS), "");
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
  });
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FreeCommandTest, EnterInTheDataFieldSendsAndStaysOpen) {
  RunDialog([&](ui::Dialog& d) {
    d.SetDlgItemText(IDC_DIRECT_CMD_NUMBER, "44");
    d.SetDlgItemText(IDC_DIRECT_CMD_DATA, "1");
    d.GetDlgItem(IDC_DIRECT_CMD_DATA).SetFocus();
    Answer("fed");
    ui::test::PressKey(d, Qt::Key_Return);
    EXPECT_EQ(sent, (std::vector<Sent>{{44, "1"}}));
    EXPECT_EQ(d.GetDlgItemText(IDC_DIRECT_CMD_RESPONSE), "fed");
    EXPECT_TRUE(d.IsOpen() && !d.IsEnding());
    // The response field is for reading only.
    auto* response = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_DIRECT_CMD_RESPONSE).widget());
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->isReadOnly());
  });
}

TEST_F(FreeCommandTest, EscapeClosesWithoutSending) {
  ui::test::OnNextModal([](ui::Dialog& d) {
    d.SetDlgItemText(IDC_DIRECT_CMD_NUMBER, "44");
    ui::test::PressKey(d, Qt::Key_Escape);
  });
  cDirectCmdMode dialog;
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
