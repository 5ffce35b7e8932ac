// WideString: the object model's string (a BSTR), UTF-16 code units. Conversion to and from the
// 8-bit code page belongs to the regional settings; this header only names the type.
#pragma once

#include <string>

namespace com {

using WideString = std::u16string;

}  // namespace com
