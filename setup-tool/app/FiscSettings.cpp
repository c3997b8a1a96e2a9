#include "FiscSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <platform/SystemError.h>

namespace {

constexpr size_t kMaxSettingsSize = 64 * 1024;
constexpr size_t kMainAesKeyLength = 64;
constexpr size_t kMaxHostLength = 253;

constexpr const char* kConnectivitySection = "Connectivity";
constexpr const char* kMiddlewareSection = "Middleware";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A value as an INI writer stores it: plain, or in double quotes with backslash escapes.
bool ParseValue(std::string_view raw, std::string& value) {
  value.clear();
  if (raw.empty() || raw.front() != '"') {
    value.assign(raw);
    return true;
  }
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '"') return Trim(raw.substr(i + 1)).empty();
    if (raw[i] == '\\' && ++i == raw.size()) return false;
    value.push_back(raw[i]);
  }
  return false;  // no closing quote
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  const size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (name.empty() || name.front() == '-' || name.front() == '.') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '.')) return false;
  }
  if (colon == std::string_view::npos) return true;
  std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!IsDigit(c)) return false;
  }
  return std::atoi(std::string(port).c_str()) <= 65535;
}

// A dotted IPv4 address immediately followed by "ACQ" and three digits.
bool IsMiddlewareEntry(std::string_view entry) {
  const size_t acq = entry.find("ACQ");
  if (acq == std::string_view::npos || entry.size() != acq + 6) return false;
  for (char c : entry.substr(acq + 3)) {
    if (!IsDigit(c)) return false;
  }
  std::string_view address = entry.substr(0, acq);
  int parts = 0;
  while (true) {
    const size_t dot = address.find('.');
    std::string_view part = address.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    address.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

void WipeSecret(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

std::string FiscSettingsPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/" + kSetupOrganisation + "/" + kFiscSettingsFile;
}

FiscSettings::FiscSettings(std::string path) : m_path(std::move(path)) {
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error != ENOENT) m_fileProblem = "Cannot read the settings file " + m_path + ": " + platform::SystemErrorText(error);
    return;  // a file that is not there simply holds no value
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxSettingsSize)) {
    ::close(fd);
    m_fileProblem = "The settings file " + m_path + " is not a readable settings file.";
    return;
  }
  m_ownerOnly = (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
  m_content.resize(kMaxSettingsSize);
  size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, m_content.data() + size, m_content.size() - size);
    if (n > 0) {
      size += static_cast<size_t>(n);
      if (size == m_content.size()) break;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  m_content.resize(size);
}

FiscSettings::~FiscSettings() { WipeSecret(m_content); }

bool FiscSettings::Value(const char* section, const char* name, std::string& value, std::string& message) const {
  if (!m_fileProblem.empty()) {
    message = m_fileProblem;
    return false;
  }
  std::string_view text(m_content);
  std::string_view current;
  bool found = false, wellFormed = false;
  std::string parsed;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      current = close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || current != section || Trim(line.substr(0, eq)) != name) continue;
    found = true;
    WipeSecret(value);
    wellFormed = ParseValue(Trim(line.substr(eq + 1)), parsed);
    value.swap(parsed);
    WipeSecret(parsed);
  }
  if (found && wellFormed && !value.empty()) return true;
  WipeSecret(value);
  message = std::string(name) + " is not set.\nPut " + name + "=... in section [" + section + "] of " + m_path + ".";
  return false;
}

bool FiscSettings::MainAesKey(int number, std::string& key, std::string& message) const {
  WipeSecret(key);
  if (number < 1 || number > 3) {
    message = "There is no main AES key " + std::to_string(number) + ".";
    return false;
  }
  const std::string name = "MainAesKey" + std::to_string(number);
  if (m_fileProblem.empty() && !m_content.empty() && !m_ownerOnly) {
    message = "The settings file " + m_path +
              " can be read by other users, so its main AES keys are not used.\n"
              "Make it readable by its owner only (chmod 600).";
    return false;
  }
  if (!Value(kConnectivitySection, name.c_str(), key, message)) {
    message += "\nThe file must be readable by its owner only.";
    return false;
  }
  bool valid = key.size() == kMainAesKeyLength;
  for (char c : key) valid = valid && IsUpperHex(c);
  if (!valid) {
    WipeSecret(key);
    message = name + " in " + m_path + " must be 64 upper-case hexadecimal digits.";
    return false;
  }
  return true;
}

bool FiscSettings::TaxAuthorityHost(std::string& host, std::string& message) const {
  if (!Value(kConnectivitySection, "TaxAuthorityHost", host, message)) return false;
  if (!IsHostName(host)) {
    host.clear();
    message = "TaxAuthorityHost in " + m_path + " must be a host name (letters, digits, '-' and '.', an optional :port).";
    return false;
  }
  return true;
}

bool FiscSettings::DefaultMiddlewareServers(std::string& a, std::string& b, std::string& message) const {
  const struct {
    const char* name;
    std::string& value;
  } entries[] = {{"DefaultServerA", a}, {"DefaultServerB", b}};
  for (const auto& entry : entries) {
    if (!Value(kMiddlewareSection, entry.name, entry.value, message) || !IsMiddlewareEntry(entry.value)) {
      if (!entry.value.empty()) {
        message = std::string(entry.name) + " in " + m_path +
                  " must be a dotted IPv4 address followed by ACQ and three digits (192.168.1.10ACQ001).";
      }
      a.clear();
      b.clear();
      return false;
    }
  }
  return true;
}
