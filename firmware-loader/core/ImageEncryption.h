#pragma once
// The encrypted copy of a firmware image: AES-128, each 16-byte block alone
// (ECB), the last block completed with zero bytes, written beside the image
// with "_img.bin" in place of ".bin". The key comes from the settings file.

#include <string>

// The image path with every ".bin" (case as written) replaced by "_img.bin".
std::string EncryptedImageName(const std::string& imagePath);

struct EncryptResult {
  bool ok = false;
  std::string message;     // for a warning box when !ok: "Unable to create file!", ...
  std::string outputPath;  // the copy's name, also when !ok
};

// Writes the copy; on any failure nothing is left behind and the image is
// untouched. The copy replaces an earlier one only when complete.
EncryptResult EncryptImageCopy(const std::string& imagePath, const std::string& settingsPath);
