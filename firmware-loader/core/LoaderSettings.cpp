#include "LoaderSettings.h"

#include <cstring>

#include <platform/SettingsFile.h>

namespace {

std::string MissingKeyText(const std::string& path) {
  return "The image key is not set.\nPut ImageKey=<16 characters> in section [Pondrake] of " + path +
         ", a file readable by its owner only.";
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
  if (file.ReadableByOthers()) {
    result.message = "The settings file " + path +
                     " can be read by other users, so its image key is not used.\n"
                     "Make it readable by its owner only (chmod 600).";
    return;
  }
  const platform::SettingsFile::Entry* entry = file.Find(kLoaderApplication, "ImageKey");
  if (entry == nullptr) {
    result.message = MissingKeyText(path);
  } else if (!entry->wellFormed || entry->value.size() != result.key.size()) {
    result.message = "The image key in " + path + " must be exactly 16 characters.";
  } else {
    std::memcpy(result.key.data(), entry->value.data(), result.key.size());
    result.ok = true;
  }
}
