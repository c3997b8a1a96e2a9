#pragma once
// A monochrome logo bitmap file (Windows BMP, little-endian): its headers,
// checked against the file's length before any row is read, and its rows.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CLogoBitmap {
 public:
  enum class Status { Ok, CannotOpen, InvalidFormat };

  // The logo row text holds at most this many bytes.
  static constexpr uint32_t kMaxRowBytes = 1000;

  // Opens the file and checks it: "BM", an info header of 40, 108 or 124
  // bytes, palette entry 0 after it, at most 1 bit per pixel, no
  // compression, a width and height that are not 0, and every stored row
  // inside the file.
  Status Open(const std::string& path);

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }  // negative: stored top-down
  uint32_t Rows() const { return m_rows; }     // |height|
  uint32_t FullRowBytes() const { return (static_cast<uint32_t>(m_width) + 7) / 8; }
  uint32_t Stride() const { return (FullRowBytes() + 3) / 4 * 4; }
  // Palette entry 0 is not pure white: the bytes are sent complemented.
  bool Complement() const { return m_complement; }

  // Bytes to send per row and rows to send for a device of these limits.
  uint32_t BytesPerRow(uint16_t maxWidthBytes) const;
  uint32_t RowsToSend(uint16_t maxRows) const;

  // The first `count` bytes of row i (0 = top of the picture), as stored;
  // false when they cannot be read or lie outside the stored row.
  bool ReadRow(uint32_t row, uint32_t count, uint8_t* out);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> m_file;
  uint32_t m_pixelOffset = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  uint32_t m_rows = 0;
  bool m_complement = false;
};

// Upper-case hexadecimal digits of the bytes, high nibble first,
// complemented first when asked.
std::string LogoRowHex(const uint8_t* bytes, uint32_t count, bool complement);
