#include "platform/com/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace com {
namespace {

using namespace std::string_literals;

TEST(AsciiFolding, FoldsOnlyTheAsciiLetters) {
  // "ä" and "Ä" in UTF-8 and the CP949 bytes of "가" stay as they are; so do "@", "[", "`", "{",
  // the neighbours of the letter ranges.
  const std::string mixed = "Dsp2_@[`{ \xC3\xA4\xC3\x84 \xB0\xA1"s;
  EXPECT_EQ(AsciiUpper(mixed), "DSP2_@[`{ \xC3\xA4\xC3\x84 \xB0\xA1"s);
  EXPECT_EQ(AsciiLower(mixed), "dsp2_@[`{ \xC3\xA4\xC3\x84 \xB0\xA1"s);
  EXPECT_EQ(AsciiLower(u'Q'), u'q');
  EXPECT_EQ(AsciiLower(u'\u0130'), u'\u0130');  // no Turkish capital I with a dot folds to "i"
}

TEST(AsciiFolding, EqualNoCaseComparesWholeTexts) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Embedding", "EMBEDDING", true},
      {"", "", true},
      {"DSP2", "DSP2 ", false},
      {"a\0b"s, "A\0B"s, true},
      {"true\0x"s, "true", false},  // a NUL does not end the text
      {"a\0b"s, "a\0c"s, false},
      {"\xC3\xA4", "\xC3\x84", false},
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiEqualNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(AsciiHexDigit, ReadsBothCasesAndNothingElse) {
  EXPECT_EQ(AsciiHexDigit('0'), 0);
  EXPECT_EQ(AsciiHexDigit('9'), 9);
  EXPECT_EQ(AsciiHexDigit('a'), 10);
  EXPECT_EQ(AsciiHexDigit('F'), 15);
  for (char c : "gG/:@`\0\xA1 "s) EXPECT_EQ(AsciiHexDigit(c), -1) << int(c);
}

TEST(AsciiTrim, CutsTheGivenBlanksFromTheEnds) {
  struct Case {
    std::string text, blanks, trimmed, right_trimmed;
  };
  const Case cases[] = {
      {" \t 12 34\t ", " \t", "12 34", " \t 12 34"},
      {" \t ", " \t", "", ""},
      {"", " \t", "", ""},
      {"key\r", " \t\r", "key", "key"},
      {"key\r", " \t", "key\r", "key\r"},
      {"R_MAST  \0\0"s, " \0"s, "R_MAST", "R_MAST"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text, c.blanks), c.trimmed) << c.text;
    EXPECT_EQ(TrimRight(c.text, c.blanks), c.right_trimmed) << c.text;
  }
  EXPECT_EQ(Trim("\t1.5 "), "1.5");
}

}  // namespace
}  // namespace com
