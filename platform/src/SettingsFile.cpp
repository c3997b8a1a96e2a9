/*
 * Loads a small INI-style settings file into memory once, at construction, and answers lookups
 * from it. Read opens the file, checks it, takes in its whole content and records whether other
 * users could have changed or seen it; Parse then splits that buffer into entries, but only if
 * reading succeeded. Failures end up in the state and problem text instead of being thrown. The
 * content may hold a key, so the buffer is wiped when reading fails and on destruction.
 */
#include "platform/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/SystemError.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Narrows [begin, end) of text to what lies between blanks (and a line's '\r').
void Trim(const std::string& text, size_t& begin, size_t& end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && (IsBlank(text[end - 1]) || text[end - 1] == '\r')) --end;
}

}  // namespace

std::string SettingsFilePath(std::string_view organisation, std::string_view fileName) {
  std::string path;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME is used in its place.
  if (xdg != nullptr && xdg[0] == '/') {
    path = xdg;
  } else {
    const char* home = std::getenv("HOME");
    path = std::string(home != nullptr ? home : "") + "/.config";
  }
  path.append("/").append(organisation).append("/").append(fileName);
  return path;
}

void WipeBytes(void* data, std::size_t size) {
  // explicit_bzero, because a plain memset of memory that is not read again may be optimised away.
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void WipeSecret(std::string& text) {
  // Has to come before clear(), which sets the size to zero and would leave nothing to wipe.
  WipeBytes(text.data(), text.size());
  text.clear();
}

SettingsFile::SettingsFile(std::string path) : m_path(std::move(path)) {
  Read();
  if (m_state == State::Read) Parse();
}

SettingsFile::~SettingsFile() { WipeSecret(m_content); }

void SettingsFile::Read() {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the program.
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // A file that does not exist is a state of its own and leaves no problem text, unlike one that
    // cannot be opened.
    if (error == ENOENT) {
      m_state = State::Missing;
    } else {
      m_state = State::Unreadable;
      m_problem = "Cannot read the settings file " + m_path + ": " + SystemErrorText(error);
    }
    return;
  }
  const std::string notASettingsFile = "The settings file " + m_path + " is not a readable settings file.";
  struct stat st{};
  // Checked on the open descriptor, not the path, so the answers hold for the very file that is
  // read even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxSize)) {
    ::close(fd);
    m_state = State::Unreadable;
    m_problem = notASettingsFile;
    return;
  }
  // One byte more than allowed tells a file that grew since fstat from one that fits.
  m_content.resize(kMaxSize + 1);
  size_t size = 0;
  int error = 0;
  while (size < m_content.size()) {
    const ssize_t n = ::read(fd, m_content.data() + size, m_content.size() - size);
    if (n > 0) {
      size += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  if (error != 0 || size > kMaxSize) {
    // The buffer still has its full length here, so the wipe covers everything that was read.
    WipeSecret(m_content);
    m_state = State::Unreadable;
    m_problem = error != 0 ? "Cannot read the settings file " + m_path + ": " + SystemErrorText(error)
                           : notASettingsFile;
    return;
  }
  m_content.resize(size);  // shrinking keeps the buffer, so nothing is copied
  m_size = size;
  // Anyone else who may change the file may put their own key in it.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    // The first match wins, gravest first: mode 0664 is reported as writable by others, though
    // they can read it too. A foreign owner leads because an owner can change the mode at will.
    m_keyRisk = KeyRisk::ForeignOwner;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    m_keyRisk = KeyRisk::WritableByOthers;
  } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    m_keyRisk = KeyRisk::ReadableByOthers;
  }
  m_state = State::Read;
}

void SettingsFile::Parse() {
  std::string& text = m_content;
  std::string_view section;
  size_t next = 0;
  while (next < text.size()) {
    size_t begin = next;
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    // Taken before Trim moves end back from the line break.
    next = end + 1;
    Trim(text, begin, end);
    if (begin == end || text[begin] == ';' || text[begin] == '#') continue;
    if (text[begin] == '[') {
      const size_t close = text.find(']', begin);
      // An unclosed section line ends the section before it.
      section = close < end ? std::string_view(text).substr(begin + 1, close - begin - 1) : std::string_view();
      continue;
    }
    const size_t eq = text.find('=', begin);
    // Also true when no '=' is left in the text, since npos is the largest value. Without this
    // test, a line lacking one would pick up the '=' of a later line.
    if (eq >= end) continue;
    size_t keyEnd = eq;
    size_t valueBegin = eq + 1;
    Trim(text, begin, keyEnd);
    Trim(text, valueBegin, end);

    Entry entry;
    entry.section = section;
    entry.key = std::string_view(text).substr(begin, keyEnd - begin);
    if (valueBegin == end || text[valueBegin] != '"') {
      // Unquoted values run to the end of the line, comment signs included: "a = b ; c" yields "b
      // ; c".
      entry.value = std::string_view(text).substr(valueBegin, end - valueBegin);
      entry.wellFormed = true;
    } else {
      // Unquoted over the quoted text itself: what is written never overtakes what is read.
      size_t out = valueBegin;
      // A backslash makes the next character literal, so "a\"b" in quotes yields a"b, and \n
      // yields a plain n. Only blanks may follow the closing quote. An entry that breaks this is
      // still stored, without its value.
      for (size_t in = valueBegin + 1; in < end; ++in) {
        if (text[in] == '"') {
          size_t rest = in + 1, restEnd = end;
          Trim(text, rest, restEnd);
          entry.wellFormed = rest == restEnd;
          break;
        }
        if (text[in] == '\\' && ++in == end) break;
        text[out++] = text[in];
      }
      if (entry.wellFormed) entry.value = std::string_view(text).substr(valueBegin, out - valueBegin);
    }
    m_entries.push_back(entry);
  }
}

std::string SettingsFile::KeyRefusal(std::string_view consequence) const {
  std::string why;
  std::string remedy = "Make it readable and writable by its owner only (chmod 600).";
  switch (m_keyRisk) {
    case KeyRisk::ForeignOwner:
      why = "belongs to another user";
      remedy = "It must belong to you (or root) and be readable and writable by its owner only.";
      break;
    case KeyRisk::WritableByOthers:
      why = "can be changed by other users";
      break;
    case KeyRisk::ReadableByOthers:
      why = "can be read by other users";
      break;
    case KeyRisk::None:  // only when it was not read
      why = "could not be read";
      break;
  }
  return "The settings file " + m_path + " " + why + ", so " + std::string(consequence) + ".\n" + remedy;
}

const SettingsFile::Entry* SettingsFile::Find(std::string_view section, std::string_view key) const {
  // Searched from the back, so the last of several equal keys wins, even if that one is malformed.
  // Section and key must match exactly, including case.
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if (it->section == section && it->key == key) return &*it;
  }
  return nullptr;
}

}  // namespace platform
