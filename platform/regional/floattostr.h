// The ledger text of an amount: the general number format with 15 significant digits and the
// current decimal separator. Reads the regional settings once per call: any thread may call it.
#pragma once

#include <string>

namespace regional {

// The value rounded to 15 significant digits, trailing zeros dropped, "-" before a negative value
// and no sign before a positive one; "0" for zero (also for negative zero). Plain notation when the
// rounded value has from -3 to 15 digits before the decimal point, otherwise exponent notation
// ("1E15", "1.5E-5"). No thousands separator. Not-a-number gives "NAN", infinities "INF" and
// "-INF".
std::string FloatToStr(double value);

}  // namespace regional
