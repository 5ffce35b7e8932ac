/*
 * Implements a value whose type tag picks the field that holds it, with checked reads and
 * conversions. Factories set tag and field together, and the accessors throw unless the tag
 * matches exactly. ChangeType follows references and copies the value when the types already
 * agree. Otherwise a text result comes from ToText, and other targets go through FromText and
 * ToNumber to FromNumber, so that one exact Number form serves every pair of types. The helpers
 * write *out as their last step, because it may be the source itself and has to survive a failure.
 */
#include "platform/com/variant.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "platform/com/ascii.h"
#include "platform/com/exception.h"

namespace com {

namespace {

constexpr std::int64_t kCyScale = 10000;
// The dates the object model can hold: 0100-01-01 to 9999-12-31 (day numbers from 1899-12-30).
constexpr double kMinDate = -657434.0;
// Exclusive, so that a time on the last day still passes: 2958465.75 is 9999-12-31 18:00.
constexpr double kMaxDateExclusive = 2958466.0;
constexpr int kSecondsPerDay = 86400;
constexpr char16_t kTrueText[] = u"True";
constexpr char16_t kFalseText[] = u"False";
// A chain of references longer than this is taken for a cycle.
constexpr int kMaxReferenceDepth = 16;

// A numeric source value in the form that loses nothing: an exact integer, an exact currency
// amount, or a floating-point value.
struct Number {
  // The kind tells which field counts. Integers are kept apart from reals because a double drops
  // low digits of an I8 beyond 2^53.
  enum Kind { kInteger, kCurrency, kReal } kind;
  std::int64_t integer = 0;  // kInteger: the value; kCurrency: units of 1/10000
  double real = 0;
};

bool IsIntegerType(VARTYPE t) { return t == VT_I2 || t == VT_I4 || t == VT_I8 || t == VT_UI1; }

bool IsNumericType(VARTYPE t) {
  return IsIntegerType(t) || t == VT_R4 || t == VT_R8 || t == VT_DATE || t == VT_CY || t == VT_BOOL;
}

// The types ChangeType can convert between. NULL, ERROR and arrays are outside, so they can only
// be copied as they are.
bool IsPlainType(VARTYPE t) { return t == VT_EMPTY || t == VT_BSTR || IsNumericType(t); }

// Keeps one char per UTF-16 unit. A unit beyond ASCII becomes 0x7f, which is no digit, sign or
// letter, so it cannot be mistaken for valid input.
std::string Narrow(const WideString& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '\x7f';
  return out;
}

WideString Widen(const std::string& text) { return WideString(text.begin(), text.end()); }

// Rounds a currency amount to whole units, halves to the even neighbour.
std::int64_t RoundCurrency(std::int64_t units) {
  // Division truncates toward zero and the remainder keeps the sign: -25001 gives -2 and -5001,
  // past the half, so the result is -3. For 25000 the half is exact and 2 is even, so it stays 2,
  // while 35000 goes from 3 to 4.
  std::int64_t quotient = units / kCyScale;
  std::int64_t remainder = units % kCyScale;
  std::int64_t magnitude = remainder < 0 ? -remainder : remainder;
  if (magnitude > kCyScale / 2 || (magnitude == kCyScale / 2 && quotient % 2 != 0)) {
    quotient += remainder < 0 ? -1 : 1;
  }
  return quotient;
}

// Day numbers count from 1899-12-30, which lies this many days after 0000-03-01 of the
// proleptic Gregorian calendar (the origin of the civil-date arithmetic below).
constexpr std::int64_t kEpochShift = 693899;

// The day number of a civil date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so January and February belong to the year
  // before: 2024-02-29 is day 365, counted from 0, of year 2023.
  y -= m <= 2;
  // Rounds the era down for negative years too, which keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months from March run 31, 30, 31, 30, 31 days, 153 for five; the formula gives the days before
  // the month. For February, month 11, that is 337.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - kEpochShift;
}

// The civil date of a day number.
void CivilFromDays(std::int64_t days, std::int64_t* y, unsigned* m, unsigned* d) {
  // Undoes DaysFromCivil by finding the 400-year era, then the year, then the day in it. Day 60
  // gives doe 109571, yoe 299 and doy 364, which is 1900-02-28.
  const std::int64_t z = days + kEpochShift;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0..11). *m has to be set before *y, since January and February
  // add the year back.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

std::string FormatDate(double date) {
  // The integer part is the day, the fraction's magnitude the time, also before 1899-12-30.
  double whole = std::trunc(date);
  std::int64_t day = static_cast<std::int64_t>(whole);
  // Rounds to whole seconds because a time fraction is rarely exact in binary; -1.25 gives day -1
  // and 21600 seconds, 06:00:00.
  std::int64_t seconds = std::llround(std::fabs(date - whole) * kSecondsPerDay);
  if (seconds == kSecondsPerDay) {
    seconds = 0;
    day += date < 0 ? -1 : 1;
  }
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(day, &y, &m, &d);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  if (seconds != 0) {
    std::snprintf(buffer + n, sizeof buffer - n, " %02lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
  }
  return buffer;
}

// "yyyy-mm-dd" with an optional " hh:nn" or " hh:nn:ss".
std::optional<double> ParseDate(const std::string& text) {
  int y, mo, d, h = 0, mi = 0, s = 0, used = 0;
  // %n records how much was read, so the rest can be examined. A NUL inside the text ends the scan
  // but stays in that rest, which then fails.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return std::nullopt;
  std::string rest = text.substr(used);
  if (!rest.empty()) {
    int used_time = 0;
    if (std::sscanf(rest.c_str(), " %2d:%2d%n", &h, &mi, &used_time) != 2) return std::nullopt;
    rest = rest.substr(used_time);
    if (!rest.empty()) {
      if (std::sscanf(rest.c_str(), ":%2d%n", &s, &used_time) != 1) return std::nullopt;
      if (rest.size() != static_cast<std::size_t>(used_time)) return std::nullopt;
    }
  }
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes the table. February has 29 days there; the leap-year
  // check refuses that day in years such as 2023.
  if (y < 100 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1]) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  // %2d accepts a sign, so negative parts have to be refused as well.
  if (h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  double day = static_cast<double>(DaysFromCivil(y, mo, d));
  double time = (h * 3600 + mi * 60 + s) / static_cast<double>(kSecondsPerDay);
  // Before day 0 the time moves the value away from zero, matching FormatDate: 1899-12-29 06:00 is
  // -1 - 0.25 = -1.25.
  return day < 0 ? day - time : day + time;
}

// A numeric text: an optional sign and decimal digits (kept exact), else a decimal fraction
// with an optional exponent. Blanks around it are allowed; nothing else is.
std::optional<Number> ParseNumber(const WideString& wide) {
  const std::string text(Trim(Narrow(wide)));
  // The filter keeps out forms strtod would accept, such as "inf" and "0x10", and an embedded NUL,
  // at which the C parsers would stop.
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
    return std::nullopt;
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Whole digits stay exact. A fraction or exponent stops strtoll early, and a value past int64
  // sets errno; both go on to strtod. So "9223372036854775808" becomes 2^63 as a real and
  // overflows later in ToInteger.
  long long integer = std::strtoll(begin, &end, 10);
  if (*end == '\0' && errno == 0) return Number{Number::kInteger, integer, 0};
  errno = 0;
  double real = std::strtod(begin, &end);
  if (*end != '\0' || end == begin) return std::nullopt;
  return Number{Number::kReal, 0, real};
}

// %G drops trailing zeros and uses an exponent for large values: with 15 digits 0.1 + 0.2 prints
// as 0.3, and 1e20 as 1E+20.
std::string FormatReal(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
  return buffer;
}

std::string FormatCurrency(std::int64_t units) {
  bool negative = units < 0;
  // Negates in unsigned arithmetic, because the smallest int64 has no positive counterpart.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(units) : units;
  std::string text = std::to_string(magnitude / kCyScale);
  std::uint64_t fraction = magnitude % kCyScale;
  if (fraction != 0) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%04llu", static_cast<unsigned long long>(fraction));
    std::string tail = buffer;
    // The fraction is not zero, so a digit remains after the point: -12500 gives ".2500", cut to
    // ".25", and the result is -1.25.
    tail.erase(tail.find_last_not_of('0') + 1);
    text += tail;
  }
  return negative ? "-" + text : text;
}

}  // namespace

Variant Variant::Null() { return Variant(VT_NULL); }

// Each factory sets the type and the one field that holds the value.
#define DORVA_FACTORY(Name, Type, Vt, field) \
  Variant Variant::Name(Type value) {        \
    Variant v(static_cast<VARTYPE>(Vt));     \
    v.field = std::move(value);              \
    return v;                                \
  }
// The integer-like types share integer_, and a bool is kept there as 0 or 1; ToNumber turns true
// into -1.
DORVA_FACTORY(I2, std::int16_t, VT_I2, integer_)
DORVA_FACTORY(I4, std::int32_t, VT_I4, integer_)
DORVA_FACTORY(I8, std::int64_t, VT_I8, integer_)
DORVA_FACTORY(Cy, std::int64_t, VT_CY, integer_)
DORVA_FACTORY(Bool, bool, VT_BOOL, integer_)
DORVA_FACTORY(Error, HRESULT, VT_ERROR, integer_)
DORVA_FACTORY(UI1, std::uint8_t, VT_UI1, integer_)
DORVA_FACTORY(R4, float, VT_R4, real_)
DORVA_FACTORY(R8, double, VT_R8, real_)
DORVA_FACTORY(Date, double, VT_DATE, real_)
DORVA_FACTORY(Bstr, WideString, VT_BSTR, text_)
DORVA_FACTORY(Array, std::vector<Variant>, kVariantArray, items_)
DORVA_FACTORY(Bytes, std::vector<std::uint8_t>, kByteArray, bytes_)
DORVA_FACTORY(ByRef, Variant*, kVariantByRef, ref_)
#undef DORVA_FACTORY

Variant Variant::SharedBytes(BytePieces pieces) {
  Variant v(static_cast<VARTYPE>(kByteArray));
  // Copies of the variant share this one object, which also keeps the owner alive.
  v.pieces_ = std::make_shared<const BytePieces>(std::move(pieces));
  return v;
}

namespace {
void RequireType(VARTYPE actual, std::uint16_t wanted) {
  if (actual != wanted) throw EOleSysError(DISP_E_TYPEMISMATCH);
}
}  // namespace

std::int16_t Variant::AsI2() const {
  RequireType(type_, VT_I2);
  return static_cast<std::int16_t>(integer_);
}
std::int32_t Variant::AsI4() const {
  RequireType(type_, VT_I4);
  return static_cast<std::int32_t>(integer_);
}
std::int64_t Variant::AsI8() const {
  RequireType(type_, VT_I8);
  return integer_;
}
float Variant::AsR4() const {
  RequireType(type_, VT_R4);
  return static_cast<float>(real_);
}
double Variant::AsR8() const {
  RequireType(type_, VT_R8);
  return real_;
}
std::int64_t Variant::AsCy() const {
  RequireType(type_, VT_CY);
  return integer_;
}
double Variant::AsDate() const {
  RequireType(type_, VT_DATE);
  return real_;
}
const WideString& Variant::AsBstr() const {
  RequireType(type_, VT_BSTR);
  return text_;
}
bool Variant::AsBool() const {
  RequireType(type_, VT_BOOL);
  return integer_ != 0;
}
HRESULT Variant::AsError() const {
  RequireType(type_, VT_ERROR);
  return static_cast<HRESULT>(integer_);
}
std::uint8_t Variant::AsUI1() const {
  RequireType(type_, VT_UI1);
  return static_cast<std::uint8_t>(integer_);
}
const std::vector<Variant>& Variant::AsArray() const {
  RequireType(type_, kVariantArray);
  return items_;
}
const std::vector<std::uint8_t>& Variant::AsBytes() const {
  RequireType(type_, kByteArray);
  // Although const, the first call on shared pieces fills bytes_ and drops pieces_, so even
  // reading needs one thread at a time.
  if (pieces_) {
    std::size_t size = 0;
    for (std::span<const std::uint8_t> piece : pieces_->pieces) size += piece.size();
    bytes_.reserve(size);
    for (std::span<const std::uint8_t> piece : pieces_->pieces)
      bytes_.insert(bytes_.end(), piece.begin(), piece.end());
    // Comes last, because the spans point into memory the owner keeps alive.
    pieces_.reset();
  }
  return bytes_;
}
// Use the pointer before the next AsBytes or == on this variant, since joining releases its hold
// on the pieces.
const BytePieces* Variant::AsPieces() const {
  RequireType(type_, kByteArray);
  return pieces_.get();
}
Variant* Variant::AsByRef() const {
  RequireType(type_, kVariantByRef);
  return ref_;
}

namespace {

// The source as a number; nullopt for a text that is not one. Boolean true is -1.
std::optional<Number> ToNumber(VARTYPE type, std::int64_t integer, double real,
                               const WideString& text) {
  switch (type) {
    case VT_EMPTY:
      return Number{Number::kInteger, 0, 0};
    case VT_BOOL:
      return Number{Number::kInteger, integer != 0 ? -1 : 0, 0};
    case VT_CY:
      return Number{Number::kCurrency, integer, 0};
    case VT_R4:
    case VT_R8:
    case VT_DATE:
      return Number{Number::kReal, 0, real};
    case VT_BSTR:
      return ParseNumber(text);
    default:
      return Number{Number::kInteger, integer, 0};
  }
}

// The number rounded to an integer in [low, high]; DISP_E_OVERFLOW outside.
HRESULT ToInteger(const Number& n, std::int64_t low, std::int64_t high, std::int64_t* out) {
  std::int64_t value = 0;
  switch (n.kind) {
    case Number::kInteger:
      value = n.integer;
      break;
    case Number::kCurrency:
      value = RoundCurrency(n.integer);
      break;
    case Number::kReal: {
      // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
      // gives 2 and 3.5 gives 4.
      double rounded = std::nearbyint(n.real);
      // 2^63 is exactly representable; every double below it fits an int64.
      if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        // The negated test catches NaN too. It has to come before the cast, which is undefined for
        // a double outside int64.
        return DISP_E_OVERFLOW;
      }
      value = static_cast<std::int64_t>(rounded);
      break;
    }
  }
  if (value < low || value > high) return DISP_E_OVERFLOW;
  *out = value;
  return S_OK;
}

double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::kInteger:
      return static_cast<double>(n.integer);
    case Number::kCurrency:
      return static_cast<double>(n.integer) / kCyScale;
    case Number::kReal:
      break;
  }
  return n.real;
}

HRESULT ToCurrency(const Number& n, std::int64_t* out) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  switch (n.kind) {
    case Number::kCurrency:
      *out = n.integer;
      return S_OK;
    case Number::kInteger:
      // Tested before multiplying, since signed overflow is undefined.
      if (n.integer > kMax / kCyScale || n.integer < kMin / kCyScale) return DISP_E_OVERFLOW;
      *out = n.integer * kCyScale;
      return S_OK;
    case Number::kReal:
      break;
  }
  // Scales first and rounds after: 1.23456 becomes 12345.6 and then 12346 units, while 1e16
  // becomes 1e20 and overflows.
  Number scaled{Number::kReal, 0, n.real * kCyScale};
  return ToInteger(scaled, kMin, kMax, out);
}

// Nothing is rounded first, so 0.1 and a single currency unit both count as non-zero.
bool IsZero(const Number& n) { return n.kind == Number::kReal ? n.real == 0 : n.integer == 0; }

// The text form of a plain value of `type` (not a text itself).
HRESULT ToText(VARTYPE type, std::int64_t integer, double real, Variant* out) {
  std::string text;
  switch (type) {
    case VT_EMPTY:
      break;
    case VT_BOOL:
      *out = Variant::Bstr(integer != 0 ? kTrueText : kFalseText);
      return S_OK;
    case VT_R4:
      text = FormatReal(real, 7);
      break;
    case VT_R8:
      text = FormatReal(real, 15);
      break;
    case VT_DATE:
      // Refuses NaN as well, and bounds the day before FormatDate casts it to an integer.
      if (!(real >= kMinDate && real < kMaxDateExclusive)) {
        return DISP_E_OVERFLOW;
      }
      text = FormatDate(real);
      break;
    case VT_CY:
      text = FormatCurrency(integer);
      break;
    default:
      text = std::to_string(integer);
      break;
  }
  *out = Variant::Bstr(Widen(text));
  return S_OK;
}

// A text as a boolean ("true" or "false" whole, in any case) or as a date; nullopt where the
// text goes on to be read as a number (for a boolean, any other text; for other targets, always).
std::optional<HRESULT> FromText(VARTYPE target, const WideString& wide, Variant* out) {
  // Other texts fall through to ParseNumber, so "0" becomes False and "yes" ends as a type
  // mismatch.
  if (target == VT_BOOL) {
    const std::string text(Trim(Narrow(wide)));
    // Compared whole: a NUL character inside the text does not end it.
    if (AsciiEqualNoCase(text, "true")) {
      *out = Variant::Bool(true);
      return S_OK;
    }
    if (AsciiEqualNoCase(text, "false")) {
      *out = Variant::Bool(false);
      return S_OK;
    }
  }
  if (target == VT_DATE) {
    if (std::optional<double> date = ParseDate(std::string(Trim(Narrow(wide))))) {
      *out = Variant::Date(*date);
      return S_OK;
    }
    // Dates do not fall back to numbers: the text "45000" is a mismatch.
    return DISP_E_TYPEMISMATCH;
  }
  return std::nullopt;
}

// A number as a value of `target`, or why it cannot be one.
HRESULT FromNumber(VARTYPE target, const Number& number, Variant* out) {
  std::int64_t integer = 0;
  HRESULT hr = S_OK;
  switch (target) {
    case VT_I2:
      hr = ToInteger(number, INT16_MIN, INT16_MAX, &integer);
      if (Succeeded(hr)) *out = Variant::I2(static_cast<std::int16_t>(integer));
      return hr;
    case VT_I4:
      hr = ToInteger(number, INT32_MIN, INT32_MAX, &integer);
      if (Succeeded(hr)) *out = Variant::I4(static_cast<std::int32_t>(integer));
      return hr;
    case VT_I8:
      hr = ToInteger(number, INT64_MIN, INT64_MAX, &integer);
      if (Succeeded(hr)) *out = Variant::I8(integer);
      return hr;
    case VT_UI1:
      hr = ToInteger(number, 0, UINT8_MAX, &integer);
      if (Succeeded(hr)) *out = Variant::UI1(static_cast<std::uint8_t>(integer));
      return hr;
    case VT_CY:
      hr = ToCurrency(number, &integer);
      if (Succeeded(hr)) *out = Variant::Cy(integer);
      return hr;
    case VT_BOOL:
      *out = Variant::Bool(!IsZero(number));
      return S_OK;
    case VT_R4: {
      double real = ToReal(number);
      // Infinities and NaN pass through; a finite value such as 1e39 is refused because a float
      // cannot hold it.
      if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
      *out = Variant::R4(static_cast<float>(real));
      return S_OK;
    }
    case VT_R8:
      *out = Variant::R8(ToReal(number));
      return S_OK;
    case VT_DATE: {
      double real = ToReal(number);
      if (!(real >= kMinDate && real < kMaxDateExclusive)) return DISP_E_OVERFLOW;
      *out = Variant::Date(real);
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

HRESULT Variant::ChangeType(VARTYPE target, Variant* out) const {
  if (!out) return E_POINTER;
  const Variant* source = this;
  // At most 16 references are followed; a 17th, or a null one, is a mismatch. The result is the
  // value at the end, also for VT_VARIANT, and not a reference.
  for (int depth = 0; source->type_ == kVariantByRef; ++depth) {
    if (!source->ref_ || depth == kMaxReferenceDepth) return DISP_E_TYPEMISMATCH;
    source = source->ref_;
  }
  const VARTYPE type = source->type_;
  // Comes before the plain-type test so that NULL, ERROR and arrays can be copied to their own
  // type.
  if (target == VT_VARIANT || target == type) {
    *out = *source;
    return S_OK;
  }
  if (!IsPlainType(type) || !IsPlainType(target)) return DISP_E_TYPEMISMATCH;
  if (target == VT_EMPTY) {
    *out = Variant();
    return S_OK;
  }

  if (target == VT_BSTR) return ToText(type, source->integer_, source->real_, out);
  if (type == VT_BSTR) {
    if (std::optional<HRESULT> hr = FromText(target, source->text_, out)) return *hr;
  }
  std::optional<Number> number = ToNumber(type, source->integer_, source->real_, source->text_);
  if (!number) return DISP_E_TYPEMISMATCH;
  return FromNumber(target, *number, out);
}

bool operator==(const Variant& a, const Variant& b) {
  // Nothing is converted: I4 5 differs from I2 5. Reals compare with ==, so a NaN is unequal even
  // to itself.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
      return a.real_ == b.real_;
    case VT_BSTR:
      return a.text_ == b.text_;
    default:
      break;
  }
  if (a.type_ == kVariantArray) return a.items_ == b.items_;
  if (a.type_ == kByteArray) return a.AsBytes() == b.AsBytes();
  // Compares addresses, not targets, so a cycle of references cannot recurse without end.
  if (a.type_ == kVariantByRef) return a.ref_ == b.ref_;
  return a.integer_ == b.integer_;
}

}  // namespace com
