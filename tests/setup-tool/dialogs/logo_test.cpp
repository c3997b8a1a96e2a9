// The logo upload: bitmap files, good and malformed, and what reaches the device.
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>

#include "CLoadLogo.h"
#include "CSerialLink.h"
#include "DeviceCommands.h"
#include "FiscLogoResources.h"
#include "FakeLibrary.h"
#include "FiscalDeviceSimulator.h"

using namespace fisctest;
using namespace resources::fisc_logo;

namespace {

namespace fs = std::filesystem;

// Builds small bitmap files byte by byte, uploads them through the logo dialog and checks which
// rows reach the device or which message is shown. Bmp describes a file and can distort its
// fields, LogoTest writes it into a scratch folder, and a test passes the path to SendBitmap or
// works the dialog itself. Answers are queued beforehand: first the device's size in dots and
// rows, then one for each row. The size limits are globals that outlive an upload, so the fixture
// clears them before each test. One test uses the serial link and a simulated device instead, to
// check the frame limit.
constexpr const char* kInvalidFormat =
    "Invalid file format!!!\nHave to use monochrome bitmap file WITHOUT compression";

Sends operator+(Sends a, const Sends& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Overwrites two bytes in place, low byte first as bitmap headers need; the string must already
// reach past at + 1.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
// The same for four bytes: 40 is stored as 28 00 00 00 in hex.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A bitmap file as a paint program writes it: headers, two palette entries,
// then the stored rows, each padded to its 4-byte stride. Info headers of 108
// and 124 bytes carry colour masks where a 40-byte one is followed by the palette.
struct Bmp {
  int32_t width = 16;
  // Positive means that the bottom row is stored first, negative that the top row is. The rows in
  // stored are not reordered to match.
  int32_t height = 2;
  uint16_t bitCount = 1;
  uint32_t compression = 0;
  // Also moves the palette, which starts at 14 + infoSize: at 54 for a 40-byte header, at 122 for
  // 108 bytes.
  uint32_t infoSize = 40;
  std::string signature = "BM";
  // White by default. The upload sends the bits as stored when this entry is pure white and
  // inverts them otherwise.
  std::array<uint8_t, 4> palette0{0xFF, 0xFF, 0xFF, 0x00};  // blue, green, red, reserved
  std::array<uint8_t, 4> palette1{0x00, 0x00, 0x00, 0x00};
  std::vector<std::vector<uint8_t>> stored;                 // rows in file order
  uint32_t pixelOffset = 0;  // 0: right after the palette
  size_t size = SIZE_MAX;    // cut the file here

  // Lays out headers and palette, then an optional gap, then the rows, and cuts the file last. The
  // cut has to follow everything else, since the header fields are written at fixed places that
  // must exist.
  std::string Bytes() const {
    const size_t palette = 14 + infoSize;
    // Two palette entries of 4 bytes each follow the headers, so with the default header the pixel
    // data starts at 62.
    std::string s(palette + 8, '\0');
    s[0] = signature[0];
    s[1] = signature[1];
    // The offset is stored as given, even when it points far past the end of the file; only the
    // default is derived from the length so far.
    Put32(s, 10, pixelOffset != 0 ? pixelOffset : static_cast<uint32_t>(s.size()));
    Put32(s, 14, infoSize);
    Put32(s, 18, static_cast<uint32_t>(width));
    Put32(s, 22, static_cast<uint32_t>(height));
    Put16(s, 26, 1);
    Put16(s, 28, bitCount);
    // Ends at byte 33, which is the last byte of the string when infoSize is 12 (14 + 12 + 8 =
    // 34). A smaller infoSize would write past the end. With 12, the palette loop below overwrites
    // bytes 26 to 33 again.
    Put32(s, 30, compression);
    // The masks start at 54, just where a 40-byte header would be followed by the palette. A
    // reader that looks for the palette there takes mask bytes for colours, and the cases with
    // longer headers would show it.
    if (infoSize >= 108) {
      // Red, green, blue and alpha masks, then the colour space "sRGB".
      Put32(s, 54, 0x00FF0000);
      Put32(s, 58, 0x0000FF00);
      Put32(s, 62, 0x000000FF);
      Put32(s, 66, 0xFF000000);
      Put32(s, 70, 0x73524742);
    }
    for (int i = 0; i < 4; ++i) {
      s[palette + i] = static_cast<char>(palette0[i]);
      s[palette + 4 + i] = static_cast<char>(palette1[i]);
    }
    // Fills the gap up to a later pixel offset. The bound keeps the malformed case with an offset
    // near 4 GB from allocating that much; there only the header field is wrong.
    if (pixelOffset > s.size() && pixelOffset < 4096) s.resize(pixelOffset, '\0');
    // Rounds the row up to whole 32-bit units: 16 dots give 47 / 32 * 4 = 4 bytes, 864 dots give
    // 108. Zero or negative widths get no stride, so the division never sees a negative number
    // turned unsigned.
    const size_t stride = width > 0 ? (static_cast<size_t>(width) + 31) / 32 * 4 : 0;
    for (const auto& row : stored) {
      std::string bytes(row.begin(), row.end());
      // Short rows are padded with zeros and longer ones keep their length. For a width of
      // INT32_MAX the stride would be 268435456 bytes, so the padding is left out.
      if (stride <= 4096) bytes.resize(std::max(stride, bytes.size()), '\0');  // no padding for absurd widths
      s += bytes;
    }
    if (size < s.size()) s.resize(size);
    // Written after the cut, so the size field agrees with the shortened file. The upload has to
    // notice the missing pixel data itself.
    Put32(s, 2, static_cast<uint32_t>(s.size()));
    return s;
  }
};

class LogoTest : public FakeLibraryTest {
 protected:
  void SetUp() override {
    FakeLibraryTest::SetUp();
    // An answer without a row count keeps the earlier limit, so a value left by another test would
    // change the outcome.
    g_nLogoMaxWidthBytes = 0;
    g_nLogoMaxRows = 0;
    // The process id and the test name keep tests that run at the same time from sharing a folder.
    dir = fs::temp_directory_path() /
          ("logo_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    FakeLibraryTest::TearDown();
  }

  // The name may contain a folder, which is created first. A second call with the same name
  // replaces the file, as the case loops rely on.
  std::string Write(const Bmp& bmp, const std::string& name = "logo.bmp") {
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    const std::string bytes = bmp.Bytes();
    // The stream is a temporary that is closed at the end of this statement, so the whole file is
    // on disk before the upload opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  static Sends Rows(const std::vector<std::string>& rows) {
    Sends sends;
    for (const auto& r : rows) sends.push_back(Sent{CMD_LOGO_ROW, r});
    return sends;
  }

  fs::path dir;
};

// The example a technician would check by hand: top row first.
Bmp ExampleBmp() {
  Bmp bmp;
  // Each row has two bytes of picture and gets two of padding. With the positive height the upload
  // must send 3C00 as row 0 and 81FF as row 1.
  bmp.stored = {{0x81, 0xFF}, {0x3C, 0x00}};  // bottom row, then top row
  return bmp;
}

TEST_F(LogoTest, RowsGoTopFirstAsUpperCaseHex) {
  struct Case {
    const char* name;
    Bmp bmp;
    std::string size;  // the device's answer to the size query
    std::vector<std::string> rows;
  };
  Bmp topDown = ExampleBmp();
  // The same bytes with a negative height: the first stored row is now the top one, so 81FF
  // becomes row 0.
  topDown.height = -2;
  Bmp notWhite = ExampleBmp();
  // One colour byte short of white is enough to invert the picture: 3C00 goes out as C3FF and 81FF
  // as 7E00.
  notWhite.palette0 = {0xFF, 0xFF, 0xFE, 0x00};
  Bmp reservedSet = ExampleBmp();
  reservedSet.palette0 = {0xFF, 0xFF, 0xFF, 0x12};
  Bmp wide;
  // 32 dots against a device of 16: the row is cut to the first two bytes, 1234.
  wide.width = 32;
  wide.height = 1;
  wide.stored = {{0x12, 0x34, 0x56, 0x78}};
  Bmp partial;
  // 12 dots need one and a half bytes. Both bytes are sent whole, so the unused low half of CD
  // goes out as stored.
  partial.width = 12;
  partial.height = 1;
  partial.stored = {{0xAB, 0xCD}};
  Bmp tall;
  tall.height = 3;
  // Bottom row first, so 1111 is the top. A device with two rows gets the top two, and the bottom
  // row 3333 is dropped.
  tall.stored = {{0x33, 0x33}, {0x22, 0x22}, {0x11, 0x11}};
  Bmp zeroBits = ExampleBmp();
  // A bit count of 0 is accepted as if it were 1. Its case also has a size answer with empty
  // fields, ",576,,120,", which must be read as 576 and 120.
  zeroBits.bitCount = 0;
  Bmp unpadded = ExampleBmp();
  // Headers and palette take 62 bytes, the first row 4 and the last only its 2 picture bytes. The
  // missing padding holds no dots, so the file is still complete.
  unpadded.size = 62 + 4 + 2;  // the last row without its padding
  // Later headers, white first and black first (as ImageMagick writes them).
  auto later = [](uint32_t infoSize, bool blackFirst) {
    Bmp bmp = ExampleBmp();
    bmp.infoSize = infoSize;
    if (blackFirst) {
      // Swapping the colours and inverting the bits cancel out: 7E00 is the inverse of 81FF. The
      // upload must therefore send the same rows as for the white-first file.
      std::swap(bmp.palette0, bmp.palette1);
      bmp.stored = {{0x7E, 0x00}, {0xC3, 0xFF}};  // the same picture
    }
    return bmp;
  };
  const Case cases[] = {
      {"bottom-up", ExampleBmp(), "576,120", {"0,3C00", "1,81FF"}},
      {"top-down", topDown, "576,120", {"0,81FF", "1,3C00"}},
      {"palette entry 0 not white", notWhite, "576,120", {"0,C3FF", "1,7E00"}},
      {"reserved byte does not count", reservedSet, "576,120", {"0,3C00", "1,81FF"}},
      {"wider than the device", wide, "16,10", {"0,1234"}},
      {"partial last byte", partial, "576,10", {"0,ABCD"}},
      {"taller than the device", tall, "576,2", {"0,1111", "1,2222"}},
      {"bit count 0", zeroBits, ",576,,120,", {"0,3C00", "1,81FF"}},
      {"last row unpadded", unpadded, "576,120", {"0,3C00", "1,81FF"}},
      {"108-byte header, white first", later(108, false), "576,120", {"0,3C00", "1,81FF"}},
      {"108-byte header, black first", later(108, true), "576,120", {"0,3C00", "1,81FF"}},
      {"124-byte header, white first", later(124, false), "576,120", {"0,3C00", "1,81FF"}},
      {"124-byte header, black first", later(124, true), "576,120", {"0,3C00", "1,81FF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    const std::string path = Write(c.bmp);
    Script({Ok(c.size)});
    // One answer for each row that should be sent, counted after the cut to the device's height.
    for (size_t i = 0; i < c.rows.size(); ++i) Script({Ok()});
    CLoadLogo dialog;
    EXPECT_EQ(dialog.SendBitmap(path), 0);
    EXPECT_EQ(sent, (Sends{{CMD_GET_LOGO_SIZE, ""}} + Rows(c.rows)));
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(LogoTest, RowNumbersAndTheDevicesLimits) {
  Bmp many;
  // Eleven rows take the row number to two digits. The negative height makes the stored order the
  // sending order, and the first byte of each row is its number.
  many.height = -11;
  for (int i = 0; i < 11; ++i) many.stored.push_back({static_cast<uint8_t>(i), 0xF0});
  const std::string path = Write(many);
  Script({Ok("576,120")});
  for (int i = 0; i < 11; ++i) Script({Ok()});
  CLoadLogo dialog;
  EXPECT_EQ(dialog.SendBitmap(path), 0);
  ASSERT_EQ(sent.size(), 12u);
  // The size query is sent[0], so row n is at n + 1. Row numbers are decimal and the dots
  // hexadecimal: row 10 is "10,0AF0".
  EXPECT_EQ(sent[1].data, "0,00F0");
  EXPECT_EQ(sent[10].data, "9,09F0");
  EXPECT_EQ(sent[11].data, "10,0AF0");
  // The width is kept in bytes: 576 / 8 = 72.
  EXPECT_EQ(g_nLogoMaxWidthBytes, 72);
  EXPECT_EQ(g_nLogoMaxRows, 120);

  // A width without a row count keeps the rows of the earlier upload.
  sent.clear();
  // Eight dots make one byte, so the same file now sends "10,0A" instead of "10,0AF0".
  Script({Ok("8")});
  for (int i = 0; i < 11; ++i) Script({Ok()});
  EXPECT_EQ(dialog.SendBitmap(path), 0);
  EXPECT_EQ(g_nLogoMaxWidthBytes, 1);
  EXPECT_EQ(g_nLogoMaxRows, 120);
  EXPECT_EQ(sent[11].data, "10,0A");

  EXPECT_TRUE(boxes.empty());
}

// Through the tool's own serial link to a simulated device: a row goes out
// only when every row of the logo fits in one frame; otherwise a message, and
// nothing but the size query reaches the device.
TEST_F(LogoTest, WidthsThatNoFrameCanCarryGetAMessageBeforeAnyRow) {
  peers::FiscalDeviceSimulator device;
  ASSERT_TRUE(device.StartPty());
  ASSERT_EQ(g_serialLink.Open(device.PortName(), 115200, 8, 0, 0), 0u);
  m_bDllConnected = 0;
  auto logo = [](int32_t width, int32_t rows) {
    Bmp bmp;
    bmp.width = width;
    bmp.height = rows;
    // The byte count is rounded up, so 864 dots give 108 bytes of A5; Bytes adds the padding where
    // the stride needs it.
    bmp.stored.assign(static_cast<size_t>(rows), std::vector<uint8_t>((static_cast<size_t>(width) + 7) / 8, 0xA5));
    return bmp;
  };
  const std::string tooLong = " dots does not fit in one command: nothing was sent!!!";
  struct Case {
    const char* name;
    Bmp bmp;
    std::string size;     // the device's answer to the size query
    size_t rows;          // rows that reach the device
    std::string message;  // empty: none, and the upload succeeds
  } const cases[] = {
      {"100 rows of 864 dots: the last is 219 bytes", logo(864, 100), "864,200", 100, ""},
      {"101 rows of 864 dots", logo(864, 101), "864,200", 0, "A logo row of 864" + tooLong},
      {"872 dots", logo(872, 1), "872,200", 0, "A logo row of 872" + tooLong},
      {"device wider than 8000 dots", logo(16000, 1), "16000,1", 0, "A logo row of 8000" + tooLong},
      {"device narrower than 8 dots", logo(16, 2), "7,120", 0,
       "The device's logo is narrower than 8 dots: nothing was sent!!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.ClearRequests();
    device.Script(peers::SimResponse().Answer(c.size));
    boxes.clear();
    if (!c.message.empty()) boxAnswers = {ui::IDOK};
    const std::string path = Write(c.bmp);
    CLoadLogo dialog;
    EXPECT_EQ(dialog.SendBitmap(path), c.message.empty() ? 0 : LOGO_SEND_FAILED);
    const auto requests = device.Requests();
    // For a refused logo the size query is the only request. The check has to cover the highest
    // row number before row 0 goes out, or the device would be left with part of a logo.
    ASSERT_EQ(requests.size(), 1 + c.rows);
    EXPECT_EQ(requests[0].cmd, CMD_GET_LOGO_SIZE);
    std::string hex;
    // 108 bytes is the width of the one case that sends rows; in the others the loop below has
    // nothing to compare.
    for (int k = 0; k < 108; ++k) hex += "A5";
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_TRUE(requests[i].valid);
      EXPECT_EQ(requests[i].data, std::to_string(i - 1) + "," + hex);
    }
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(Boxes(), (decltype(Boxes()){{c.message, kOkBox}}));
    }
  }
  g_serialLink.Close();
}

// Failures the device causes: no message, rows already sent stay.
TEST_F(LogoTest, DeviceFailuresEndTheUploadSilently) {
  const std::string path = Write(ExampleBmp());
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    size_t sent;
  };
  // The last number counts commands, with the size query included: the refused second row gives 3,
  // the query and two rows. A missing row count fails here because no earlier upload has left a
  // limit to fall back on.
  const Case cases[] = {
      {"size query fails", {Failed()}, 1},
      {"first upload without a row count", {Ok("576")}, 1},
      {"device reports no rows", {Ok("576,0")}, 1},
      {"second row refused", {Ok("576,120"), Ok(), Failed()}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, since a successful size query in one case would leave its row count
    // to the next.
    g_nLogoMaxRows = 0;
    sent.clear();
    replies.assign(c.replies.begin(), c.replies.end());
    CLoadLogo dialog;
    EXPECT_EQ(dialog.SendBitmap(path), LOGO_SEND_FAILED);
    EXPECT_EQ(sent.size(), c.sent);
  }
  EXPECT_TRUE(boxes.empty());
}

// A file that is not a 1-bit uncompressed bitmap, or does not hold what its
// headers promise, gets the format message and no command.
TEST_F(LogoTest, MalformedFilesAreRefusedBeforeAnyCommand) {
  struct Case {
    const char* name;
    Bmp bmp;
  };
  // Each case changes one aspect of a file that is otherwise accepted, so the refusal can be put
  // down to that change alone.
  auto with = [](auto change) {
    Bmp bmp = ExampleBmp();
    change(bmp);
    return bmp;
  };
  // The cuts fall at chosen places: 40 is inside the headers, 56 is two bytes into the first
  // palette entry, and 67 leaves one of the two bytes the last row needs. One byte more is
  // accepted in RowsGoTopFirstAsUpperCaseHex. INT32_MIN is listed because its sign cannot be
  // turned around in 32 bits.
  const Case cases[] = {
      {"4 bits", with([](Bmp& b) { b.bitCount = 4; })},
      {"8 bits", with([](Bmp& b) { b.bitCount = 8; })},
      {"24 bits", with([](Bmp& b) { b.bitCount = 24; })},
      {"compressed", with([](Bmp& b) { b.compression = 1; })},
      {"headers cut short", with([](Bmp& b) { b.size = 40; })},
      {"palette entry cut off", with([](Bmp& b) { b.size = 56; })},
      {"pixel data cut short", with([](Bmp& b) { b.size = 62 + 4 + 1; })},
      {"no pixel data", with([](Bmp& b) { b.size = 62; })},
      {"huge width", with([](Bmp& b) { b.width = INT32_MAX; })},
      {"huge height", with([](Bmp& b) { b.height = 0x40000000; })},
      {"most negative height", with([](Bmp& b) { b.height = INT32_MIN; })},
      {"zero width", with([](Bmp& b) { b.width = 0; })},
      {"negative width", with([](Bmp& b) { b.width = -16; })},
      {"zero height", with([](Bmp& b) { b.height = 0; })},
      {"pixel offset past the end", with([](Bmp& b) { b.pixelOffset = 0xFFFFFFF0u; })},
      {"not BM", with([](Bmp& b) { b.signature = "BA"; })},
      {"12-byte header", with([](Bmp& b) { b.infoSize = 12; })},
      {"56-byte header", with([](Bmp& b) { b.infoSize = 56; })},
      {"palette entry after a 124-byte header cut off", with([](Bmp& b) {
         b.infoSize = 124;
         // Headers end at 138, so two bytes of the first palette entry remain.
         b.size = 14 + 124 + 2;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    boxAnswers = {ui::IDOK};
    const std::string path = Write(c.bmp);
    CLoadLogo dialog;
    EXPECT_EQ(dialog.SendBitmap(path), LOGO_SEND_FAILED);
    EXPECT_EQ(Boxes(), (decltype(Boxes()){{kInvalidFormat, kOkBox}}));
  }
  // Not a regular file: a folder, and a named pipe that nobody writes to.
  const std::string fifo = (dir / "pipe.bmp").string();
  // Opening a pipe for reading normally waits until someone opens it for writing. An upload that
  // did so without care would hang here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.string(), fifo}) {
    SCOPED_TRACE(path);
    boxes.clear();
    boxAnswers = {ui::IDOK};
    CLoadLogo dialog;
    EXPECT_EQ(dialog.SendBitmap(path), LOGO_SEND_FAILED);
    EXPECT_EQ(Boxes(), (decltype(Boxes()){{kInvalidFormat, kOkBox}}));
  }
  // Nothing clears the list in the loops, so this covers all the files above, the folder and the
  // pipe.
  EXPECT_TRUE(sent.empty());
}

TEST_F(LogoTest, AMissingFileIsNamed) {
  // Neither the folder nor the file is created. The message must carry the path byte for byte,
  // including the letter the code page lacks.
  const std::string path = (dir / "caf\xC3\xA9" / "missing.bmp").string();  // é: not in the code page
  boxAnswers = {ui::IDOK};
  CLoadLogo dialog;
  EXPECT_EQ(dialog.SendBitmap(path), LOGO_SEND_FAILED);
  EXPECT_EQ(Boxes(), (decltype(Boxes()){{"Can't open file " + path + "!!!", kOkBox}}));
  EXPECT_TRUE(sent.empty());
}

TEST_F(LogoTest, DialogBrowsesUploadsAndCloses) {
  const std::string path = Write(ExampleBmp());
  fileAnswers = {path};
  Script({Ok("576,120"), Ok(), Ok()});
  // Two different texts, so that the check at the end can tell a status that was taken over from
  // one left untouched.
  g_strStatus = "before";
  g_strLastStatus = "00 00 00";
  CLoadLogo dialog;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    EXPECT_EQ(d.Template().caption, "Borvane");
    // Neither radio button is marked at the start, so the dialog makes no statement about the
    // device's present setting.
    EXPECT_EQ(d.GetDlgItem(IDC_LOGO_DISABLE).GetCheck(), 0);
    EXPECT_EQ(d.GetDlgItem(IDC_LOGO_ENABLE).GetCheck(), 0);
    ASSERT_TRUE(d.GetDlgItem(IDC_LOGO_BROWSE).Click());
    EXPECT_EQ(d.GetDlgItemText(IDC_LOGO_PATH), path);
    d.GetDlgItem(ui::IDOK).Click();
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  ASSERT_EQ(fileDialogs.size(), 1u);
  EXPECT_TRUE(fileDialogs[0].open);
  EXPECT_EQ(fileDialogs[0].defaultExt, "");
  EXPECT_EQ(fileDialogs[0].filter, "");
  EXPECT_EQ(fileDialogs[0].flags, ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT);
  // Browsing sends nothing; the size query and both rows come from OK.
  EXPECT_EQ(sent, (Sends{{CMD_GET_LOGO_SIZE, ""}, {CMD_LOGO_ROW, "0,3C00"}, {CMD_LOGO_ROW, "1,81FF"}}));
  EXPECT_EQ(CursorDepths(), (std::vector<int>{1, 1, 1}));
  // Without a direct link its status stays as it was, and is what the main dialog shows.
  EXPECT_EQ(g_strStatus, "00 00 00");
}

// A folder and file named with a letter that code page 1253 lacks, chosen
// with Browse or typed.
TEST_F(LogoTest, AnAccentedPathChosenOrTypedUploads) {
  const std::string path = Write(ExampleBmp(), "caf\xC3\xA9/logo \xC3\xA9.bmp");
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed" : "chosen");
    sent.clear();
    if (!typed) fileAnswers = {path};
    Script({Ok("576,120"), Ok(), Ok()});
    CLoadLogo dialog;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      // The field is reached as a widget because the dialog's text calls work in code page 1253,
      // which would lose the accented letter.
      auto* edit = static_cast<QLineEdit*>(d.GetDlgItem(IDC_LOGO_PATH).widget());
      if (typed) {
        edit->setText(QString::fromUtf8(path));
      } else {
        ASSERT_TRUE(d.GetDlgItem(IDC_LOGO_BROWSE).Click());
      }
      EXPECT_EQ(edit->text(), QString::fromUtf8(path));
      d.GetDlgItem(ui::IDOK).Click();
    });
    EXPECT_EQ(dialog.DoModal(), ui::IDOK);
    // The path is kept as the UTF-8 bytes of the file name, the same for a chosen and a typed one.
    EXPECT_EQ(dialog.m_strPath, path);
    EXPECT_EQ(sent, (Sends{{CMD_GET_LOGO_SIZE, ""}, {CMD_LOGO_ROW, "0,3C00"}, {CMD_LOGO_ROW, "1,81FF"}}));
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(LogoTest, DialogStaysOpenAfterAFailedUploadAndAnEmptyPathCancels) {
  Bmp eightBit = ExampleBmp();
  eightBit.bitCount = 8;
  const std::string path = Write(eightBit);
  g_strStatus = "before";
  bool stayedOpen = false;
  CLoadLogo dialog;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    d.SetDlgItemText(IDC_LOGO_PATH, path);
    boxAnswers = {ui::IDOK};
    d.GetDlgItem(ui::IDOK).Click();
    stayedOpen = !d.IsEnding();
    // The refused file caused no command, yet the old status is gone: the failed upload leaves it
    // empty.
    EXPECT_EQ(g_strStatus, "");
    d.SetDlgItemText(IDC_LOGO_PATH, "");
    d.GetDlgItem(ui::IDOK).Click();
  });
  // The second OK, with an empty path, ends the dialog as a cancel and shows no message, so the
  // only box is the one for the 8-bit file.
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(Boxes(), (decltype(Boxes()){{kInvalidFormat, kOkBox}}));
  EXPECT_TRUE(sent.empty());
}

// A NUL in a typed path would cut it down to another file's name: OK and
// Browse stop at the refusal; the printing switch, which takes no path, goes
// out without one.
TEST_F(LogoTest, ATypedPathThatNoFileCanHaveSendsNoLogo) {
  const std::string path = Write(ExampleBmp());
  // The NUL comes right after the name of a real file, and characters are counted from 1, hence
  // size + 1.
  const std::string refusal = "Logo file: character " + std::to_string(path.size() + 1) + " cannot be in a file name.";
  // A single answer, for the printing switch; an upload of the file with the shortened name would
  // send more commands than that.
  Script({Ok()});
  CLoadLogo dialog;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    static_cast<QLineEdit*>(d.GetDlgItem(IDC_LOGO_PATH).widget())
        ->setText(QString::fromStdString(path) + QChar(0) + ".old");
    // One answer for the refusal at OK and one for the refusal at Browse, which must come before
    // any file dialog opens.
    boxAnswers = {ui::IDOK, ui::IDOK};
    ASSERT_TRUE(d.GetDlgItem(ui::IDOK).Click());
    EXPECT_FALSE(d.IsEnding());
    ASSERT_TRUE(d.GetDlgItem(IDC_LOGO_BROWSE).Click());
    ASSERT_TRUE(d.GetDlgItem(IDC_LOGO_DISABLE).Click());
    d.GetDlgItem(ui::IDCANCEL).Click();
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(Boxes(), (decltype(Boxes())(2, {refusal, kOkBox})));
  EXPECT_TRUE(fileDialogs.empty());
  EXPECT_EQ(sent, (Sends{{CMD_HEADER_LINE, "L0"}}));
  // The refused text never reaches the member, even though the printing switch was used while it
  // stood in the field.
  EXPECT_EQ(dialog.m_strPath, "");
}

TEST_F(LogoTest, TheRadioButtonsSwitchLogoPrinting) {
  // The second switch fails on purpose: like a failed row, it must show no message box.
  Script({Ok("OFF"), Failed()});
  CLoadLogo dialog;
  ui::test::OnNextModal([&](ui::Dialog& d) {
    ASSERT_TRUE(d.GetDlgItem(IDC_LOGO_DISABLE).Click());
    EXPECT_EQ(g_strResponse, "OFF");
    ASSERT_TRUE(d.GetDlgItem(IDC_LOGO_ENABLE).Click());
    d.GetDlgItem(ui::IDCANCEL).Click();
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  // Each click sends at once, without waiting for OK: "L0" turns logo printing off and "L1" turns
  // it on. Cancelling afterwards sends nothing to take it back.
  EXPECT_EQ(sent, (Sends{{CMD_HEADER_LINE, "L0"}, {CMD_HEADER_LINE, "L1"}}));
  EXPECT_EQ(CursorDepths(), (std::vector<int>{1, 1}));
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
