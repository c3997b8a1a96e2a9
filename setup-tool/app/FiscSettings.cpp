/*
 * Reads the tool's settings out of the parsed file and checks their form before a caller gets
 * them. The public getters go through Value, which finds a non-empty entry or explains what to
 * write where; each getter then applies its own format check. On failure a getter returns false,
 * leaves its output texts empty and puts a message for the technician in message. The file is read
 * once by the constructor, so a later edit is seen only by a new object.
 */
#include "FiscSettings.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

constexpr size_t kMainAesKeyLength = 64;
constexpr size_t kMaxHostLength = 253;

constexpr const char* kConnectivitySection = "Connectivity";
constexpr const char* kMiddlewareSection = "Middleware";

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes a name with an optional port, such as "host.example:8443". Without a colon, substr(0,
// npos) gives the whole text as the name. The length limit covers name and port together.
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
  // At most five digits keeps the number at 99999 or below, so atoi cannot overflow; 65535 passes
  // and 65536 does not.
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
    // An empty part catches doubled, leading and trailing dots. Three digits bound value to 999
    // before the test against 255.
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

std::string FiscSettingsPath() { return platform::SettingsFilePath(kSetupOrganisation, kFiscSettingsFile); }

FiscSettings::FiscSettings(std::string path) : m_file(std::move(path)) {}

bool FiscSettings::Value(const char* section, const char* name, std::string& value, std::string& message) const {
  // Cleared first, so no earlier value, possibly a key, remains in the caller's text when the
  // lookup fails.
  WipeSecret(value);
  if (m_file.GetState() == platform::SettingsFile::State::Unreadable) {
    message = m_file.Problem();
    return false;
  }
  // A file that is not there simply holds no value.
  const platform::SettingsFile::Entry* entry = m_file.Find(section, name);
  if (entry != nullptr && entry->wellFormed && !entry->value.empty()) {
    value.assign(entry->value);
    return true;
  }
  message = std::string(name) + " is not set.\nPut " + name + "=... in section [" + section + "] of " + Path() + ".";
  return false;
}

bool FiscSettings::MainAesKey(int number, std::string& key, std::string& message) const {
  WipeSecret(key);
  if (number < 1 || number > 3) {
    message = "There is no main AES key " + std::to_string(number) + ".";
    return false;
  }
  const std::string name = "MainAesKey" + std::to_string(number);
  // Checked before the key is looked up, so a file others can access is refused even if its key is
  // well formed. A missing or empty file skips this and gets the "is not set" message from Value
  // instead.
  if (m_file.GetState() == platform::SettingsFile::State::Read && m_file.Size() > 0 && !m_file.KeysSafe()) {
    message = m_file.KeyRefusal("its main AES keys are not used");
    return false;
  }
  if (!Value(kConnectivitySection, name.c_str(), key, message)) {
    message += "\nThe file must be readable and writable by its owner only.";
    return false;
  }
  bool valid = key.size() == kMainAesKeyLength;
  for (char c : key) valid = valid && IsUpperHex(c);
  if (!valid) {
    // The rejected text may be a real key with a typing error, so it is wiped, and the message
    // names the entry without quoting its value.
    WipeSecret(key);
    message = name + " in " + Path() + " must be 64 upper-case hexadecimal digits.";
    return false;
  }
  return true;
}

bool FiscSettings::TaxAuthorityHost(std::string& host, std::string& message) const {
  if (!Value(kConnectivitySection, "TaxAuthorityHost", host, message)) return false;
  if (!IsHostName(host)) {
    host.clear();
    message = "TaxAuthorityHost in " + Path() + " must be a host name (letters, digits, '-' and '.', an optional :port).";
    return false;
  }
  return true;
}

bool FiscSettings::DefaultMiddlewareServers(std::string& a, std::string& b, std::string& message) const {
  // The references let one loop fill both of the caller's texts while keeping each name beside its
  // target.
  const struct {
    const char* name;
    std::string& value;
  } entries[] = {{"DefaultServerA", a}, {"DefaultServerB", b}};
  for (const auto& entry : entries) {
    if (!Value(kMiddlewareSection, entry.name, entry.value, message) || !IsMiddlewareEntry(entry.value)) {
      // An empty value means Value itself failed and has already written its message, which is
      // kept. A value that is present but malformed gets the format message.
      if (!entry.value.empty()) {
        message = std::string(entry.name) + " in " + Path() +
                  " must be a dotted IPv4 address followed by ACQ and three digits (192.168.1.10ACQ001).";
      }
      // Both are cleared, so a good server A is not handed out when server B fails.
      a.clear();
      b.clear();
      return false;
    }
  }
  return true;
}
