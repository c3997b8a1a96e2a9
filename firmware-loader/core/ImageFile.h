#pragma once
// A firmware image read in pieces, never mapped or held whole, so that a file
// that shrinks underneath is a failed read, not a crash.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile() { Close(); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens a regular, non-empty file for reading whose size fits the flash
  // address space above 0x08000000. False otherwise (nothing stays open).
  bool Open(const std::string& path);
  void Close();
  uint32_t Size() const { return size_; }
  // Reads exactly `length` bytes at `offset`; false when fewer are there.
  bool ReadAt(uint32_t offset, uint8_t* destination, size_t length) const;
  // Identity of the open file, to recognise another name for it.
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }

 private:
  int fd_ = -1;
  uint32_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
