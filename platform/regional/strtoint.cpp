// The integer-text parse.
#include "platform/regional/strtoint.h"

#include <cstdint>
#include <limits>

#include "platform/com/ascii.h"
#include "platform/com/exception.h"

namespace regional {
namespace {

// Parses the text in one pass: blanks, sign, base prefix, then digits added up in 64 bits, with
// the 32-bit range checked at the end. Each refusal ends here with the caller's whole text in the
// message, so StrToInt moves a position and never cuts the text.
[[noreturn]] void NotAValidInteger(const std::string& text) {
  std::string message = kNotAValidInteger;
  message.replace(message.find("%s"), 2, text);
  throw com::EConvertError(message);
}

// Letters decode as hexadecimal first, so 'a' is 10 and becomes -1 in base 10.
int DigitValue(char c, int base) {
  const int value = com::AsciiHexDigit(c);
  return value < base ? value : -1;
}

}  // namespace

long long StrToInt(const std::string& text) {
  // Beyond this magnitude no further digit can bring the value back into range.
  constexpr int64_t kMagnitudeLimit = int64_t{1} << 32;
  size_t pos = text.find_first_not_of(' ');
  if (pos == std::string::npos) NotAValidInteger(text);
  const bool negative = text[pos] == '-';
  if (text[pos] == '+' || text[pos] == '-') ++pos;
  int base = 10;
  if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
    base = 16;
    pos += 1;
  } else if (pos + 1 < text.size() && text[pos] == '0' &&
             (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  // Refuses a sign or prefix with no digits after it, such as "+" or "0x".
  if (pos == text.size()) NotAValidInteger(text);
  int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos], base);
    if (digit < 0) NotAValidInteger(text);
    magnitude = magnitude * base + digit;
    // Checked after every digit, so the next step stays below 2^37 and cannot overflow; leading
    // zeros cost nothing.
    if (magnitude > kMagnitudeLimit) NotAValidInteger(text);
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    NotAValidInteger(text);
  }
  return value;
}

}  // namespace regional
