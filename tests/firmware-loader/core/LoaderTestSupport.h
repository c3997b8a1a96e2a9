#pragma once
// Small helpers shared by the loader's tests.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../../support/TestSupport.h"
#include "UploadWorker.h"

namespace loader_test {

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() : path_(test_support::MakeTempFolder("pondrake-")) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  chmod(path.c_str(), mode);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Image bytes without 0xFF, so that no frame is skipped as blank.
inline std::vector<uint8_t> RandomImage(size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 255);
  return bytes;
}

// Keeps every status text the worker set, in order.
class RecordingSink : public UploadStatusSink {
 public:
  void SetStatus(const std::string& text) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
      hook = hook_;
    }
    if (hook) hook(text);
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::string Last() const {
    std::lock_guard lock(mutex_);
    return texts_.empty() ? std::string() : texts_.back();
  }
  // Runs on the worker thread after each text is stored.
  void OnStatus(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::function<void(const std::string&)> hook_;
};

}  // namespace loader_test
