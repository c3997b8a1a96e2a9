#include <gtest/gtest.h>

#include <QSet>

#include "ui/CodePage1253.h"

namespace {

TEST(CodePage1253, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const QString text = ui::FromCp1253(all);
  ASSERT_EQ(text.size(), 256);
  // Distinct bytes give distinct characters, or the way back could not be exact.
  EXPECT_EQ(QSet<QChar>(text.begin(), text.end()).size(), 256);
  bool lossless = false;
  EXPECT_EQ(ui::ToCp1253(text, &lossless), all);
  EXPECT_TRUE(lossless);
}

TEST(CodePage1253, GreekAndSignsMapToTheirCharacters) {
  struct Case {
    unsigned char byte;
    char16_t unicode;
  } const cases[] = {
      {0x41, u'A'},      {0x80, u'\u20AC'}, {0xA2, u'\u0386'}, {0xC1, u'\u0391'}, {0xD3, u'\u03A3'},
      {0xE1, u'\u03B1'}, {0xF2, u'\u03C2'}, {0xFE, u'\u03CE'}, {0xB4, u'\u0384'}, {0xA3, u'\u00A3'},
  };
  for (const auto& c : cases) {
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(ui::FromCp1253(byte), QString(QChar(c.unicode))) << int(c.byte);
    EXPECT_EQ(ui::ToCp1253(QString(QChar(c.unicode))), byte) << int(c.byte);
  }
  EXPECT_EQ(ui::ToCp1253(QString::fromUtf8("ΚΑΛΗΜΕΡΑ")), "\xCA\xC1\xCB\xC7\xCC\xC5\xD1\xC1");
}

// Typed text is composed (NFC) before it is taken: no character of the page
// may change on the way, or typing it would send another byte.
TEST(CodePage1253, EveryCharacterOfThePageIsComposedAlready) {
  int defined = 0;
  for (int b = 0; b < 256; ++b) {
    const QString text = ui::FromCp1253(std::string(1, static_cast<char>(b)));
    if (ui::FirstCharOutsideCp1253(text) != 0) continue;
    ++defined;
    EXPECT_EQ(text.normalized(QString::NormalizationForm_C), text) << b;
  }
  EXPECT_EQ(defined, 256 - 17);  // the page leaves 17 positions undefined
}

TEST(CodePage1253, CharactersOutsideThePageBecomeQuestionMarks) {
  bool lossless = true;
  EXPECT_EQ(ui::ToCp1253(QString::fromUtf8("a\u0416b\u00E9"), &lossless), "a?b?");
  EXPECT_FALSE(lossless);
}

}  // namespace
