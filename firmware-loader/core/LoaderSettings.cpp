#include "LoaderSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <platform/SystemError.h>

namespace {

constexpr size_t kMaxSettingsSize = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A value as the INI writer stores it: plain, or in double quotes with backslash escapes.
bool ParseValue(std::string_view raw, std::string& value) {
  value.clear();
  if (raw.empty() || raw.front() != '"') {
    value.assign(raw);
    return true;
  }
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '"') return Trim(raw.substr(i + 1)).empty();
    if (raw[i] == '\\') {
      if (++i == raw.size()) return false;
    }
    value.push_back(raw[i]);
  }
  return false;  // no closing quote
}

std::string MissingKeyText(const std::string& path) {
  return "The image key is not set.\nPut ImageKey=<16 characters> in section [Pondrake] of " + path +
         ", a file readable by its owner only.";
}

}  // namespace

ImageKeyResult::~ImageKeyResult() { OPENSSL_cleanse(key.data(), key.size()); }

std::string LoaderSettingsPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/" + kLoaderOrganisation + "/" + kLoaderApplication + ".conf";
}

void ReadImageKey(const std::string& path, ImageKeyResult& result) {
  result.ok = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    result.message = error == ENOENT ? MissingKeyText(path)
                                     : "Cannot read the settings file " + path + ": " +
                                           platform::SystemErrorText(error);
    return;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxSettingsSize)) {
    ::close(fd);
    result.message = "The settings file " + path + " is not a readable settings file.";
    return;
  }
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    ::close(fd);
    result.message = "The settings file " + path +
                     " can be read by other users, so its image key is not used.\n"
                     "Make it readable by its owner only (chmod 600).";
    return;
  }
  std::vector<char> content(kMaxSettingsSize);
  size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, content.data() + size, content.size() - size);
    if (n > 0) {
      size += static_cast<size_t>(n);
      if (size == content.size()) break;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);

  std::string_view text(content.data(), size);
  std::string_view section;
  std::string value;
  bool found = false, wellFormed = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      section = close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || section != kLoaderApplication || Trim(line.substr(0, eq)) != "ImageKey")
      continue;
    found = true;
    wellFormed = ParseValue(Trim(line.substr(eq + 1)), value) && value.size() == result.key.size();
  }
  if (wellFormed) {
    std::memcpy(result.key.data(), value.data(), result.key.size());
    result.ok = true;
  } else {
    result.message = found ? "The image key in " + path + " must be exactly 16 characters."
                           : MissingKeyText(path);
  }
  OPENSSL_cleanse(value.data(), value.size());
  OPENSSL_cleanse(content.data(), content.size());
}
