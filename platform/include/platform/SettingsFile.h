#pragma once
// A program's settings file: the INI file that stands where the registry stood,
// one per program, in the XDG config folder under the organisation's name.
//
//   ; comment            # comment
//   [Section]
//   Key=plain value
//   Other = "quoted, with \" and \\ escaped"
//
// The file is read once, bounded, and parsed in place; everything read is
// wiped when the object goes, since the file may hold keys. Keys are only for
// a file that nobody but its owner may read or change, and whose owner is the
// user running the program or root; other values the caller may still use.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// $XDG_CONFIG_HOME (when absolute, else ~/.config)/<organisation>/<fileName>
std::string SettingsFilePath(std::string_view organisation, std::string_view fileName);

// Overwrites memory that held a secret, in a way the compiler keeps.
void WipeBytes(void* data, std::size_t size);
// Overwrites a text that held a secret, then clears it.
void WipeSecret(std::string& text);

class SettingsFile {
 public:
  static constexpr std::size_t kMaxSize = 64 * 1024;

  enum class State {
    Read,        // the file was read (it may still be empty)
    Missing,     // there is no such file
    Unreadable,  // it could not be read, or is no settings file: Problem() says why
  };

  struct Entry {
    std::string_view section;  // empty before the first section line
    std::string_view key;
    std::string_view value;    // unquoted; empty when malformed
    bool wellFormed = false;   // false for an unclosed quote or text after the closing one
  };

  explicit SettingsFile(std::string path);
  ~SettingsFile();  // wipes what was read
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  const std::string& Path() const { return m_path; }
  State GetState() const { return m_state; }
  // For the technician, naming the file; empty unless Unreadable.
  const std::string& Problem() const { return m_problem; }
  // The file was read, and nobody but its owner may read or change it, and its
  // owner is the user running the program or root: keys in it may be used.
  bool KeysSafe() const { return m_state == State::Read && m_keyRisk == KeyRisk::None; }
  // Why keys from the file are not used, for the technician: the file, what is
  // wrong with it, then consequence (such as "its image key is not used"), then
  // what to do. Never a value from the file.
  std::string KeyRefusal(std::string_view consequence) const;
  // The number of bytes read.
  std::size_t Size() const { return m_size; }

  // The last entry for key in section (names compare exactly); null when the file has none.
  const Entry* Find(std::string_view section, std::string_view key) const;

 private:
  void Read();
  void Parse();

  std::string m_path;
  State m_state = State::Missing;
  enum class KeyRisk { None, ReadableByOthers, WritableByOthers, ForeignOwner };

  std::string m_problem;
  KeyRisk m_keyRisk = KeyRisk::None;
  std::size_t m_size = 0;
  std::string m_content;  // the file as read; values are unquoted in place, entries point into it
  std::vector<Entry> m_entries;
};

}  // namespace platform
