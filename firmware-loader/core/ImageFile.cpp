#include "ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Flash addresses are 32-bit from 0x08000000 on: a longer image would wrap.
constexpr uint64_t kMaxImageSize = 0x1'0000'0000ULL - 0x08000000ULL;
}  // namespace

bool ImageFile::Open(const std::string& path) {
  Close();
  // O_NONBLOCK: a FIFO given as image must not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxImageSize) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint32_t>(st.st_size);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

void ImageFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ImageFile::ReadAt(uint32_t offset, uint8_t* destination, size_t length) const {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd_, destination + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;  // end of a file that shrank, or a read error
    }
  }
  return true;
}
