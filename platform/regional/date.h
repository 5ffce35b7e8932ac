// Date texts and day numbers. A day number counts days from 30 December 1899 (day 0) in the
// proleptic Gregorian calendar; dates before it are negative.
// StrToDate reads the regional settings once per call (order and separator from one reading), so
// any thread may call it while the main thread reloads them. SetCurrentYearForTesting changes
// process-wide state and is for tests only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace regional {

// The message of a text that is not a date; %s is the whole text.
inline constexpr const char* kNotAValidDate = "'%s' is not a valid date";

// The day number of a date text, parsed under the current date order and separator: three numbers
// (year, month and day in the settings' order) or two (month and day in the settings' order, in
// the current year), with blanks around numbers and separators and one separator after the last
// number allowed. A year of one or two digits is placed in the hundred years that begin 50 years
// before the current year. A text that is not such a date raises com::EConvertError.
double StrToDate(const std::string& text);

// The days from `earlier` to `later` with both ends counted (fractions dropped toward zero), 0
// when `earlier` lies after `later`, and at most the largest 32-bit value. A day number that is
// not finite or lies outside the 32-bit range raises com::EInvalidOp.
int32_t InclusiveDayCount(double earlier, double later);

// Fixes the current year that StrToDate uses (the local clock's year when unset).
void SetCurrentYearForTesting(std::optional<int> year);

}  // namespace regional
