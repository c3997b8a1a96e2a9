#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

#include "../../support/ChildProcess.h"
#include "../../ui/UiTestSupport.h"
#include "BootloaderSimulator.h"
#include "PondrakeDlg.h"
#include "PondrakeResources.h"
#include "PondrkUplDlg.h"

namespace {

namespace fs = std::filesystem;
using namespace resources;

class PondrakeDialogsTest : public uitest::DialogTest {
 protected:
  void SetUp() override {
    uitest::DialogTest::SetUp();
    dir = fs::temp_directory_path() / ("pondrake_dialogs_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
  void TearDown() override {
    uitest::DialogTest::TearDown();
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
  }

  std::string WriteImage(const std::string& name, size_t size, uint32_t seed = 1) {
    std::vector<char> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    image.assign(bytes.begin(), bytes.end());
    return path.string();
  }

  // Local text: it may name the image.
  static std::string StatusOf(ui::Dialog& progress) { return progress.GetDlgItem(IDC_STATUS).GetLocalText(); }

  static const UploadWorker& WorkerOf(ui::Dialog& progress) {
    return dynamic_cast<CPondrkUplDlg&>(progress).Worker();
  }

  // The worker's handshake as the progress window goes, after its destroy handler.
  struct Handshake {
    bool running = true;
    bool done = false;
  };
  static void RecordAtClose(ui::Dialog& progress, Handshake& seen) {
    const UploadWorker& worker = WorkerOf(progress);
    QObject::connect(progress.Window(), &QObject::destroyed, [&worker, &seen] {
      seen.running = worker.Running();
      seen.done = worker.Done();
    });
  }

  // Types into the port box as the technician does: what shows is what was typed.
  static void TypePort(ui::Dialog& main, const QString& port) {
    qobject_cast<QComboBox*>(main.GetDlgItem(IDC_PORT).widget())->setEditText(port);
  }

  // Chooses the image through Select File and types the port name (UTF-8).
  void Choose(ui::Dialog& main, const std::string& imagePath, const std::string& port) {
    fileAnswers.push_back(imagePath);
    ASSERT_TRUE(main.GetDlgItem(IDC_SELECT_FILE).Click());
    TypePort(main, QString::fromStdString(port));
  }

  // Presses Start and waits for the progress dialog to show "Ready".
  void UploadReady(ui::Dialog& main) {
    std::string last;
    ui::test::OnNextModal([&](ui::Dialog& progress) {
      EXPECT_TRUE(WaitFor([&] { return StatusOf(progress) == "Ready"; }, std::chrono::seconds(30)));
      last = StatusOf(progress);
      ASSERT_TRUE(progress.GetDlgItem(ui::IDCANCEL).Click());
    });
    ASSERT_TRUE(main.GetDlgItem(ui::IDOK).Click());
    EXPECT_EQ(last, "Ready");
  }

  fs::path dir;
  std::vector<uint8_t> image;
};

TEST_F(PondrakeDialogsTest, MainDialogOpensAsTheResourceDescribesIt) {
  CPondrakeDlg main;
  std::string aboutCaption;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    EXPECT_EQ(d.Window()->windowTitle(), "Tarvelin");
    EXPECT_FALSE(d.GetDlgItem(IDC_ENCRYPT_IMAGE).IsWindowVisible());
    EXPECT_TRUE(d.GetDlgItem(ui::IDOK).IsWindowVisible());
    EXPECT_EQ(d.GetDlgItemText(ui::IDOK), "Start");
    EXPECT_EQ(d.GetDlgItemText(IDC_IMAGE_PATH), "");
    EXPECT_EQ(d.GetDlgItemText(IDC_PORT), "");
    ui::Control port = d.GetDlgItem(IDC_PORT);
    ASSERT_EQ(port.GetCount(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(port.GetItemText(i), "COM" + std::to_string(i + 1));
    EXPECT_FALSE(d.GetIcon().isNull());
    // The About item stands last, after a separator.
    ASSERT_EQ(d.ContextMenu().size(), 2u);
    EXPECT_EQ(d.ContextMenu()[0].id, 0);
    EXPECT_EQ(d.ContextMenu()[1].id, IDM_ABOUTBOX);
    EXPECT_EQ(d.ContextMenu()[1].text, "&About Pondrake...");
    ui::test::OnNextModal([&](ui::Dialog& about) {
      aboutCaption = about.Template().caption;
      ui::test::PressKey(about, Qt::Key_Return);
    });
    d.SendSysCommand(IDM_ABOUTBOX);
    ASSERT_TRUE(d.GetDlgItem(ui::IDCANCEL).Click());
  });
  EXPECT_EQ(main.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(aboutCaption, "About Pondrake");
}

TEST_F(PondrakeDialogsTest, SelectFileShowsTheChosenPathAndACancelKeepsIt) {
  const std::string path = WriteImage("fw.bin", 16);
  fileAnswers = {path, std::nullopt};
  CPondrakeDlg main;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    d.SetDlgItemText(IDC_PORT, "COM3");
    ASSERT_TRUE(d.GetDlgItem(IDC_SELECT_FILE).Click());
    EXPECT_EQ(d.GetDlgItemText(IDC_IMAGE_PATH), path);
    ASSERT_TRUE(d.GetDlgItem(IDC_SELECT_FILE).Click());
    EXPECT_EQ(d.GetDlgItemText(IDC_IMAGE_PATH), path);
    EXPECT_EQ(d.GetDlgItemText(IDC_PORT), "COM3");  // the round trip kept the typed port
    ui::test::PressKey(d, Qt::Key_Escape);
  });
  EXPECT_EQ(main.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(main.m_strImagePath, path);
  ASSERT_EQ(fileDialogs.size(), 2u);
  EXPECT_TRUE(fileDialogs[0].open);
  EXPECT_EQ(fileDialogs[0].defaultExt, "bin");
  EXPECT_EQ(fileDialogs[0].fileName, "");
  EXPECT_EQ(fileDialogs[0].flags, 6u);
  EXPECT_EQ(fileDialogs[0].filter, "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||");
}

// The image about to be written can be told by its name: a path too long for
// its field keeps its start and its file name with the middle elided, and
// stands whole as the field's tooltip; a short one shows whole.
TEST_F(PondrakeDialogsTest, TheChosenPathShowsItsFileNameAndStandsWholeAsTooltip) {
  const std::string folder = "/home/technician/service/firmware images for the shop counters/" + std::string(60, 'x');
  const std::string paths[] = {"/tmp/fw.bin", folder + "/firmware-2.5.0.1-release.bin"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    fileAnswers = {path};
    CPondrakeDlg main;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      ASSERT_TRUE(d.GetDlgItem(IDC_SELECT_FILE).Click());
      auto* label = qobject_cast<QLabel*>(d.GetDlgItem(IDC_IMAGE_PATH).widget());
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->toolTip().toStdString(), path);
      EXPECT_EQ(d.GetDlgItem(IDC_IMAGE_PATH).GetLocalText(), path);
      const QString shown = label->text();
      EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
      if (path.size() < 20) {
        EXPECT_EQ(shown.toStdString(), path);
      } else {
        EXPECT_TRUE(shown.startsWith("/home/")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("/firmware-2.5.0.1-release.bin")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      }
      ui::test::PressKey(d, Qt::Key_Escape);
    });
    main.DoModal();
  }
}

// Start hands the dialog's values to the worker; its error texts show in the
// progress dialog, which then closes at once.
TEST_F(PondrakeDialogsTest, StartShowsTheWorkersErrorTexts) {
  const std::string path = WriteImage("fw.bin", 300);
  const std::string greek = (dir / "\xCE\xBA\xCF\x8E\xCE\xB4\xCE\xB9\xCE\xBA\xCE\xB1" ".bin").string();  // κώδικα.bin, missing
  const std::string accented = (dir / "caf\xC3\xA9.bin").string();  // missing; é is no code-page letter
  const std::string greekPort = (dir / "tty-\xCE\xB8\xC3\xBC").string();  // tty-θü, missing
  struct Case {
    std::string image, port, status;
  } const cases[] = {
      {"", "COM1", "Can't open image  !!!"},
      {greek, "COM1", "Can't open image " + greek + " !!!"},
      {accented, "COM1", "Can't open image " + accented + " !!!"},
      {path, "COM12", "Can't open COM12 port !!!"},
      {path, greekPort, "Can't open " + greekPort + " port !!!"},
      {path, greekPort + "\r", "Can't open " + greekPort + " port !!!"},
      {path, "", "Can't open  port !!!"},
  };
  for (const auto& c : cases) {
    CPondrakeDlg main;
    std::string shown;
    std::string caption;
    Handshake atClose;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      if (!c.image.empty()) Choose(d, c.image, c.port);
      else d.SetDlgItemText(IDC_PORT, c.port);
      ui::test::OnNextModal([&](ui::Dialog& progress) {
        RecordAtClose(progress, atClose);
        caption = progress.Template().caption;
        EXPECT_TRUE(WaitFor([&] { return StatusOf(progress) == c.status; })) << StatusOf(progress);
        shown = StatusOf(progress);
        ASSERT_TRUE(progress.GetDlgItem(ui::IDCANCEL).Click());
        EXPECT_TRUE(progress.IsEnding());  // ended: nothing to wait for
      });
      ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
      d.EndDialog(ui::IDCANCEL);
    });
    main.DoModal();
    EXPECT_EQ(caption, "Upload proceed");
    EXPECT_EQ(shown, c.status);
    EXPECT_TRUE(atClose.done);
  }
}

// A refused port stops Start before anything opens: neither the port of the
// upload before nor the one a NUL would cut the typed path down to is written,
// on first use as after an upload. An emptied box still reaches the worker.
TEST_F(PondrakeDialogsTest, StartWithARefusedPortWritesNothingAnywhere) {
  peers::BootloaderSimulator first, other;
  const std::string path = WriteImage("fw.bin", 600);
  const QString otherPath = QString::fromStdString(other.SlavePath());
  const std::string position = std::to_string(other.SlavePath().size() + 1);
  struct Case {
    const char* name;
    QString typed;
    std::string box;     // the refusal; empty: the progress dialog shows status
    std::string status;
  } const cases[] = {
      {"NUL after another port", otherPath + QChar(0) + "0", "Port: character " + position + " cannot be in a file name.", {}},
      {"no bytes for it", otherPath + QChar(0xDC00), "Port: character " + position + " cannot be in a file name.", {}},
      {"empty", QString(), {}, "Can't open  port !!!"},
  };
  const auto startWith = [&](ui::Dialog& d, const Case& c) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    if (!c.box.empty()) boxAnswers = {ui::IDOK};
    TypePort(d, c.typed);
    std::string status;
    bool progressOpened = false;
    ui::test::OnNextModal([&](ui::Dialog& progress) {
      progressOpened = true;
      EXPECT_TRUE(WaitFor([&] { return !StatusOf(progress).empty() && WorkerOf(progress).Done(); }));
      status = StatusOf(progress);
      ASSERT_TRUE(progress.GetDlgItem(ui::IDCANCEL).Click());
    });
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    ui::test::ClearPendingModalActions();
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_FALSE(progressOpened);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
  };
  CPondrakeDlg main;
  uint64_t uploaded = 0;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    fileAnswers = {path};
    ASSERT_TRUE(d.GetDlgItem(IDC_SELECT_FILE).Click());
    startWith(d, cases[0]);  // first use: no port before
    TypePort(d, QString::fromStdString(first.SlavePath()));
    UploadReady(d);
    uploaded = first.BytesReceived();
    for (const auto& c : cases) startWith(d, c);
    d.EndDialog(ui::IDCANCEL);
  });
  main.DoModal();
  EXPECT_EQ(first.Flash(0, 600), image);
  EXPECT_EQ(first.MassErases(), 1);
  EXPECT_EQ(first.BytesReceived(), uploaded);  // no new session
  EXPECT_EQ(other.BytesReceived(), 0u);
}

// A port is a device path, as the file system names it: Greek letters and
// letters that code page 1253 lacks reach the serial line unchanged.
TEST_F(PondrakeDialogsTest, APortPathWithGreekLettersOrAnUmlautOpens) {
  peers::BootloaderSimulator device;
  const std::string path = WriteImage("fw.bin", 300);
  const char* const names[] = {"Î¸ÏÏÎ±/ttyÎº", "ports/tty-Ã¼"};  // θύρα/ttyκ, ports/tty-ü
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path link = dir / name;
    fs::create_directories(link.parent_path());
    fs::create_symlink(device.SlavePath(), link);
    const uint64_t before = device.BytesReceived();
    CPondrakeDlg main;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      Choose(d, path, link.string());
      UploadReady(d);
      d.EndDialog(ui::IDCANCEL);
    });
    main.DoModal();
    EXPECT_EQ(main.m_strPortName, link.string());
    EXPECT_GT(device.BytesReceived(), before);
    EXPECT_EQ(device.Flash(0, 300), image);
  }
  EXPECT_EQ(device.MassErases(), 2);
}

TEST_F(PondrakeDialogsTest, EnterInTheMainDialogPressesStart) {
  CPondrakeDlg main;
  bool progressOpened = false;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    d.GetDlgItem(IDC_PORT).SetFocus();
    d.SetDlgItemText(IDC_PORT, "COM12");
    ui::test::OnNextModal([&](ui::Dialog& progress) {
      progressOpened = progress.Template().id == IDD_UPLOAD_DIALOG;
      EXPECT_TRUE(WaitFor([&] { return WorkerOf(progress).Done(); }));
      ui::test::PressKey(progress, Qt::Key_Escape);
    });
    ui::test::PressKey(d, Qt::Key_Return);
    EXPECT_TRUE(d.IsOpen());  // Start leaves the main dialog open
    d.EndDialog(ui::IDCANCEL);
  });
  main.DoModal();
  EXPECT_TRUE(progressOpened);
  EXPECT_EQ(main.m_strPortName, "COM12");
}

// Folder and file named with a letter that code page 1253 lacks.
TEST_F(PondrakeDialogsTest, UploadFromAnAccentedPathThroughTheBootloaderShowsProgressAndReady) {
  peers::BootloaderOptions options;
  options.writeTime = std::chrono::milliseconds(400);  // long enough to see the steps
  peers::BootloaderSimulator device(options);
  const std::string path = WriteImage("caf\xC3\xA9/firmware \xC3\xA9.bin", 1000);
  CPondrakeDlg main;
  std::vector<std::string> seen;
  Handshake atClose;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    Choose(d, path, device.SlavePath());
    EXPECT_EQ(d.GetDlgItem(IDC_IMAGE_PATH).GetLocalText(), path);
    ui::test::OnNextModal([&](ui::Dialog& progress) {
      RecordAtClose(progress, atClose);
      EXPECT_TRUE(WaitFor([&] {
        const std::string s = StatusOf(progress);
        if (seen.empty() || seen.back() != s) seen.push_back(s);
        return s == "Ready";
      }, std::chrono::seconds(30)));
      ASSERT_TRUE(progress.GetDlgItem(ui::IDCANCEL).Click());
      EXPECT_TRUE(progress.IsEnding());
    });
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    d.EndDialog(ui::IDCANCEL);
  });
  main.DoModal();
  EXPECT_EQ(device.Flash(0, 1000), image);
  // The dialog shows the worker's texts as they come, at its 500 ms pace.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s.starts_with("Write at address "); }))
      << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.back(), "Ready");
  EXPECT_FALSE(atClose.running);  // cleared as the dialog closed
  EXPECT_TRUE(atClose.done);
}

// Break during the write: the dialog stays responsive, refuses a second
// close, and ends once the worker has finished its frame.
TEST_F(PondrakeDialogsTest, BreakDuringTheWriteReturnsAfterTheCurrentFrame) {
  peers::BootloaderOptions options;
  options.writeTime = std::chrono::milliseconds(300);
  peers::BootloaderSimulator device(options);
  const std::string path = WriteImage("fw.bin", 64 * 1024);
  CPondrakeDlg main;
  qint64 clickMs = -1, closeMs = -1;
  int ticksWhileClosing = 0;
  bool breakDisabled = false;
  Handshake atClose;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    Choose(d, path, device.SlavePath());
    ui::test::OnNextModal([&](ui::Dialog& progress) {
      RecordAtClose(progress, atClose);
      ASSERT_TRUE(WaitFor([&] { return StatusOf(progress).starts_with("Write at address"); }, std::chrono::seconds(30)));
      QElapsedTimer clock;
      clock.start();
      ASSERT_TRUE(progress.GetDlgItem(ui::IDCANCEL).Click());
      clickMs = clock.elapsed();
      // The user interface goes on while the worker finishes its frame.
      breakDisabled = !progress.GetDlgItem(ui::IDCANCEL).IsWindowEnabled();
      ui::test::PressKey(progress, Qt::Key_Escape);  // a second close is not taken
      QTimer ticker;
      QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticksWhileClosing; });
      ticker.start(20);
      EXPECT_TRUE(WaitFor([&] { return progress.IsEnding(); }, std::chrono::seconds(5)));
      closeMs = clock.elapsed();
    });
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    d.EndDialog(ui::IDCANCEL);
  });
  main.DoModal();
  EXPECT_LT(clickMs, 100);
  EXPECT_TRUE(breakDisabled);
  EXPECT_GT(ticksWhileClosing, 0);
  EXPECT_LT(closeMs, 2000);
  EXPECT_TRUE(atClose.done);
  EXPECT_FALSE(atClose.running);
  // Stopped early: only some of the 256 frames went out.
  EXPECT_GE(device.WriteLengths().size(), 1u);
  EXPECT_LT(device.WriteLengths().size(), 20u);
}

TEST_F(PondrakeDialogsTest, HiddenEncryptButtonWritesTheEncryptedCopy) {
  const fs::path settings = dir / "config" / "Local AppWizard-Generated Applications" / "Pondrake.conf";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "[Pondrake]\nImageKey=0123456789abcdef\n";
  ::chmod(settings.c_str(), 0600);
  const std::string path = WriteImage("fw.bin", 20);
  fileAnswers = {path};
  CPondrakeDlg main;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    ASSERT_TRUE(d.GetDlgItem(IDC_SELECT_FILE).Click());
    EXPECT_FALSE(d.GetDlgItem(IDC_ENCRYPT_IMAGE).Click());  // hidden: the user cannot press it
    d.SendCommand(IDC_ENCRYPT_IMAGE);
    d.EndDialog(ui::IDCANCEL);
  });
  main.DoModal();
  EXPECT_TRUE(boxes.empty());
  const fs::path copy = dir / "fw_img.bin";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(fs::file_size(copy), 32u);
}

TEST_F(PondrakeDialogsTest, EncryptFailuresShowWarningBoxes) {
  // No ".bin" in the name, then no key in the settings.
  const std::string upper = WriteImage("FW.BIN", 20);
  const std::string path = WriteImage("fw.bin", 20);
  for (const auto& chosen : {upper, path}) {
    fileAnswers = {chosen};
    boxAnswers = {ui::IDOK};
    CPondrakeDlg main;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      ASSERT_TRUE(d.GetDlgItem(IDC_SELECT_FILE).Click());
      d.SendCommand(IDC_ENCRYPT_IMAGE);
      d.EndDialog(ui::IDCANCEL);
    });
    main.DoModal();
  }
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Unable to create file!");
  EXPECT_EQ(boxes[0].flags, ui::MB_OK | ui::MB_ICONEXCLAMATION);
  EXPECT_NE(boxes[1].text.find("Pondrake.conf"), std::string::npos) << boxes[1].text;
  EXPECT_EQ(boxes[1].flags, ui::MB_OK | ui::MB_ICONEXCLAMATION);
  EXPECT_FALSE(fs::exists(dir / "fw_img.bin"));
}

// Without a display the program says first that it needs one, then the
// toolkit's text follows; it ends with exit code 1, not an abort.
TEST(PondrakeProgram, WithoutADisplayItSaysOneIsNeededAndEndsWithExitCodeOne) {
  const fs::path error = fs::temp_directory_path() / ("pondrake_stderr_" + std::to_string(::getpid()));
  for (const char* platform : {"QT_QPA_PLATFORM", "QT_QPA_PLATFORM=no-such-platform"}) {
    SCOPED_TRACE(platform);
    const test_support::ChildRun run = test_support::RunProgram(
        PONDRAKE_PROGRAM_PATH, fs::temp_directory_path(), {platform, "DISPLAY", "WAYLAND_DISPLAY"}, error);
    EXPECT_EQ(run.exitCode, 1);
    std::ifstream in(error);
    std::string first, rest, line;
    std::getline(in, first);
    while (std::getline(in, line)) rest += line + "\n";
    EXPECT_EQ(first,
              "Pondrake needs a display: run it on a desktop, or set QT_QPA_PLATFORM=offscreen to run it without one.");
    EXPECT_NE(rest.find("no Qt platform plugin could be initialized"), std::string::npos) << rest;
  }
  fs::remove(error);
}

}  // namespace
