// Start-up of the setup tool: loading the device-interface library from the
// program's folder layout, binding its exports, and the end when it is missing.
//
// Every case runs in a child: a copy of this test program placed in a
// temporary program folder, because the library is looked up from the
// program's own path and is loaded at most once per process. The child runs
// one scenario (named in the environment) before any test and reports on stdout.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/ChildProcess.h"
#include "CSerialLink.h"
#include "DeviceApi.h"
#include "DeviceLibrary.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"
#include "ZELtestApp.h"
#include "platform/DebugOutput.h"
#include "ui/Constants.h"
#include "ui/Dialog.h"
#include "ui/TestHooks.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr const char* kScenarioVariable = "FISC_BINDING_SCENARIO";

// ------------------------------------------------------------ the child

// One unbuffered line per report, line feeds escaped, so that nothing is lost at _exit.
void Report(const std::string& kind, const std::string& text = {}) {
  std::string line = kind;
  if (!text.empty()) line += " ";
  for (const char c : text) line += (c == '\n') ? std::string("\\n") : std::string(1, c);
  line += '\n';
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

std::string CurrentDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "?";
}

void LoadScenario() {
  void* handle = LoadInterfaceLibrary(kDeviceLibraryName, kDeviceLibraryFolder);
  Report("handle", handle != nullptr ? "set" : "null");
  Report("cwd", CurrentDirectory());
  const DeviceApi& api = g_deviceApi;
  const std::pair<const char*, const void*> table[] = {
      {"zel_max_devices", reinterpret_cast<const void*>(api.zel_max_devices)},
      {"zel_test_connection", reinterpret_cast<const void*>(api.zel_test_connection)},
      {"zel_request", reinterpret_cast<const void*>(api.zel_request)},
      {"zel_init", reinterpret_cast<const void*>(api.zel_init)},
      {"zel_dispose", reinterpret_cast<const void*>(api.zel_dispose)},
      {"zel_reset", reinterpret_cast<const void*>(api.zel_reset)},
      {"zel_get_conn_type", reinterpret_cast<const void*>(api.zel_get_conn_type)},
      {"zel_is_serial", reinterpret_cast<const void*>(api.zel_is_serial)},
      {"zel_set_serial_port", reinterpret_cast<const void*>(api.zel_set_serial_port)},
      {"zel_set_serial_baudrate", reinterpret_cast<const void*>(api.zel_set_serial_baudrate)},
      {"zel_set_serial_id", reinterpret_cast<const void*>(api.zel_set_serial_id)},
      {"zel_net_connect", reinterpret_cast<const void*>(api.zel_net_connect)},
      {"zel_net_close", reinterpret_cast<const void*>(api.zel_net_close)},
      {"zel_use_auto_config", reinterpret_cast<const void*>(api.zel_use_auto_config)},
      {"zel_use_usb_connection", reinterpret_cast<const void*>(api.zel_use_usb_connection)},
      {"zel_use_rs_connection", reinterpret_cast<const void*>(api.zel_use_rs_connection)},
      {"zel_use_net_connection", reinterpret_cast<const void*>(api.zel_use_net_connection)},
      {"zel_set_max_resets", reinterpret_cast<const void*>(api.zel_set_max_resets)},
      {"usb_write", reinterpret_cast<const void*>(api.usb_write)},
      {"usb_read", reinterpret_cast<const void*>(api.usb_read)},
      {"zel_version", reinterpret_cast<const void*>(api.zel_version)},
  };
  for (const auto& [name, slot] : table) {
    if (slot == nullptr) {
      Report("null", name);
    } else if (handle != nullptr && slot != ::dlsym(handle, name)) {
      Report("stand-in", name);
    }
  }
  if (handle == nullptr) return;

  Report("max_devices", std::to_string(api.zel_max_devices()));
  Report("second", LoadInterfaceLibrary(kDeviceLibraryName, kDeviceLibraryFolder) == handle ? "same" : "other");
  if (::dlsym(handle, "zel_test_connection") == nullptr) {
    // A library lacking the two exports the tool needs: no device, every command fails.
    Report("test_connection", std::to_string(api.zel_test_connection()));
    InitMessageTexts();
    m_bDllConnected = 1;
    std::string answer = "before";
    const bool failed = SendDeviceCommand(answer, "1", 44);
    Report("send", std::string(failed ? "failed " : "succeeded ") + answer);
  }
}

void AppScenario() {
  ui::test::SetMessageBoxHook([](const ui::test::MessageBoxCall& call) {
    Report("box", call.caption + "|" + call.text + "|" + std::to_string(call.flags));
    return ui::IDOK;
  });
  // The main dialog, when there is one, is left as the user leaves it: Exit.
  ui::test::OnNextModal([](ui::Dialog& dialog) {
    Report("main dialog");
    dialog.EndDialog(ui::IDCANCEL);
  });
  // A direct link open on a pseudo-terminal while the tool runs.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  const bool linked = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                      g_serialLink.Open(::ptsname(master), 115200, 8, 0, 0) == 0;
  {
    CZELtestApp app;
    static char name[] = "fisc";
    static char* argv[] = {name, nullptr};
    Report("run", std::to_string(app.Run(1, argv)));
  }
  std::string answer;
  if (linked) Report("link", g_serialLink.Command(44, "1", answer) == LINK_NOT_CONNECTED ? "closed" : "open");
  Report("app destroyed");
}

class ScenarioEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* scenario = std::getenv(kScenarioVariable);
    if (scenario == nullptr) return;
    platform::SetDebugOutputHook([](std::string_view text) { Report("debug", std::string(text)); });
    if (std::strcmp(scenario, "load") == 0) LoadScenario();
    if (std::strcmp(scenario, "app") == 0) AppScenario();
    ::_exit(0);
  }
};
::testing::Environment* const kScenarioEnvironment = ::testing::AddGlobalTestEnvironment(new ScenarioEnvironment);

// ------------------------------------------------------------ the parent

using test_support::ChildRun;
using test_support::RunProgram;

// The child's environment is ours with the scenario and QT_QPA_PLATFORM=offscreen,
// changed by `changes`: "NAME=value" sets, a bare "NAME" removes. Its stderr goes to errorFile.
ChildRun RunChild(const fs::path& program, const fs::path& directory, const std::string& scenario,
                  const std::vector<std::string>& changes = {}, const fs::path& errorFile = "/dev/null") {
  std::vector<std::string> all = {std::string(kScenarioVariable) + "=" + scenario, "QT_QPA_PLATFORM=offscreen"};
  all.insert(all.end(), changes.begin(), changes.end());
  return RunProgram(program, directory, all, errorFile);
}

// A temporary program folder and starting directory below the test's own folder
// (one file system, so the program and the libraries can be hard links).
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(GetModuleDirectory()) / "fisc_binding.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    programFolder = root / "program";
    startFolder = root / "start";
    fs::create_directories(programFolder);
    fs::create_directories(startFolder);
    program = programFolder / "fisc";
    Place(fs::read_symlink("/proc/self/exe"), program);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  static void Place(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code linkError;
    fs::create_hard_link(from, to, linkError);
    if (linkError) fs::copy_file(from, to);
  }
  static fs::path LibraryIn(const fs::path& folder) { return folder / "zel" / "x64" / "libzel_interface.so"; }
  static fs::path NameLookupLibraryIn(const fs::path& folder) {
    return folder / "zel" / "x64" / "libzel_name_lookup.so";
  }
  // A library the tool may load, and the name-lookup library beside it: copies of their
  // own, in folders that only their owner may change.
  static void PlaceLibrary(const fs::path& from, const fs::path& folder) {
    const fs::path to = LibraryIn(folder);
    const fs::path lookups = NameLookupLibraryIn(folder);
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::copy_file(ZEL_NAME_LOOKUP_LIBRARY_PATH, lookups, fs::copy_options::overwrite_existing);
    constexpr auto kOwnerOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& p : {to, lookups, to.parent_path(), to.parent_path().parent_path()})
      fs::permissions(p, kOwnerOnly);
  }
  static std::string Folder(const fs::path& base) { return (base / "zel" / "x64").string(); }

  ChildRun Run(const std::string& scenario) { return RunChild(program, startFolder, scenario); }

  fs::path root, programFolder, startFolder, program;
};

using Lines = std::vector<std::string>;

// Only the program's own copy, by its full path: not one below the directory
// the tool was started in, in that directory itself, or on the loader's search
// path, which a stale or planted copy could win.
TEST_F(BindingTest, TheLibraryIsLoadedOnlyFromBelowTheProgramsOwnFolder) {
  const fs::path searched = root / "searched";
  Place(FISC_PARTIAL_LIBRARY_PATH, searched / "libzel_interface.so");
  Place(FISC_PARTIAL_LIBRARY_PATH, searched / "libzel_name_lookup.so");
  Place(FISC_PARTIAL_LIBRARY_PATH, startFolder / "libzel_interface.so");
  const std::vector<std::string> searchPath = {"LD_LIBRARY_PATH=" + searched.string() + ":.:" + Folder(startFolder)};
  struct Case {
    const char* name;
    bool inProgramFolder, belowStartFolder, emptyProgramSubfolder;
  } const cases[] = {
      {"program folder", true, false, false},
      {"program folder, stand-ins on the search path", true, true, false},
      {"below the starting directory only", false, true, false},
      {"below the starting directory, empty subfolder below the program", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(programFolder / "zel", ignored);
    fs::remove_all(startFolder / "zel", ignored);
    if (c.inProgramFolder) PlaceLibrary(ZEL_LIBRARY_PATH, programFolder);
    if (c.belowStartFolder) Place(FISC_PARTIAL_LIBRARY_PATH, LibraryIn(startFolder));
    if (c.emptyProgramSubfolder) fs::create_directories(programFolder / "zel" / "x64");

    const ChildRun run = RunChild(program, startFolder, "load", searchPath);
    EXPECT_EQ(run.exitCode, 0);
    const bool folderExists = c.inProgramFolder || c.emptyProgramSubfolder;
    Lines debug = {folderExists ? "Set current dir Ok" : "Set current dir Failed", Folder(programFolder)};
    if (c.inProgramFolder) {
      EXPECT_EQ(run.With("handle"), Lines{"set"});
      // No stand-in was bound: every export is the real library's.
      EXPECT_EQ(run.With("null"), Lines{});
      EXPECT_EQ(run.With("stand-in"), Lines{});
      EXPECT_EQ(run.With("second"), Lines{"same"}) << "the second call writes nothing";
      debug.insert(debug.end(), {">>>> Load Dll Ok ! <<<<", Folder(programFolder)});
    } else {
      EXPECT_EQ(run.With("handle"), Lines{"null"});
      debug.push_back(">>>> Load Dll Failed ! <<<<");
      if (folderExists) debug.push_back(Folder(programFolder));
    }
    debug.push_back("zel_interface");
    EXPECT_EQ(run.With("debug"), debug);
    EXPECT_EQ(run.With("cwd"), Lines{startFolder.string()});
  }
}

constexpr const char* kLoadFailureText = "Cannot  load  libzel_interface.so,\nin the Linux (64 bit) System.";

std::string Contents(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(BindingTest, WithoutTheLibraryTheToolSaysSoAndEndsWithExitCodeOne) {
  const ChildRun run = RunChild(program, startFolder, "app", {}, root / "stderr");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.With("box"), Lines{"Dll load failed|Cannot  load  libzel_interface.so,\\nin the Linux (64 bit) System.|" +
                                   std::to_string(ui::MB_ICONERROR)});
  EXPECT_EQ(run.With("debug"),
            (Lines{"Set current dir Failed", Folder(programFolder), ">>>> Load Dll Failed ! <<<<", "zel_interface"}));
  EXPECT_EQ(run.With("main dialog"), Lines{});
  EXPECT_EQ(run.With("run"), Lines{}) << "ended at once";
  EXPECT_EQ(run.With("app destroyed"), Lines{});
  EXPECT_EQ(Contents(root / "stderr"), std::string("Dll load failed\n") + kLoadFailureText + "\n");
}

// The program itself, where no box can be shown: the text on stderr, exit code 1, no abort;
// one line says that a display is needed, before the toolkit's own text.
constexpr const char* kNoDisplayLine =
    "fisc needs a display: run it on a desktop, or set QT_QPA_PLATFORM=offscreen to run it without one.";
TEST_F(BindingTest, WithoutADisplayTheToolStillSaysWhyAndEndsWithExitCodeOne) {
  const fs::path fisc = programFolder / "fisc-program";
  Place(FISC_PROGRAM_PATH, fisc);
  for (const bool withLibrary : {false, true}) {
    if (withLibrary) PlaceLibrary(ZEL_LIBRARY_PATH, programFolder);
    for (const char* platform : {"QT_QPA_PLATFORM", "QT_QPA_PLATFORM=no-such-platform"}) {
      SCOPED_TRACE(std::string(platform) + (withLibrary ? ", library in place" : ", no library"));
      const ChildRun run = RunChild(fisc, startFolder, "", {platform, "DISPLAY", "WAYLAND_DISPLAY"}, root / "stderr");
      EXPECT_EQ(run.exitCode, 1);
      const std::string error = Contents(root / "stderr");
      // Our line comes before whatever the toolkit says.
      const std::string before = withLibrary ? "" : std::string("Dll load failed\n") + kLoadFailureText + "\n";
      EXPECT_EQ(error.rfind(before + kNoDisplayLine + "\n", 0), 0u) << error;
      EXPECT_NE(error.find("no Qt platform plugin could be initialized"), std::string::npos) << error;
    }
  }
}

// Whoever else may change the library or its folders could run their own code in the
// tool: such a library is not loaded, and the box names the file and says why.
TEST_F(BindingTest, ALibraryOthersMayChangeIsRefusedWithTheReason) {
  const fs::path zel = programFolder / "zel";
  const fs::path x64 = zel / "x64";
  const fs::path library = LibraryIn(programFolder);
  const fs::path lookups = NameLookupLibraryIn(programFolder);
  struct Case {
    fs::path path;
    fs::perms added;
    uid_t owner;  // 0: left as it is
    const char* why;
  } const cases[] = {
      {library, fs::perms::group_write, 0, " can be changed by other users"},
      {library, fs::perms::others_write, 0, " can be changed by other users"},
      {zel, fs::perms::group_write, 0, " can be changed by other users"},
      {x64, fs::perms::others_write, 0, " can be changed by other users"},
      {lookups, fs::perms::others_write, 0, " can be changed by other users"},
      {library, fs::perms::none, 1, " belongs to another user"},
      {lookups, fs::perms::none, 1, " belongs to another user"},
      {x64, fs::perms::none, 1, " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + c.why);
    std::error_code ignored;
    fs::remove_all(zel, ignored);
    PlaceLibrary(ZEL_LIBRARY_PATH, programFolder);
    fs::permissions(c.path, c.added, fs::perm_options::add);
    if (c.owner != 0 && ::chown(c.path.c_str(), c.owner, c.owner) != 0) {
      std::printf("not run without the right to give a file away: %s%s\n", c.path.c_str(), c.why);
      continue;
    }
    const ChildRun run = RunChild(program, startFolder, "app", {}, root / "stderr");
    EXPECT_EQ(run.exitCode, 1);
    const std::string text = std::string(kLoadFailureText) + "\n\n" + c.path.string() + c.why +
                             ".\nThe library and its folders zel and zel/x64 must belong to you (or root) and be "
                             "writable by their owner only.";
    std::string shown = text;
    for (size_t at = 0; (at = shown.find('\n', at)) != std::string::npos; at += 2) shown.replace(at, 1, "\\n");
    EXPECT_EQ(run.With("box"), Lines{"Dll load failed|" + shown + "|" + std::to_string(ui::MB_ICONERROR)});
    EXPECT_EQ(run.With("main dialog"), Lines{});
    EXPECT_EQ(Contents(root / "stderr"), "Dll load failed\n" + text + "\n");
  }
  // Not a file at all: nothing is loaded from it either.
  fs::remove_all(zel);
  fs::create_directories(library);
  for (const fs::path& p : {zel, x64, library}) fs::permissions(p, fs::perms::owner_all);
  const ChildRun run = RunChild(program, startFolder, "app", {}, root / "stderr");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(Contents(root / "stderr").find(library.string() + " is not a regular file."), std::string::npos);
}

TEST_F(BindingTest, ALibraryLackingExportsLeavesThemUnboundOrAnsweringNoDevice) {
  PlaceLibrary(FISC_PARTIAL_LIBRARY_PATH, programFolder);
  const ChildRun run = Run("load");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.With("handle"), Lines{"set"});
  EXPECT_EQ(run.With("null"), Lines{"zel_version"});
  EXPECT_EQ(run.With("stand-in"), (Lines{"zel_test_connection", "zel_request"}));
  EXPECT_EQ(run.With("max_devices"), Lines{"7"});
  EXPECT_EQ(run.With("test_connection"), Lines{"0"});
  EXPECT_EQ(run.With("send"), Lines{"failed Error"});
}

TEST_F(BindingTest, TheToolEndsWithItsMainDialogAndDisposesTheLibraryOnce) {
  PlaceLibrary(FISC_PARTIAL_LIBRARY_PATH, programFolder);
  const ChildRun run = Run("app");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.With("box"), Lines{});
  EXPECT_EQ(run.With("main dialog"), Lines{""});
  EXPECT_EQ(run.With("run"), Lines{"0"});
  EXPECT_EQ(run.With("link"), Lines{"closed"}) << "Exit closes the direct link";
  // zel_dispose runs while the application object goes.
  const auto at = [&run](const std::string& line) { return std::find(run.lines.begin(), run.lines.end(), line) - run.lines.begin(); };
  EXPECT_LT(at("run 0"), at("zel_dispose"));
  EXPECT_LT(at("zel_dispose"), at("app destroyed"));
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "zel_dispose"), 1);
}

}  // namespace
