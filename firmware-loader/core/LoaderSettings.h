#pragma once
// The loader's settings file: an INI file in the XDG config folder, under the
// organisation name the application registers. It holds the image key:
//
//   [Pondrake]
//   ImageKey=<exactly 16 characters>
//
// The file is UTF-8; the key's bytes are its characters in code page 1253
// (ASCII or Greek). It is used only when the file is readable and writable by
// its owner alone, and that owner is the user or root.

#include <array>
#include <cstdint>
#include <string>

inline constexpr const char* kLoaderOrganisation = "Local AppWizard-Generated Applications";
inline constexpr const char* kLoaderApplication = "Pondrake";

// $XDG_CONFIG_HOME (or ~/.config)/Local AppWizard-Generated Applications/Pondrake.conf
std::string LoaderSettingsPath();

struct ImageKeyResult {
  bool ok = false;
  std::array<uint8_t, 16> key{};  // valid when ok
  std::string message;            // why not, for the technician; never holds the key
  ImageKeyResult() = default;
  ImageKeyResult(const ImageKeyResult&) = delete;
  ImageKeyResult& operator=(const ImageKeyResult&) = delete;
  ~ImageKeyResult();  // wipes the key
};

// Reads ImageKey from section [Pondrake] of the settings file at `path`.
void ReadImageKey(const std::string& path, ImageKeyResult& result);
