// Code-page conversions: Korean text in CP949 and UTF-8, characters a code page lacks, and broken
// input in either direction, which must give "?" and never fail.
#include "platform/regional/codepage.h"

#include <gtest/gtest.h>

#include "platform/regional/regional.h"

namespace regional {
namespace {

void UseCodePage(const std::string& code_page) {
  Load(settings::Settings::Parse("[regional]\nCodePage=" + code_page + "\n", "codepage.ini"));
}

// One text in a code page and as a COM string.
struct Case {
  const char* code_page;
  std::u16string wide;
  std::string ansi;
};

class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { Load(settings::Settings()); }
};

TEST_F(CodePageTest, ConvertsBothWays) {
  const Case cases[] = {
      {"CP949", u"한글", "\xC7\xD1\xB1\xDB"},
      {"CP949", u"2004-05-31 서버", "2004-05-31 \xBC\xAD\xB9\xF6"},
      {"UTF-8", u"한글", "\xED\x95\x9C\xEA\xB8\x80"},
      {"UTF-8", u"Main_서버", "Main_\xEC\x84\x9C\xEB\xB2\x84"},
      {"UTF-8", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"CP949", u"", ""},
      {"ISO-8859-1", u"caf\u00E9", "caf\xE9"},
  };
  for (const Case& c : cases) {
    UseCodePage(c.code_page);
    EXPECT_EQ(ToAnsi(c.wide), c.ansi) << c.code_page << " " << c.ansi;
    EXPECT_TRUE(FromAnsi(c.ansi) == c.wide) << c.code_page << " " << c.ansi;
  }
}

TEST_F(CodePageTest, WhatCannotBeConvertedBecomesAQuestionMark) {
  // Characters the code page lacks, and lone surrogates, to 8-bit text.
  const Case to_ansi[] = {
      {"CP949", u"a\U0001F600b", "a?b"},  // a surrogate pair is one character
      {"CP949", u"\u0E01\uAC00", "?\xB0\xA1"},
      {"ISO-8859-1", u"한a", "?a"},
      {"UTF-8", std::u16string(u"x") + char16_t(0xD800) + u"y", "x?y"},
      {"UTF-8", std::u16string(u"x") + char16_t(0xDC00), "x?"},
      {"CP949", std::u16string(1, char16_t(0xD83D)), "?"},
  };
  for (const Case& c : to_ansi) {
    UseCodePage(c.code_page);
    EXPECT_EQ(ToAnsi(c.wide), c.ansi) << c.code_page << " " << c.ansi;
  }
  // Byte sequences that are not text of the code page, to COM strings.
  const Case from_ansi[] = {
      {"UTF-8", u"?a",
       "\xFF"
       "a"},
      {"UTF-8", u"ab?", "ab\xED\x95"},  // cut off at the end
      {"UTF-8", u"??", "\xC0\x80"},     // an overlong form
      {"CP949", u"한?", "\xC7\xD1\xB1"},
      {"CP949", u"? a", "\xC7 a"},
  };
  for (const Case& c : from_ansi) {
    UseCodePage(c.code_page);
    EXPECT_TRUE(FromAnsi(c.ansi) == c.wide) << c.code_page << " " << c.ansi;
  }
}

// The message boxes show UTF-8: the same characters as FromAnsi gives, "?" for broken bytes.
TEST_F(CodePageTest, AnsiTextAsUtf8) {
  struct Utf8Case {
    const char* code_page;
    std::string ansi;
    std::string utf8;
  };
  const Utf8Case cases[] = {
      {"CP949", "\xC7\xD1\xB1\xDB.", "한글."},
      {"CP949", "\xC7 a", "? a"},
      {"UTF-8",
       "\xFF"
       "a",
       "?a"},
      {"UTF-8", "서버", "서버"},
  };
  for (const Utf8Case& c : cases) {
    UseCodePage(c.code_page);
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.code_page << " " << c.ansi;
  }
}

TEST_F(CodePageTest, LongTextsRoundTrip) {
  // Longer than one conversion buffer, with a refused character past the first buffer.
  std::u16string wide;
  for (int i = 0; i < 5000; ++i) wide += u"가나다";
  UseCodePage("CP949");
  std::string ansi = ToAnsi(wide + u"\U0001F600");
  ASSERT_EQ(ansi.size(), wide.size() * 2 + 1);
  EXPECT_EQ(ansi.back(), '?');
  ansi.pop_back();
  EXPECT_TRUE(FromAnsi(ansi) == wide);
}

TEST(IsKnownCodePageTest, KnowsWhatIconvConverts) {
  for (const char* known : {"UTF-8", "CP949", "cp949", "UHC", "EUC-KR", "ISO-8859-1"}) {
    EXPECT_TRUE(IsKnownCodePage(known)) << known;
  }
  for (const char* unknown : {"", "NO-SUCH-PAGE", "CP949//IGNORE", "UTF-8//TRANSLIT"}) {
    EXPECT_FALSE(IsKnownCodePage(unknown)) << unknown;
  }
}

}  // namespace
}  // namespace regional
