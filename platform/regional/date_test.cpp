// The date parse under each date order and separator, the century window, and the inclusive day
// count. Day numbers in the tables are counted from 30 December 1899.
#include "platform/regional/date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/com/exception.h"
#include "platform/regional/regional.h"

namespace regional {
namespace {

// The tests push tables of texts through StrToDate and compare day numbers or error messages. The
// order, the separator and the current year are process-wide state, so DateTest resets them around
// every test, and a test that needs other values changes them in its own body. ExpectParses and
// ExpectRefuses run the tables and report each failing row by its text. InclusiveDayCount works on
// numbers alone, so its tests need no fixture.
constexpr double k2004_05_31 = 38138;
constexpr double k2004_05_03 = 38110;
// The result for "05-31" while the fixed year is 2024: day 45351 (29 February) plus 92 days.
constexpr double k2024_05_31 = 45443;

class DateTest : public ::testing::Test {
 protected:
  // Empty settings give the order year-month-day with '-'. The fixed year 2024 puts the window for
  // short years at 1974 to 2073, which the expected values rely on.
  void SetUp() override {
    Load(settings::Settings());
    SetCurrentYearForTesting(2024);
  }
  // Without this, a later test in the same process would inherit the fixed year and the separator.
  void TearDown() override {
    SetCurrentYearForTesting(std::nullopt);
    Load(settings::Settings());
  }
  // Load starts from the defaults, so a key left out of `regional` does not keep its value from an
  // earlier call.
  static void UseSettings(const std::string& regional) {
    Load(settings::Settings::Parse("[regional]\n" + regional, "date.ini"));
  }
};

struct Parsed {
  const char* text;
  double day;
};

// Catching inside the loop lets the rows after a refused text still run; an exception of another
// type ends the test.
void ExpectParses(const std::vector<Parsed>& cases) {
  for (const Parsed& c : cases) {
    try {
      EXPECT_EQ(StrToDate(c.text), c.day) << "'" << c.text << "'";
    } catch (const com::EConvertError& e) {
      ADD_FAILURE() << "'" << c.text << "': " << e.Message();
    }
  }
}

// The message must quote the text exactly as passed in, with its blanks, tabs and line ends, so a
// parser that trims has to keep the original for the error.
void ExpectRefuses(const std::vector<const char*>& texts) {
  for (const char* text : texts) {
    try {
      double day = StrToDate(text);
      ADD_FAILURE() << "'" << text << "' gave " << day;
    } catch (const com::EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid date");
    }
  }
}

// The rows around day 0 pin the sign: 1899-12-29 is -1. "004-5-3" is the literal year 4:
// 0001-01-01 is -693593, three years of 365 days lead to -692498, and 3 May of a leap year is 123
// days later, -692375.
TEST_F(DateTest, YearMonthDayTexts) {
  ExpectParses({
      {"2004-05-31", k2004_05_31},
      {"2004-5-3", k2004_05_03},
      {"2004-05-03", k2004_05_03},
      {" 2004 - 5 - 3 ", k2004_05_03},
      {"2004 -05- 31", k2004_05_31},
      {"2004-05-31-", k2004_05_31},
      {"2004-05-31 - ", k2004_05_31},
      {"02004-05-31", k2004_05_31},  // leading zeros count as digits but not against the limit
      {"1899-12-30", 0},
      {"1899-12-29", -1},
      {"1900-01-01", 2},
      {"0001-01-01", -693593},
      {"004-5-3", -692375},  // three digits: the year 4, no window
      {"9999-12-31", 2958465},
      {"2000-02-29", 36585},
      {"2024-02-29", 45351},
  });
}

// Only the space counts as a blank, so a tab or a line end refuses the text. A closing separator
// passes after three numbers but not after two: "2004-05-31-" parses, "05-31-" does not.
TEST_F(DateTest, TextsThatAreNotDates) {
  ExpectRefuses({
      "",
      " ",
      "   ",
      "2004/05/31",
      "2004-05-31 10:00",
      "2004-05-31T10:00",
      "2004-02-30",
      "1900-02-29",
      "2003-02-29",
      "20041-05-31",
      "2004-13-01",
      "2004-00-10",
      "2004-05-00",
      "2004-04-31",
      "0000-01-01",
      "2004",
      "2004-",
      "2004-05-",
      "05-31-",
      " 5 - 31 - ",
      "2004-05-31--",
      "2004-05-31 -x",
      "-2004-05-31",
      "+2004-05-31",
      "2004 05 31",
      "\t2004-05-31",
      "2004-05-31\n",
      "2004-0x5-31",
      "2004-05-31-2004",
  });
}

TEST_F(DateTest, EmptyTextMessageShowsTwoApostrophes) {
  try {
    StrToDate("");
    FAIL();
  } catch (const com::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'' is not a valid date");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
}

// With 2024 the window begins at 2024 - 50 = 1974, so 74 stays in the 1900s while 73 moves on to
// 2073.
TEST_F(DateTest, ShortYearsAndTwoNumberDatesUseTheCurrentYear) {
  ExpectParses({
      {"04-05-31", k2004_05_31},
      {"4-5-3", k2004_05_03},
      {"74-01-01", 27030},  // 1974
      {"73-01-01", 63190},  // 2073
      {"0-01-01", 36526},   // 2000
      {"05-31", k2024_05_31},
      {" 5 - 31 ", k2024_05_31},
      {"02-29", 45351},
  });
  SetCurrentYearForTesting(2075);
  ExpectParses({
      {"25-01-01", 45658},  // the window begins at 2025
      {"24-01-01", 81816},  // 2124
  });
  // The same text parsed above under 2024; 2023 has no 29 February, so the missing year decides
  // whether the date exists.
  SetCurrentYearForTesting(2023);
  ExpectRefuses({"02-29"});
}

TEST_F(DateTest, WithoutAFixedYearTheClockDecides) {
  // Undoes the year that SetUp fixed, so that the clock is really read.
  SetCurrentYearForTesting(std::nullopt);
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const int year = static_cast<int>(std::chrono::year_month_day(today).year());
  // Near midnight of New Year's Eve the local and the universal year may differ by one.
  const double parsed = StrToDate("07-01");
  // A four-digit year bypasses the window, so this value does not depend on the current year. 1
  // July exists in every year, so the neighbouring years below parse too.
  const double expected = StrToDate(std::to_string(year) + "-07-01");
  EXPECT_TRUE(parsed == expected || parsed == StrToDate(std::to_string(year - 1) + "-07-01") ||
              parsed == StrToDate(std::to_string(year + 1) + "-07-01"));
}

// "3/5/04" is 3 May here. "05/31/2004" is refused because 31 would be the month; the parser does
// not try another order.
TEST_F(DateTest, DayMonthYearOrder) {
  UseSettings("ShortDateFormat=dd/MM/yyyy\nDateSeparator=/\n");
  ExpectParses({
      {"31/05/2004", k2004_05_31},
      {"3/5/04", k2004_05_03},
      {" 31 / 5 / 2004 / ", k2004_05_31},
      {"31/05", k2024_05_31},
  });
  ExpectRefuses({"2004/05/31", "2004-05-31", "31-05-2004", "05/31/2004"});
}

// "5.3.04" is again 3 May, now with the month first, and "31.05.2004" fails on month 31.
TEST_F(DateTest, MonthDayYearOrder) {
  UseSettings("ShortDateFormat=M.d.yyyy\nDateSeparator=.\n");
  ExpectParses({
      {"05.31.2004", k2004_05_31},
      {"5.3.04", k2004_05_03},
      {"5.31", k2024_05_31},
  });
  ExpectRefuses({"2004.05.31", "31.05.2004", "05-31-2004"});
}

// The format stays at its default, which shows that the order comes from the format and not from
// the separator.
TEST_F(DateTest, YearFirstUnderAnotherSeparator) {
  UseSettings("DateSeparator=/\n");
  ExpectParses({{"2004/05/31", k2004_05_31}, {"05/31", k2024_05_31}});
  ExpectRefuses({"2004-05-31"});
}

// The count is later - earlier + 1, for example 38138 - 37772 + 1 = 367. From the lowest to the
// highest 32-bit value it would be 4294967296, so the result stops at 2147483647.
TEST(InclusiveDayCountTest, CountsBothEnds) {
  struct Case {
    double earlier, later;
    int32_t count;
  };
  const Case cases[] = {
      {k2004_05_31, k2004_05_31, 1},
      {k2004_05_31 - 1, k2004_05_31, 2},  // 2004-05-30
      {37987, k2004_05_31, 152},          // 2004-01-01
      {37772, k2004_05_31, 367},          // 2003-05-31, over 29 February 2004
      {k2004_05_31 + 1, k2004_05_31, 0},
      {k2004_05_31 + 1000, k2004_05_31, 0},
      {-693593, 2958465, 3652059},
      {1.9, 2.1, 2},    // fractions dropped
      {-1.5, 0.5, 2},   // toward zero: -1 and 0
      {-0.5, -0.1, 1},  // both 0
      {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InclusiveDayCount(c.earlier, c.later), c.count) << c.earlier << " " << c.later;
  }
}

// Each value is tried in both positions. The pair 3e9 and 0 is in reverse order and would
// otherwise count as 0, so the range check has to come before the order check.
TEST(InclusiveDayCountTest, DayNumbersOutsideTheRangeFail) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 3e9, -3e9};
  for (double day : bad) {
    EXPECT_THROW(InclusiveDayCount(day, 0), com::EInvalidOp) << day;
    EXPECT_THROW(InclusiveDayCount(0, day), com::EInvalidOp) << day;
  }
}

}  // namespace
}  // namespace regional
