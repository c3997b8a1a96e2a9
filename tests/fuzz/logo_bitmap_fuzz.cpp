// The logo bitmap reader: any file is either refused or taken, and taken
// exactly when its headers describe a 1-bit uncompressed picture whose rows all
// lie in the file; the rows then read are the file's own bytes, and every row a
// device of any size gets can be read and written out as text.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "LogoBitmap.h"

namespace {

using fuzz::MemoryFile;

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The picture a file's headers describe, read straight from its bytes.
struct Described {
  bool acceptable = false;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t rows = 0;
  uint64_t fullRowBytes = 0;
  uint64_t stride = 0;
  uint64_t pixelOffset = 0;
  bool complement = false;
};

Described Describe(const uint8_t* data, size_t size) {
  Described d;
  if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M') return d;
  const uint32_t infoSize = U32(data + 14);
  if (infoSize != 40 && infoSize != 108 && infoSize != 124) return d;
  if (size < 14 + infoSize + 4) return d;
  const uint8_t* palette0 = data + 14 + infoSize;
  d.complement = !(palette0[0] == 0xFF && palette0[1] == 0xFF && palette0[2] == 0xFF);
  d.pixelOffset = U32(data + 10);
  d.width = static_cast<int32_t>(U32(data + 18));
  d.height = static_cast<int32_t>(U32(data + 22));
  const unsigned bitCount = data[28] | data[29] << 8;
  const uint32_t compression = U32(data + 30);
  if (bitCount > 1 || compression != 0 || d.width <= 0 || d.height == 0) return d;
  d.rows = d.height < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{d.height}) : static_cast<uint64_t>(d.height);
  d.fullRowBytes = (static_cast<uint64_t>(d.width) + 7) / 8;
  d.stride = (d.fullRowBytes + 3) / 4 * 4;
  d.acceptable = d.pixelOffset + d.stride * (d.rows - 1) + d.fullRowBytes <= size;
  return d;
}

// Two upper-case hexadecimal digits a byte, complemented when asked.
void CheckRowText(const std::string& text, const uint8_t* bytes, uint32_t count, bool complement) {
  FUZZ_CHECK(text.size() == 2 * size_t{count});
  char digits[3];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", complement ? bytes[i] ^ 0xFF : bytes[i]);
    FUZZ_CHECK(text.compare(2 * i, 2, digits) == 0);
  }
}

struct Device {
  uint16_t maxWidthBytes;
  uint16_t maxRows;
};
constexpr Device kDevices[] = {{0, 0}, {1, 1}, {2, 3}, {72, 120}, {1000, 4096}, {65535, 65535}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryFile file(std::string_view(reinterpret_cast<const char*>(data), size));
  CLogoBitmap bitmap;
  const CLogoBitmap::Status status = bitmap.Open(file.Path());
  const Described d = Describe(data, size);
  FUZZ_CHECK(status != CLogoBitmap::Status::CannotOpen);
  FUZZ_CHECK((status == CLogoBitmap::Status::Ok) == d.acceptable);
  if (!d.acceptable) return 0;

  FUZZ_CHECK(bitmap.Width() == d.width && bitmap.Height() == d.height && bitmap.Rows() == d.rows);
  FUZZ_CHECK(bitmap.FullRowBytes() == d.fullRowBytes && bitmap.Stride() == d.stride);
  FUZZ_CHECK(bitmap.Complement() == d.complement);
  // Nothing beyond the stored rows is handed out.
  uint8_t row[CLogoBitmap::kMaxRowBytes + 1];
  FUZZ_CHECK(!bitmap.ReadRow(bitmap.Rows(), 1, row));
  FUZZ_CHECK(d.fullRowBytes > CLogoBitmap::kMaxRowBytes || !bitmap.ReadRow(0, bitmap.FullRowBytes() + 1, row));

  for (const Device& device : kDevices) {
    const uint32_t bytes = bitmap.BytesPerRow(device.maxWidthBytes);
    const uint32_t rows = bitmap.RowsToSend(device.maxRows);
    FUZZ_CHECK(bytes == std::min<uint64_t>({d.fullRowBytes, device.maxWidthBytes, CLogoBitmap::kMaxRowBytes}));
    FUZZ_CHECK(rows == std::min<uint64_t>(d.rows, device.maxRows));
    // Row 0 is the top of the picture: stored last when the height is positive.
    for (uint32_t i = 0; i < std::min<uint32_t>(rows, 512); ++i) {
      std::memset(row, 0, sizeof row);
      FUZZ_CHECK(bitmap.ReadRow(i, bytes, row));
      const uint64_t stored = d.height > 0 ? d.rows - 1 - i : i;
      FUZZ_CHECK(std::memcmp(row, data + d.pixelOffset + d.stride * stored, bytes) == 0);
      CheckRowText(LogoRowHex(row, bytes, bitmap.Complement()), row, bytes, bitmap.Complement());
    }
  }
  return 0;
}
