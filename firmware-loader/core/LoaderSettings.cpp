/*
 * Fetches the image key in steps that each end with a message for the technician: the file must be
 * readable, its KeysSafe check must pass, the entry must exist, and its text must convert to
 * exactly 16 bytes. The result is filled in place because it cannot be copied, and ok turns true
 * only after the key is stored.
 */
#include "LoaderSettings.h"

#include <cstring>

#include <platform/CodePage1253.h>
#include <platform/SettingsFile.h>

namespace {

std::string MissingKeyText(const std::string& path) {
  return "The image key is not set.\nPut ImageKey=<16 characters> in section [Pondrake] of " + path +
         ", a file readable and writable by its owner only.";
}

}  // namespace

ImageKeyResult::~ImageKeyResult() { platform::WipeBytes(key.data(), key.size()); }

std::string LoaderSettingsPath() {
  return platform::SettingsFilePath(kLoaderOrganisation, std::string(kLoaderApplication) + ".conf");
}

void ReadImageKey(const std::string& path, ImageKeyResult& result) {
  result.ok = false;
  const platform::SettingsFile file(path);
  switch (file.GetState()) {
    case platform::SettingsFile::State::Missing:
      result.message = MissingKeyText(path);
      return;
    case platform::SettingsFile::State::Unreadable:
      result.message = file.Problem();
      return;
    case platform::SettingsFile::State::Read:
      break;
  }
  if (!file.KeysSafe()) {
    result.message = file.KeyRefusal("its image key is not used");
    return;
  }
  const platform::SettingsFile::Entry* entry = file.Find(kLoaderApplication, "ImageKey");
  if (entry == nullptr) {
    result.message = MissingKeyText(path);
    return;
  }
  // Its 16 characters are the key's bytes in code page 1253; the file holds
  // them as UTF-8.
  std::string bytes;
  // The length is tested after conversion: 16 Greek letters take 32 bytes in UTF-8 but 16 in the
  // code page.
  if (entry->wellFormed && platform::Utf8ToCp1253(entry->value, bytes) && bytes.size() == result.key.size()) {
    std::memcpy(result.key.data(), bytes.data(), result.key.size());
    result.ok = true;
  } else {
    result.message = "The image key in " + path + " must be exactly 16 characters, each in code page 1253 (ASCII or Greek).";
  }
  // Reached with a good and a bad key alike, so the converted text is wiped in both cases.
  platform::WipeSecret(bytes);
}
