// The settings-file reader both programs share: how lines parse, which file it
// refuses, and what it says about who may read the file.
#include "platform/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::SettingsFile;

// Gives each test its own new directory, so a test may create links, FIFOs and files with unusual
// modes under fixed names without meeting leftovers from another one.
class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string and holds
    // the real path only after the call.
    std::string pattern = (fs::temp_directory_path() / "settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates or overwrites a file below dir_ and returns its full path. The mode is set by chmod
  // afterwards because the mode of a newly created file is cut down by the umask, which could turn
  // a wanted 0666 into 0644.
  std::string Write(const std::string& content, mode_t mode = 0600, const std::string& name = "test.conf") {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode changes. Binary mode writes the CR and LF bytes of a case as they stand.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }

  fs::path dir_;
};

// What Find("S", "Key") gives for a file: nullopt when there is no entry, else
// the value ("!" standing for a malformed one).
TEST_F(SettingsFileTest, ParsesSectionsQuotesCommentsAndRepeatedKeys) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {"plain, '=' kept in the value", "[S]\nKey=a=b c\n", "a=b c"},
      {"blanks and CR around", "[S]\n\t Key \t=  v w \r\n", "v w"},
      {"no final newline", "[S]\nKey=v", "v"},
      {"empty value", "[S]\nKey=\n", ""},
      {"quoted, escapes undone", "[S]\nKey=\"a \\\"q\\\" \\\\ ;#\"  \n", "a \"q\" \\ ;#"},
      {"quoted, blanks kept", "[S]\nKey=\"  x  \"\n", "  x  "},
      {"unclosed quote", "[S]\nKey=\"abc\n", "!"},
      {"backslash at the end", "[S]\nKey=\"abc\\\n", "!"},
      {"text after the quote", "[S]\nKey=\"abc\"d\n", "!"},
      {"comments", "[S]\n;Key=1\n  # Key=2\n", std::nullopt},
      {"other section", "[T]\nKey=1\n", std::nullopt},
      {"before any section", "Key=1\n[S]\n", std::nullopt},
      {"section names exact", "[ S ]\nKey=1\n[s]\nKey=2\n", std::nullopt},
      {"key names exact", "[S]\nkey=1\nKey2=2\n", std::nullopt},
      {"no '='", "[S]\nKey\n", std::nullopt},
      {"unclosed section ends the last", "[S]\n[T\nKey=1\n", std::nullopt},
      {"section with text after ']'", "[S] ; note\nKey=1\n", "1"},
      {"section met again", "[S]\n[T]\nKey=1\n[S]\nKey=2\n", "2"},
      {"last of repeated keys wins", "[S]\nKey=1\n[T]\nKey=3\n[S]\nKey=2\n", "2"},
      {"a malformed last one wins too", "[S]\nKey=good\nKey=\"bad\n", "!"},
      {"a good last one after a malformed", "[S]\nKey=\"bad\nKey=\"good\"\n", "good"},
  };
  // The cases all go through the same test.conf, truncated by each Write, so a new SettingsFile
  // has to be built for each one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsFile file(Write(c.text));
    ASSERT_EQ(file.GetState(), SettingsFile::State::Read);
    const SettingsFile::Entry* entry = file.Find("S", "Key");
    // This has to be an ASSERT: past it, entry and c.value are either both present or both absent,
    // so the null check below also guards the dereference of c.value.
    ASSERT_EQ(entry != nullptr, c.value.has_value());
    if (entry == nullptr) continue;
    // For a malformed entry only the flag is compared, through the "!" marker; what its value
    // holds is left open. No case may therefore expect a well-formed value of "!".
    EXPECT_EQ(entry->wellFormed ? std::string(entry->value) : "!", *c.value);
  }
}

TEST_F(SettingsFileTest, RefusesWhatIsNoSettingsFileAndTellsWhetherKeysAreSafe) {
  // The two lines take 4 + 6 = 10 bytes, so the padding brings the file to exactly kMaxSize, and
  // the "#" added for over.conf makes it kMaxSize + 1. Being a single comment line, the padding
  // leaves Key at 1. A change to the two lines needs a change to the 10.
  const std::string atLimit = "[S]\nKey=1\n" + std::string(SettingsFile::kMaxSize - 10, '#');
  const std::string fifo = (dir_ / "fifo").string();
  // Nothing opens this FIFO for writing, so a reader that opened it in blocking mode would hang
  // the test here instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  const std::string readable = "can be read by other users, so keys are not used.\n";
  // Write permission takes precedence in the message: mode 0666 fits both texts, and this one is
  // expected.
  const std::string writable = "can be changed by other users, so keys are not used.\n";
  struct Case {
    const char* name;
    std::string path;
    SettingsFile::State state;
    std::string refusal;  // after the path; empty: keys are safe
  } cases[] = {
      {"at the size limit", Write(atLimit, 0600, "limit.conf"), SettingsFile::State::Read, ""},
      {"owner may only read", Write("[S]\nKey=1\n", 0400, "readonly.conf"), SettingsFile::State::Read, ""},
      {"one byte over", Write(atLimit + "#", 0600, "over.conf"), SettingsFile::State::Unreadable, "!"},
      {"a FIFO, not waited on", fifo, SettingsFile::State::Unreadable, "!"},
      {"a folder", (dir_ / "folder").string(), SettingsFile::State::Unreadable, "!"},
      {"missing", (dir_ / "missing.conf").string(), SettingsFile::State::Missing, "!"},
      {"group can read", Write("[S]\nKey=1\n", 0640, "group.conf"), SettingsFile::State::Read, readable},
      {"others can read", Write("[S]\nKey=1\n", 0604, "others.conf"), SettingsFile::State::Read, readable},
      {"empty, others can read", Write("", 0644, "empty.conf"), SettingsFile::State::Read, readable},
      {"group can write", Write("[S]\nKey=1\n", 0620, "gw.conf"), SettingsFile::State::Read, writable},
      {"others can write", Write("[S]\nKey=1\n", 0602, "ow.conf"), SettingsFile::State::Read, writable},
      {"others can read and write", Write("[S]\nKey=1\n", 0666, "all.conf"), SettingsFile::State::Read, writable},
  };
  // All files were written while the table was being built, before the first case runs. That is
  // why each row needs a file name of its own: a shared name would leave only the last content and
  // mode.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsFile file(c.path);
    EXPECT_EQ(file.GetState(), c.state);
    EXPECT_EQ(file.KeysSafe(), c.refusal.empty());
    // The "!" of the missing and unreadable rows only makes refusal non-empty, so that KeysSafe is
    // expected to be false. It is not compared as text, because this condition lets only files in
    // state Read through.
    if (c.state == SettingsFile::State::Read && !c.refusal.empty()) {
      EXPECT_EQ(file.KeyRefusal("keys are not used"), "The settings file " + c.path + " " + c.refusal +
                                                          "Make it readable and writable by its owner only (chmod 600).");
    }
    if (c.state == SettingsFile::State::Unreadable) {
      // This fixed wording is for paths refused for what they are: too large, a FIFO or a folder.
      EXPECT_EQ(file.Problem(), "The settings file " + c.path + " is not a readable settings file.");
      EXPECT_EQ(file.Find("S", "Key"), nullptr);
    } else {
      // A missing file comes here too: it reports no problem, although its keys do not count as
      // safe.
      EXPECT_EQ(file.Problem(), "");
    }
    // The empty file is in state Read but has no entry to find, so it is left out by its size.
    if (c.state == SettingsFile::State::Read && file.Size() > 0) {
      const SettingsFile::Entry* entry = file.Find("S", "Key");
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->value, "1");
    }
  }
}

TEST_F(SettingsFileTest, KeysOnlyFromAFileOfTheUserOrRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  const std::string path = Write("[S]\nKey=1\n", 0600, "foreign.conf");
  // The mode stays 0600, so ownership is the only thing left that can cause the refusal.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const SettingsFile foreign(path);
  // A foreign owner does not stop the file from being read; only its keys are refused.
  ASSERT_EQ(foreign.GetState(), SettingsFile::State::Read);
  EXPECT_FALSE(foreign.KeysSafe());
  EXPECT_EQ(foreign.KeyRefusal("keys are not used"),
            "The settings file " + path +
                " belongs to another user, so keys are not used.\n"
                "It must belong to you (or root) and be readable and writable by its owner only.");

  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  EXPECT_TRUE(SettingsFile(path).KeysSafe()) << "root's own file";
}

TEST_F(SettingsFileTest, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  const std::string path = (dir_ / "loop.conf").string();
  // The relative target resolves inside dir_ to the link itself, so opening it fails with ELOOP.
  // This holds for root as well, whereas a file without read permission would still open for root.
  fs::create_symlink("loop.conf", path);
  const SettingsFile file(path);
  EXPECT_EQ(file.GetState(), SettingsFile::State::Unreadable);
  // Here the system's own error text follows the path, unlike the fixed sentence expected for a
  // folder or an oversized file.
  EXPECT_EQ(file.Problem(), "Cannot read the settings file " + path + ": Too many levels of symbolic links");
}

}  // namespace
