// File names and other local text in dialogs: shown and read back without the
// code page, and labels that only show their member.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "UiTestSupport.h"
#include "ui/DataExchange.h"
#include "ui/MessageBox.h"

namespace {

using ui::ControlKind;

enum : int { kPathLabel = 1100, kPathEdit, kTextLabel };

const ui::DialogTemplate kTemplate{
    141, "Paths", 200, 80, ui::kSysMenu | ui::kModalFrame,
    {
        {ui::IDOK, ControlKind::PushButton, "OK", 90, 60, 50, 14, ui::kDefault},
        {ui::IDCANCEL, ControlKind::PushButton, "Cancel", 145, 60, 50, 14},
        {kPathLabel, ControlKind::Static, "", 10, 10, 180, 8},
        {kPathEdit, ControlKind::Edit, "", 10, 22, 180, 12},
        {kTextLabel, ControlKind::Static, "", 10, 38, 80, 8},
    },
};

class PathsDialog : public ui::Dialog {
 public:
  PathsDialog() : ui::Dialog(kTemplate) {}
  std::string labelPath, editPath, labelText;

 protected:
  void DoDataExchange(ui::DataExchange& dx) override {
    ui::DDX_FileName(dx, kPathLabel, labelPath);
    ui::DDX_FileName(dx, kPathEdit, editPath);
    ui::DDX_Text(dx, kTextLabel, labelText);
  }
};

QString Shown(ui::Dialog& d, int id) {
  QWidget* w = d.GetDlgItem(id).widget();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  return static_cast<QLineEdit*>(w)->text();
}

using LocalTextTest = uitest::DialogTest;

TEST_F(LocalTextTest, PathsKeepTheirBytesThroughControls) {
  const std::string cafe = "/home/caf\xC3\xA9/logo \xC3\xA9.bin";        // UTF-8, no code-page letter
  const std::string undecodable = "/srv/old\xFF\xFE/image.bin";           // not UTF-8 at all
  const std::string typed = "/tmp/\xCE\xBE\xCE\xAD\xCE\xBD\xCE\xBF \xC3\xA9.bin";  // ξένο é.bin
  struct Case {
    const char* name;
    std::string path;
    QString typedText;  // what the user types into the edit; empty: nothing
    std::string editAfter;
  } const cases[] = {
      {"accented letter", cafe, {}, cafe},
      {"bytes that do not decode stay unless edited", undecodable, {}, undecodable},
      {"typed path", cafe, QString::fromUtf8(typed), typed},
      {"typed path pasted with a line break after it", cafe, QString::fromUtf8(typed) + "\r\n", typed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathsDialog dialog;
    dialog.labelPath = c.path;
    dialog.editPath = c.path;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      if (c.path == cafe) {
        EXPECT_EQ(Shown(d, kPathLabel), QString::fromUtf8(cafe));
        EXPECT_EQ(Shown(d, kPathEdit), QString::fromUtf8(cafe));
      }
      if (!c.typedText.isEmpty()) static_cast<QLineEdit*>(d.GetDlgItem(kPathEdit).widget())->setText(c.typedText);
      d.SendCommand(ui::IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), ui::IDOK);
    EXPECT_EQ(dialog.labelPath, c.path);
    EXPECT_EQ(dialog.editPath, c.editAfter);
  }
  EXPECT_TRUE(boxes.empty());
}

// A path is never altered: a NUL would cut it short and a character the file
// system's encoding cannot hold would become a stand-in, both naming another
// file. The field is named, the member keeps what it had.
TEST_F(LocalTextTest, ATypedPathThatNoFileCanHaveIsRefusedNamingItsField) {
  struct Case {
    const char* name;
    QString typed;
    const char* message;
  } const cases[] = {
      {"NUL", QString("/dev/ttyS0") + QChar(0) + "x", "Paths: character 11 cannot be in a file name."},
      {"lone high surrogate", QString("/tmp/a") + QChar(0xD800) + "b", "Paths: character 7 cannot be in a file name."},
      {"lone low surrogate after a pair", QString::fromUtf8("/😀") + QChar(0xDC00),
       "Paths: character 3 cannot be in a file name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    boxAnswers = {ui::IDOK};
    PathsDialog dialog;
    dialog.editPath = "/old";
    ui::test::OnNextModal([&](ui::Dialog& d) {
      auto* edit = static_cast<QLineEdit*>(d.GetDlgItem(kPathEdit).widget());
      edit->setText(c.typed);
      EXPECT_FALSE(d.UpdateData());
      EXPECT_EQ(d.Window()->focusWidget(), edit);
      d.EndDialog(ui::IDCANCEL);
    });
    dialog.DoModal();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(dialog.editPath, "/old");
  }
}

// What a label shows is its member's; reading it back could only lose what
// the code page cannot show.
TEST_F(LocalTextTest, ALabelNeverWritesBackIntoItsMember) {
  PathsDialog dialog;
  dialog.labelText = "\xC1\xC2\xC3";  // ΑΒΓ
  ui::test::OnNextModal([&](ui::Dialog& d) {
    EXPECT_EQ(Shown(d, kTextLabel), QString::fromUtf8("ΑΒΓ"));
    static_cast<QLabel*>(d.GetDlgItem(kTextLabel).widget())->setText(QString::fromUtf8("café"));
    EXPECT_TRUE(d.UpdateData());
    d.EndDialog(ui::IDOK);
  });
  dialog.DoModal();
  EXPECT_EQ(dialog.labelText, "\xC1\xC2\xC3");
}

TEST_F(LocalTextTest, ALocalMessageBoxShowsThePathAsItIs) {
  ui::test::SetMessageBoxHook(nullptr);  // the real box
  QString shown;
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->buttons().front()->click();
    }
  });
  EXPECT_EQ(ui::AfxMessageBoxLocal("Can't open file /home/caf\xC3\xA9/x.bmp!!!", ui::MB_OK), ui::IDOK);
  EXPECT_EQ(shown, QString::fromUtf8("Can't open file /home/café/x.bmp!!!"));
}

}  // namespace
