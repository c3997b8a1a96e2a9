#include "LogoBitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoFieldsSize = 40;  // the fields read, at the start of every info header
constexpr size_t kPaletteEntrySize = 4;

// The info headers whose palette follows them: 40 bytes, and the 108 and
// 124 of the later versions, which hold colour masks where a 40-byte
// header's palette would be.
bool KnownInfoHeaderSize(uint32_t size) { return size == 40 || size == 108 || size == 124; }

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

CLogoBitmap::Status CLogoBitmap::Open(const std::string& path) {
  m_file.reset();
  // Non-blocking, so that a named pipe cannot stall the open; only a regular
  // file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status::CannotOpen;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Status::InvalidFormat;
  }
  m_file.reset(::fdopen(fd, "rb"));
  if (!m_file) {
    ::close(fd);
    return Status::CannotOpen;
  }
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);

  uint8_t head[kFileHeaderSize + kInfoFieldsSize];
  if (std::fread(head, 1, sizeof head, m_file.get()) != sizeof head) return Status::InvalidFormat;
  const uint8_t* bitmapInfo = head + kFileHeaderSize;
  const uint32_t infoSize = U32(bitmapInfo);
  if (head[0] != 'B' || head[1] != 'M' || !KnownInfoHeaderSize(infoSize)) return Status::InvalidFormat;
  m_pixelOffset = U32(head + 10);
  m_width = static_cast<int32_t>(U32(bitmapInfo + 4));
  m_height = static_cast<int32_t>(U32(bitmapInfo + 8));
  const uint16_t bitCount = U16(bitmapInfo + 14);
  const uint32_t compression = U32(bitmapInfo + 16);
  uint8_t palette0[kPaletteEntrySize];  // blue, green, red, reserved
  if (::fseeko(m_file.get(), static_cast<off_t>(kFileHeaderSize + infoSize), SEEK_SET) != 0 ||
      std::fread(palette0, 1, sizeof palette0, m_file.get()) != sizeof palette0)
    return Status::InvalidFormat;
  m_complement = !(palette0[0] == 0xFF && palette0[1] == 0xFF && palette0[2] == 0xFF);

  if (bitCount > 1 || compression != 0) return Status::InvalidFormat;
  if (m_width <= 0 || m_height == 0) return Status::InvalidFormat;
  const int64_t height = m_height;
  m_rows = static_cast<uint32_t>(height < 0 ? -height : height);
  // Every stored row, the last one up to its full bytes, lies in the file.
  const uint64_t end = uint64_t{m_pixelOffset} + uint64_t{Stride()} * (m_rows - 1) + FullRowBytes();
  if (end > fileSize) return Status::InvalidFormat;
  return Status::Ok;
}

uint32_t CLogoBitmap::BytesPerRow(uint16_t maxWidthBytes) const {
  const uint32_t bytes = static_cast<uint64_t>(m_width) < 8ull * maxWidthBytes ? FullRowBytes() : maxWidthBytes;
  return bytes < kMaxRowBytes ? bytes : kMaxRowBytes;
}

uint32_t CLogoBitmap::RowsToSend(uint16_t maxRows) const { return m_rows < maxRows ? m_rows : maxRows; }

bool CLogoBitmap::ReadRow(uint32_t row, uint32_t count, uint8_t* out) {
  if (!m_file || row >= m_rows || count > FullRowBytes()) return false;
  const uint32_t stored = m_height > 0 ? m_rows - 1 - row : row;
  const uint64_t offset = uint64_t{m_pixelOffset} + uint64_t{Stride()} * stored;
  if (::fseeko(m_file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, count, m_file.get()) == count;
}

std::string LogoRowHex(const uint8_t* bytes, uint32_t count, bool complement) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * size_t{count});
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t b = complement ? static_cast<uint8_t>(bytes[i] ^ 0xFF) : bytes[i];
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}
