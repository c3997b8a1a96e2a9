/*
 * Makes an encrypted copy of an image in 1024-byte chunks, so memory use does not grow with the
 * image. EncryptImageCopy derives the output name, reads the key and opens the image before it
 * creates anything; then it encrypts into a temporary file and renames that into place as the last
 * step. Each early exit sets the message and leaves ok false, and the key is wiped when the local
 * key result is destroyed.
 */
#include "ImageEncryption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "AesCipher.h"
#include "ImageFile.h"
#include "LoaderSettings.h"

namespace {

constexpr const char* kCreateFailed = "Unable to create file!";
constexpr const char* kOpenFailed = "Unable to open file!";
constexpr const char* kWriteFailed = "Unable to write file!";
constexpr size_t kChunk = 64 * CAesCipher::kBlockSize;

// Carries on after a short write from where it stopped and retries when a signal interrupts; a
// write that takes nothing counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// A new file under a fresh name beside `path`, made as any file the user
// creates (its mode follows the umask); -1 when none can be made.
int CreateBeside(const std::string& path, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x", random(), random());
    name = path + suffix;
    // O_EXCL makes the open fail on an existing name, even a dangling link, so no other file is
    // overwritten. Only that clash is worth another name; other errors end the search at once.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

// Searching resumes behind each match in the source, not in the result, whose new text contains
// ".bin" again. Folder names change too: "a.bin/fw.bin" becomes "a_img.bin/fw_img.bin".
std::string EncryptedImageName(const std::string& imagePath) {
  static constexpr std::string_view kFrom = ".bin";
  static constexpr std::string_view kTo = "_img.bin";
  std::string name;
  size_t at = 0;
  for (;;) {
    const size_t found = imagePath.find(kFrom, at);
    if (found == std::string::npos) break;
    name.append(imagePath, at, found - at).append(kTo);
    at = found + kFrom.size();
  }
  return name.append(imagePath, at, std::string::npos);
}

EncryptResult EncryptImageCopy(const std::string& imagePath, const std::string& settingsPath) {
  EncryptResult result;
  result.outputPath = EncryptedImageName(imagePath);
  // A path without ".bin" comes back unchanged, and the final rename would then replace the image
  // itself.
  if (result.outputPath == imagePath) {
    result.message = kCreateFailed;
    return result;
  }
  ImageKeyResult key;
  ReadImageKey(settingsPath, key);
  if (!key.ok) {
    result.message = key.message;
    return result;
  }
  ImageFile image;
  if (!image.Open(imagePath)) {
    result.message = kOpenFailed;
    return result;
  }
  // Another name for the image itself (a link) must never be written over.
  struct stat existing{};
  if (::stat(result.outputPath.c_str(), &existing) == 0 && existing.st_dev == image.Device() &&
      existing.st_ino == image.Inode()) {
    result.message = kCreateFailed;
    return result;
  }
  // Written under a fresh name, then renamed over the old copy: a failure
  // leaves the old copy (or nothing) instead of a truncated file.
  std::string tempName;
  const int out = CreateBeside(result.outputPath, tempName);
  if (out < 0) {
    result.message = kCreateFailed;
    return result;
  }
  // Only for use while the descriptor is open, as it closes it; returns false so that callers can
  // return its result directly.
  auto fail = [&](const char* message) {
    ::close(out);
    ::unlink(tempName.c_str());
    result.message = message;
    return false;
  };
  auto encrypt = [&]() -> bool {
    CAesCipher cipher(key.key);
    if (!cipher.IsValid()) return fail(kWriteFailed);
    uint8_t plain[kChunk];
    uint8_t encrypted[kChunk];
    for (uint32_t offset = 0; offset < image.Size();) {
      const size_t length = std::min<size_t>(kChunk, image.Size() - offset);
      if (!image.ReadAt(offset, plain, length)) return fail(kOpenFailed);
      // Rounds up to whole blocks. For a 1030-byte image the second chunk has length 6, giving (6
      // + 15) / 16 = 1 block with 10 zero bytes added; full chunks divide evenly and get none.
      const size_t blocks = (length + CAesCipher::kBlockSize - 1) / CAesCipher::kBlockSize;
      std::fill(plain + length, plain + blocks * CAesCipher::kBlockSize, 0);
      for (size_t b = 0; b < blocks; ++b)
        if (!cipher.EncryptBlock(plain + b * CAesCipher::kBlockSize, encrypted + b * CAesCipher::kBlockSize))
          return fail(kWriteFailed);
      if (!WriteAll(out, encrypted, blocks * CAesCipher::kBlockSize)) return fail(kWriteFailed);
      offset += static_cast<uint32_t>(length);
    }
    OPENSSL_cleanse(plain, sizeof plain);
    // Flushed before the rename, so that the final name does not come to stand for data that never
    // reached the disk.
    if (::fsync(out) != 0) return fail(kWriteFailed);
    // The descriptor must not be closed twice, so from here on failures unlink by hand instead of
    // calling fail.
    if (::close(out) != 0) {
      ::unlink(tempName.c_str());
      result.message = kWriteFailed;
      return false;
    }
    if (::rename(tempName.c_str(), result.outputPath.c_str()) != 0) {
      ::unlink(tempName.c_str());
      result.message = kCreateFailed;
      return false;
    }
    return true;
  };
  result.ok = encrypt();
  return result;
}
