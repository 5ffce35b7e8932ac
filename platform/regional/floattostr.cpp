// The general number format. The digits come from a correctly rounded decimal conversion in
// scientific form (std::to_chars, which no locale touches); the layout works on those digits.
#include "platform/regional/floattostr.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/regional/regional.h"

namespace regional {
namespace {

constexpr int kSignificantDigits = 15;
// The range of X, the number of digits before the decimal point, that is written plainly.
constexpr int kPlainLowest = -3;
constexpr int kPlainHighest = 15;

}  // namespace

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  const char separator = Current().decimal_separator;

  // "d.dddddddddddddde+XX": the 15 significant digits and the decimal exponent.
  char buffer[64];
  auto converted = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific, kSignificantDigits - 1);
  const std::string scientific(buffer, converted.ptr);
  const size_t e = scientific.find('e');
  std::string digits = scientific.substr(0, 1) + scientific.substr(2, e - 2);
  const int x = std::atoi(scientific.c_str() + e + 1) + 1;
  digits.erase(digits.find_last_not_of('0') + 1);

  std::string text = value < 0 ? "-" : "";
  if (x >= kPlainLowest && x <= kPlainHighest) {
    if (x >= 1) {
      if (digits.size() < static_cast<size_t>(x)) digits.append(x - digits.size(), '0');
      text += digits.substr(0, x);
      if (digits.size() > static_cast<size_t>(x)) text += separator + digits.substr(x);
    } else {
      text += '0';
      text += separator;
      text.append(-x, '0');
      text += digits;
    }
  } else {
    text += digits[0];
    if (digits.size() > 1) text += separator + digits.substr(1);
    text += 'E';
    text += std::to_string(x - 1);
  }
  return text;
}

}  // namespace regional
