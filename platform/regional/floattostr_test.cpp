// The ledger text of an amount: plain and exponent notation, rounding at the fifteenth digit,
// signs, and the decimal separator of the regional settings.
#include "platform/regional/floattostr.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/regional/regional.h"

namespace regional {
namespace {

// Each test runs a table of values through FloatToStr and compares the whole text. The function
// takes its decimal separator from the process-wide settings, so the fixture loads the defaults
// before and after every test; otherwise the comma that one test loads would reach the others.
struct Case {
  double value;
  const char* text;
};

class FloatToStrTest : public ::testing::Test {
 protected:
  void SetUp() override { Load(settings::Settings()); }
  void TearDown() override { Load(settings::Settings()); }
};

// The rows sit on both sides of the notation limits. 0.0001 has -3 digits before the point and
// stays plain, while 0.00001 has -4 and gets an exponent; 1e14 has 15 and stays plain, 1e15 has
// 16. Negative zero compares equal to 0, so it returns before a sign is written.
TEST_F(FloatToStrTest, GeneralFormat) {
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {100.5, "100.5"},
      {-100.5, "-100.5"},
      {1500000, "1500000"},
      {12345.678, "12345.678"},
      {0.05, "0.05"},
      {0.0001, "0.0001"},
      {-0.0001, "-0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1E-5"},
      {0.000012345, "1.2345E-5"},
      {-0.00001, "-1E-5"},
      {1.5e-10, "1.5E-10"},
      {1e14, "100000000000000"},
      {999999999999999, "999999999999999"},
      {123456789012345, "123456789012345"},
      {-123456789012345, "-123456789012345"},
      {1e15, "1E15"},
      {-1e15, "-1E15"},
      {1.5e15, "1.5E15"},
      {1e100, "1E100"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

// Notation is chosen after rounding: 999999999999999.9 becomes 1.00000000000000e+15, which has 16
// digits before the point and so takes the exponent form.
TEST_F(FloatToStrTest, RoundsAtTheFifteenthDigit) {
  const Case cases[] = {
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1234567890123456, "1.23456789012346E15"},
      {123456789012345.67, "123456789012346"},
      {999999999999999.9, "1E15"},  // the rounding carries into a sixteenth digit
      {99999.99999999999, "100000"},
      {1.000000000000005, "1.00000000000001"},
      // Just below the half way mark in binary, so it rounds down.
      {0.1234567890123455, "0.123456789012345"},
      {9.9999999999999995e-5, "0.0001"},  // rounds up into plain notation
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

// The separator appears in both notations, but only when digits follow it, so "1E15" and "1234567"
// contain none.
TEST_F(FloatToStrTest, DecimalSeparatorFromTheSettings) {
  Load(settings::Settings::Parse("[regional]\nDecimalSeparator=,\n", "amount.ini"));
  const Case cases[] = {
      {100.5, "100,5"},   {-0.25, "-0,25"}, {0.0001, "0,0001"},
      {1.5e-5, "1,5E-5"}, {1e15, "1E15"},   {1234567, "1234567"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

// These texts are returned before the settings are read, so no separator can affect them.
TEST_F(FloatToStrTest, NotANumberAndInfinities) {
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
}

}  // namespace
}  // namespace regional
