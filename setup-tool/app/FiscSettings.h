#pragma once
// The setup tool's settings file: an INI file in the XDG config folder.
//
//   $XDG_CONFIG_HOME (or ~/.config)/Borvane Kelmora/fisc.conf
//
//   [Connectivity]
//   MainAesKey1=<64 upper-case hexadecimal digits>   ; serial numbers "KMT..."
//   MainAesKey2=...                                  ; "HNW..."
//   MainAesKey3=...                                  ; "TRZ..."
//   TaxAuthorityHost=<host name>
//   [Middleware]
//   DefaultServerA=<a.b.c.d>ACQ<3 digits>            ; entries 0 and 1
//   DefaultServerB=...                               ; entries 2 and 3
//
// The keys are used only while the file is readable and writable by its owner
// alone, and that owner is the user or root. No
// value is built in: a value that is missing or malformed is reported with a
// message saying what to put where, and the message never holds a key.

#include <string>

#include <platform/SettingsFile.h>


// The setup tool's names for its settings: the organisation (the registry key
// name) and the application.
inline constexpr const char* kSetupOrganisation = "Borvane Kelmora";
inline constexpr const char* kSetupApplication = "fisc";

// The file's name in the organisation's folder (kSetupOrganisation).
inline constexpr const char* kFiscSettingsFile = "fisc.conf";

std::string FiscSettingsPath();

// Overwrites a text that held a key before it is cleared.
using platform::WipeSecret;

class FiscSettings {
 public:
  // Reads the file once; a missing or unreadable file leaves every value missing.
  explicit FiscSettings(std::string path = FiscSettingsPath());
  FiscSettings(const FiscSettings&) = delete;
  FiscSettings& operator=(const FiscSettings&) = delete;

  // Key 1, 2 or 3 of kMainAesKeys. False with a message for the technician when
  // it is not there, malformed, or the file is not safe for keys.
  bool MainAesKey(int number, std::string& key, std::string& message) const;
  // kTaxAuthorityHost.
  bool TaxAuthorityHost(std::string& host, std::string& message) const;
  // kDefaultMiddlewareServers: default A and default B, both or none.
  bool DefaultMiddlewareServers(std::string& a, std::string& b, std::string& message) const;

  const std::string& Path() const { return m_file.Path(); }

 private:
  // The raw value of name in section; false when the file has none.
  bool Value(const char* section, const char* name, std::string& value, std::string& message) const;

  platform::SettingsFile m_file;  // wipes what was read when it goes
};
