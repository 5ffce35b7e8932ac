// The integer-text rule of the server (the year check of the receivable recomputation, for one).
// A pure function of its argument: any thread may call it.
#pragma once

#include <string>

namespace regional {

// The message of a text that is not an integer; %s is the whole text.
inline constexpr const char* kNotAValidInteger = "'%s' is not a valid integer value";

// The value of an integer text: any number of leading space characters, an optional "+" or "-",
// then one or more decimal digits, or "$", "x", "X", "0x" or "0X" and one or more hexadecimal
// digits of either case, and nothing after. A text that is not one, or whose value lies outside
// the signed 32-bit range, raises com::EConvertError.
long long StrToInt(const std::string& text);

}  // namespace regional
