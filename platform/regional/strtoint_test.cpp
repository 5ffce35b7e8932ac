// The integer-text rule: signs, decimal and hexadecimal forms, what may not follow, and the
// 32-bit range.
#include "platform/regional/strtoint.h"

#include <gtest/gtest.h>

#include "platform/com/exception.h"

namespace regional {
namespace {

// Two tables drive StrToInt: texts with their values, and texts that must raise EConvertError.
// Both loops catch the exception per row, so one wrong row does not hide the rest.
TEST(StrToIntTest, IntegerTexts) {
  struct Case {
    const char* text;
    long long value;
  };
  // The prefix follows the sign, as in "-$10". The last row shows that the value is limited, not
  // the number of digits.
  const Case cases[] = {
      {"0", 0},
      {"2004", 2004},
      {"   2004", 2004},
      {"0002004", 2004},
      {"+7", 7},
      {"-7", -7},
      {"  -0", 0},
      {"$7D4", 2004},
      {"$7d4", 2004},
      {"x10", 16},
      {"X10", 16},
      {"0x1f", 31},
      {"0XfF", 255},
      {"-$10", -16},
      {"+0x10", 16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL},
      {"$7FFFFFFF", 2147483647},
      {"-$80000000", -2147483648LL},
      {"00000000000000000000001", 1},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(StrToInt(c.text), c.value) << "'" << c.text << "'";
    } catch (const com::EConvertError& e) {
      ADD_FAILURE() << "'" << c.text << "': " << e.Message();
    }
  }
}

TEST(StrToIntTest, TextsThatAreNotIntegers) {
  // Only one sign and one prefix are taken, so "+-1" and "0x$1" fail. "$80000000" is 2147483648,
  // one above the range; it does not wrap to a negative number, while "-$80000000" above is
  // accepted.
  const char* cases[] = {
      "",
      " ",
      "2004 ",
      "20 04",
      "2004-05",
      "+",
      "-",
      "+-1",
      "- 1",
      "$",
      "x",
      "0x",
      "$-1",
      "0x$1",
      "12a",
      "1e3",
      "1.0",
      "0x1g",
      "$ 1",
      "\t1",
      "1\n",
      "2147483648",
      "-2147483649",
      "$80000000",
      "99999999999999999999999999",
      "0xFFFFFFFFFFFFFFFFFFFF",
  };
  for (const char* text : cases) {
    try {
      long long value = StrToInt(text);
      ADD_FAILURE() << "'" << text << "' gave " << value;
    } catch (const com::EConvertError& e) {
      // The quoted text keeps its blanks and line ends, as in "2004 " or "1\n".
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace regional
