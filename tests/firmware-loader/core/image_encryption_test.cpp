// The encrypted copy of an image: AES-128 per block, names, lengths, the key
// from the settings file, and that a failure leaves nothing behind.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "AesCipher.h"
#include "ImageEncryption.h"
#include "LoaderSettings.h"
#include "LoaderTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using loader_test::ReadFile;
using loader_test::WriteFile;
namespace fs = std::filesystem;

// Sixteen ASCII characters, so the same text serves as a valid ImageKey setting and as the raw
// AES-128 key for libcrypto. The tests store it in a settings file, let EncryptImageCopy encrypt
// an image with it, and compare the copy with what Reference computes for the same blocks. A
// shorter text would make Reference read past its end.
const char kKeyText[] = "0123456789abcdef";

// One block under the key, straight from libcrypto, for comparison.
Bytes Reference(const Bytes& block, const char* key = kKeyText) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const uint8_t*>(key), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(16);
  int n = 0;
  // Exactly 16 bytes are read from block and from key, so callers must pad a short tail first. A
  // whole block comes out of this one call, so no final call is needed.
  EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(AesCipher, Fips197AppendixCVector) {
  CAesCipher::Key key;
  // The key bytes count up from 0x00 to 0x0f, the key that belongs to this published plaintext and
  // ciphertext pair.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  const Bytes plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const Bytes expected = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                          0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  CAesCipher cipher(key);
  ASSERT_TRUE(cipher.IsValid());
  Bytes out(16);
  ASSERT_TRUE(cipher.EncryptBlock(plain.data(), out.data()));
  EXPECT_EQ(out, expected);
  // A chaining mode would mix the first output into this second call and give other bytes.
  ASSERT_TRUE(cipher.EncryptBlock(plain.data(), out.data()));  // blocks are independent
  EXPECT_EQ(out, expected);
}

TEST(EncryptedImageName, ReplacesEveryBinCaseSensitive) {
  EXPECT_EQ(EncryptedImageName("/fw/image.bin"), "/fw/image_img.bin");
  // The replacement works on the whole path, so a folder named with ".bin" is renamed too and the
  // copy may point into a folder that does not exist; OutputFolderMissing covers that.
  EXPECT_EQ(EncryptedImageName("/fw.bin/image.bin"), "/fw_img.bin/image_img.bin");
  // With no lower-case ".bin" the name comes back unchanged, which would put the copy on top of
  // the image.
  EXPECT_EQ(EncryptedImageName("/fw/IMAGE.BIN"), "/fw/IMAGE.BIN");
  // The inserted "_img.bin" contains ".bin" itself, so the search has to go on behind the inserted
  // text or it would never end.
  EXPECT_EQ(EncryptedImageName("a.bin.bin"), "a_img.bin_img.bin");
}

// Images live in dir_ and the settings file in config_, so Files() shows just what an encryption
// run leaves beside the image. Each test starts with a good key; calling Settings again replaces
// it.
class EncryptCopy : public testing::Test {
 protected:
  void SetUp() override { Settings("[Pondrake]\nImageKey=" + std::string(kKeyText) + "\n"); }
  // The default mode gives access to the owner alone, because a settings file that group or others
  // can read or write is refused.
  void Settings(const std::string& text, mode_t mode = 0600) {
    WriteFile(settings_, Bytes(text.begin(), text.end()), mode);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  loader_test::TempDir dir_;
  loader_test::TempDir config_;
  // Built from config_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string settings_ = config_ / "Pondrake.conf";
};

TEST_F(EncryptCopy, PadsTheLastBlockWithZeros) {
  // 20 bytes are one whole block and 4 bytes over; 12 zeros fill the second block, giving 32
  // bytes.
  const Bytes image = loader_test::RandomImage(20);
  WriteFile(dir_ / "fw.bin", image);
  const EncryptResult r = EncryptImageCopy(dir_ / "fw.bin", settings_);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.outputPath, dir_ / "fw_img.bin");
  const Bytes out = ReadFile(r.outputPath);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Reference(Bytes(image.begin(), image.begin() + 16)));
  Bytes tail(image.begin() + 16, image.end());
  tail.resize(16, 0x00);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Reference(tail));
  EXPECT_EQ(ReadFile(dir_ / "fw.bin"), image);
  // Exactly these two names: a temporary file left behind would show up here.
  EXPECT_EQ(Files(), (std::vector<std::string>{"fw.bin", "fw_img.bin"}));
}

TEST_F(EncryptCopy, WholeBlocksGetNoExtraBlockAndRunTwiceOverwrites) {
  Bytes image(32, 0x5A);  // two identical blocks
  WriteFile(dir_ / "fw.bin", image);
  // The old copy is longer than the new one, so leftover bytes would push the size above 32.
  WriteFile(dir_ / "fw_img.bin", Bytes(100, 1));  // an earlier, longer copy
  ASSERT_TRUE(EncryptImageCopy(dir_ / "fw.bin", settings_).ok);
  const Bytes out = ReadFile(dir_ / "fw_img.bin");
  // Zero padding adds nothing to 32 bytes; a scheme that marks its padding would add a third block
  // and give 48.
  ASSERT_EQ(out.size(), 32u);
  // Equal plaintext blocks give equal ciphertext blocks, as each is encrypted on its own.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(out.begin() + 16, out.end()));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Reference(Bytes(16, 0x5A)));
}

TEST_F(EncryptCopy, LargeImageMatchesBlockByBlock) {
  const Bytes image = loader_test::RandomImage(5000, 3);
  WriteFile(dir_ / "big.bin", image);
  ASSERT_TRUE(EncryptImageCopy(dir_ / "big.bin", settings_).ok);
  const Bytes out = ReadFile(dir_ / "big_img.bin");
  // 5000 bytes are 312 whole blocks and 8 bytes, so 313 blocks or 5008 bytes are written.
  ASSERT_EQ(out.size(), 5008u);
  // The first block, one from the middle, and the partial last one: 312 * 16 = 4992. There the end
  // is clamped from 5008 to 5000, and the 8 bytes taken are filled up with zeros.
  for (size_t at : {size_t{0}, size_t{1024}, size_t{4992}}) {
    Bytes block(image.begin() + static_cast<ptrdiff_t>(at),
                image.begin() + static_cast<ptrdiff_t>(std::min(at + 16, image.size())));
    block.resize(16, 0);
    EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(at), out.begin() + static_cast<ptrdiff_t>(at + 16)),
              Reference(block))
        << at;
  }
}

// Every refusal: its message, and the folder exactly as it was.
TEST_F(EncryptCopy, FailuresWriteNothing) {
  WriteFile(dir_ / "fw.bin", loader_test::RandomImage(40));
  WriteFile(dir_ / "FW.BIN", loader_test::RandomImage(40));
  WriteFile(dir_ / "empty.bin", {});
  fs::create_symlink(dir_ / "fw.bin", dir_ / "link_img.bin");
  // The copy of link.bin would be named link_img.bin, which leads back to fw.bin. Writing through
  // it would destroy the image, so the run must refuse.
  fs::create_symlink(dir_ / "fw.bin", dir_ / "link.bin");
  const auto before = Files();
  const Bytes fw = ReadFile(dir_ / "fw.bin");

  struct Case {
    std::string image, settings;
    mode_t mode;
    std::string message;  // a prefix
  };
  const std::string good = "[Pondrake]\nImageKey=" + std::string(kKeyText) + "\n";
  for (const Case& c : {
           // The upper-case name holds no ".bin", so the output name equals the input name and the
           // run is refused instead of overwriting the image.
           Case{dir_ / "FW.BIN", good, 0600, "Unable to create file!"},
           Case{dir_ / "missing.bin", good, 0600, "Unable to open file!"},
           Case{dir_ / "empty.bin", good, 0600, "Unable to open file!"},
           Case{dir_ / "link.bin", good, 0600, "Unable to create file!"},  // its copy is the image itself
           Case{dir_ / "no-folder.bin/fw.bin", good, 0600, "Unable to open file!"},
           Case{dir_ / "fw.bin", "", 0600, "The image key is not set."},
           Case{dir_ / "fw.bin", "[Other]\nImageKey=" + std::string(kKeyText) + "\n", 0600,
                "The image key is not set."},
           Case{dir_ / "fw.bin", "[Pondrake]\nImageKey=short\n", 0600, "The image key in "},
           Case{dir_ / "fw.bin", "[Pondrake]\nImageKey=0123456789abcdefg\n", 0600, "The image key in "},
           Case{dir_ / "fw.bin", "[Pondrake]\nImageKey=\"0123456789abcdef\n", 0600, "The image key in "},
           Case{dir_ / "fw.bin", good, 0640, "The settings file "},
           Case{dir_ / "fw.bin", good, 0604, "The settings file "},
           Case{dir_ / "fw.bin", good, 0602, "The settings file "},
       }) {
    Settings(c.settings, c.mode);
    const EncryptResult r = EncryptImageCopy(c.image, settings_);
    EXPECT_FALSE(r.ok) << c.image;
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.image << ": " << r.message;
    // The 17-character key contains kKeyText, so a message that quoted the refused value would be
    // caught here.
    EXPECT_EQ(r.message.find(kKeyText), std::string::npos);
    EXPECT_EQ(Files(), before) << c.image;
  }
  // Files() compares names only; this shows that the image's content survived the link cases as
  // well.
  EXPECT_EQ(ReadFile(dir_ / "fw.bin"), fw);
  // A settings file that does not exist is reported like an unset key, and the message names the
  // path where it was looked for.
  fs::remove(settings_);
  const EncryptResult r = EncryptImageCopy(dir_ / "fw.bin", settings_);
  EXPECT_EQ(r.message.rfind("The image key is not set.", 0), 0u) << r.message;
  EXPECT_NE(r.message.find(settings_), std::string::npos);
}

TEST_F(EncryptCopy, OutputFolderMissing) {
  fs::create_directory(dir_ / "fw.bin");  // a folder whose name holds ".bin"
  WriteFile(dir_ / "fw.bin/image.bin", loader_test::RandomImage(40));
  const EncryptResult r = EncryptImageCopy(dir_ / "fw.bin/image.bin", settings_);
  // The output path is filled in even when the run fails, and the missing folder is not created.
  EXPECT_EQ(r.outputPath, dir_ / "fw_img.bin/image_img.bin");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Unable to create file!");
  EXPECT_EQ(Files(), std::vector<std::string>{"fw.bin"});
}

TEST_F(EncryptCopy, QuotedKeyAsAnIniWriterStoresIt) {
  // The value under [General] is also 16 characters long, so taking it from the wrong section
  // would succeed and show only as different ciphertext. Spaces around the equals sign, the quotes
  // and the carriage return must not become part of the key.
  Settings("; comment\n[General]\nImageKey=wrongwrongwrong!\n\n[Pondrake]\nOther=1\nImageKey = \"0123456789abcdef\"\r\n");
  WriteFile(dir_ / "fw.bin", Bytes(16, 7));
  ASSERT_TRUE(EncryptImageCopy(dir_ / "fw.bin", settings_).ok);
  EXPECT_EQ(ReadFile(dir_ / "fw_img.bin"), Reference(Bytes(16, 7)));
}

// The key's 16 characters are its bytes in code page 1253; the file is UTF-8.
TEST_F(EncryptCopy, AKeyBeyondAsciiIsSixteenCharactersOfTheCodePage) {
  WriteFile(dir_ / "fw.bin", Bytes(16, 7));
  struct Case {
    const char* name;
    // Characters are counted, not bytes: eight Greek letters and eight ASCII ones take 24 bytes in
    // UTF-8 but are 16 characters, and each becomes one key byte, CE 91 turning into C1. The
    // literals are split before "abcdefgh" because a hex escape would otherwise swallow the
    // letters a to f.
    std::string key;         // as the settings file holds it
    const char* keyBytes;    // null: refused
  } const cases[] = {
      {"Greek", "\xCE\x91\xCE\x92\xCE\x93\xCE\x94\xCE\x95\xCE\x96\xCE\x97\xCE\x98" "abcdefgh",  // ΑΒΓΔΕΖΗΘ
       "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8" "abcdefgh"},
      {"eight Greek letters are sixteen bytes, not characters",
       "\xCE\x91\xCE\x92\xCE\x93\xCE\x94\xCE\x95\xCE\x96\xCE\x97\xCE\x98", nullptr},
      {"a letter outside the code page", "caf\xC3\xA9" "0123456789ab", nullptr},
      {"not UTF-8", "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8" "abcdefgh", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy from the previous case has to go, or the check that a refused key writes nothing
    // would find it.
    fs::remove(dir_ / "fw_img.bin");
    Settings("[Pondrake]\nImageKey=" + c.key + "\n");
    const EncryptResult r = EncryptImageCopy(dir_ / "fw.bin", settings_);
    EXPECT_EQ(r.ok, c.keyBytes != nullptr) << r.message;
    if (c.keyBytes != nullptr) {
      EXPECT_EQ(ReadFile(dir_ / "fw_img.bin"), Reference(Bytes(16, 7), c.keyBytes));
    } else {
      EXPECT_EQ(r.message, "The image key in " + settings_ +
                               " must be exactly 16 characters, each in code page 1253 (ASCII or Greek).");
      EXPECT_FALSE(fs::exists(dir_ / "fw_img.bin"));
    }
  }
}

// Like any file the user creates.
TEST_F(EncryptCopy, TheCopysModeFollowsTheUmask) {
  WriteFile(dir_ / "fw.bin", Bytes(16, 7));
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test.
    const mode_t saved = ::umask(mask);
    const EncryptResult r = EncryptImageCopy(dir_ / "fw.bin", settings_);
    ::umask(saved);
    ASSERT_TRUE(r.ok) << r.message;
    struct stat info {};
    ASSERT_EQ(::stat(r.outputPath.c_str(), &info), 0);
    // Masks 022, 027 and 077 give 0644, 0640 and 0600. The later runs replace a copy made under a
    // looser mask, so the old file's mode must not carry over.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"fw.bin", "fw_img.bin"}));
}

TEST(LoaderSettings, PathFollowsXdgConfigHome) {
  const char* old = getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the text old points to; afterwards old only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(LoaderSettingsPath(), "/cfg/Local AppWizard-Generated Applications/Pondrake.conf");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
