// The date parse and the inclusive day count.
#include "platform/regional/date.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/com/exception.h"
#include "platform/regional/regional.h"

namespace regional {
namespace {

constexpr int kCenturyWindow = 50;
// A number stops being read once its value reaches this, so a five-digit year is left with a
// digit over and fails.
constexpr int kNumberLimit = 1000;
// The day number of 1 January 1970, the epoch of DaysFromCivil.
constexpr int64_t kUnixEpochDay = 25569;

// The year SetCurrentYearForTesting fixed, or kNoYear for the local clock's year.
constexpr int kNoYear = std::numeric_limits<int>::min();
std::atomic<int> year_for_testing{kNoYear};

int CurrentYear() {
  int fixed = year_for_testing.load();
  if (fixed != kNoYear) return fixed;
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

[[noreturn]] void NotAValidDate(const std::string& text) {
  std::string message = kNotAValidDate;
  message.replace(message.find("%s"), 2, text);
  throw com::EConvertError(message);
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 January 1970 to the given date of the proleptic Gregorian calendar: the date is
// counted in 400-year eras that begin on 1 March, so that the leap day ends its year.
int64_t DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct Number {
  int value = 0;
  size_t digits = 0;
};

// A cursor over a date text. Blanks are space characters only.
class DateText {
 public:
  DateText(const std::string& text, char separator) : text_(text), separator_(separator) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // Skips the separator when it comes next.
  bool TakeSeparator() {
    if (pos_ < text_.size() && text_[pos_] == separator_) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Blanks, then one or more digits; reading stops at a value of kNumberLimit or more.
  bool ReadNumber(Number* number) {
    SkipBlanks();
    *number = Number();
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' &&
           number->value < kNumberLimit) {
      number->value = number->value * 10 + (text_[pos_] - '0');
      ++number->digits;
      ++pos_;
    }
    return number->digits > 0;
  }
  bool AtEnd() const { return pos_ == text_.size(); }

 private:
  const std::string& text_;
  char separator_;
  size_t pos_ = 0;
};

// Places a year written with one or two digits in the hundred years that begin kCenturyWindow
// years before the current year.
int WindowedYear(const Number& year, int current_year) {
  if (year.digits > 2) return year.value;
  const int base = current_year - kCenturyWindow;
  int result = year.value + base / 100 * 100;
  if (result < base) result += 100;
  return result;
}

}  // namespace

double StrToDate(const std::string& text) {
  const Snapshot settings = Current();
  DateText cursor(text, settings.date_separator);
  Number first, second, third;
  // The first two numbers and the separator between them.
  if (!cursor.ReadNumber(&first)) NotAValidDate(text);
  cursor.SkipBlanks();
  if (!cursor.TakeSeparator()) NotAValidDate(text);
  if (!cursor.ReadNumber(&second)) NotAValidDate(text);
  // A third number when another separator follows.
  cursor.SkipBlanks();
  const bool three_numbers = cursor.TakeSeparator();
  if (three_numbers && !cursor.ReadNumber(&third)) NotAValidDate(text);
  // Blanks, one separator after the last number, blanks, and nothing else.
  cursor.SkipBlanks();
  cursor.TakeSeparator();
  cursor.SkipBlanks();
  if (!cursor.AtEnd()) NotAValidDate(text);

  const int current_year = CurrentYear();
  int year = current_year, month = 0, day = 0;
  switch (settings.order) {
    case DateOrder::kYearMonthDay:
      if (three_numbers) {
        year = WindowedYear(first, current_year);
        month = second.value;
        day = third.value;
      } else {
        month = first.value;
        day = second.value;
      }
      break;
    case DateOrder::kDayMonthYear:
      day = first.value;
      month = second.value;
      if (three_numbers) year = WindowedYear(third, current_year);
      break;
    case DateOrder::kMonthDayYear:
      month = first.value;
      day = second.value;
      if (three_numbers) year = WindowedYear(third, current_year);
      break;
  }
  // The date must exist.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    NotAValidDate(text);
  }
  return static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
}

int32_t InclusiveDayCount(double earlier, double later) {
  auto whole_day = [](double day_number) {
    const double truncated = std::trunc(day_number);
    if (!std::isfinite(truncated) || truncated < std::numeric_limits<int32_t>::min() ||
        truncated > std::numeric_limits<int32_t>::max()) {
      throw com::EInvalidOp(com::kInvalidFloatingPointOperation);
    }
    return static_cast<int64_t>(truncated);
  };
  const int64_t count = whole_day(later) - whole_day(earlier) + 1;
  if (count < 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

void SetCurrentYearForTesting(std::optional<int> year) {
  year_for_testing.store(year.value_or(kNoYear));
}

}  // namespace regional
