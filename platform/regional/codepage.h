// Conversions between COM strings (UTF-16) and 8-bit text in the process's ANSI code page, the
// code page of the current regional settings (regional::Current().code_page).
// A character that the target lacks, and input that is not valid in its own encoding (a lone
// surrogate, a byte sequence the code page does not define), each become "?"; no input fails.
// Any thread may call these: each call opens its own conversion descriptor.
#pragma once

#include <string>

#include "platform/com/widestring.h"

namespace regional {

// The text in the current ANSI code page.
std::string ToAnsi(const com::WideString& text);
// 8-bit text in the current ANSI code page, as a COM string.
com::WideString FromAnsi(const std::string& text);
// 8-bit text in the current ANSI code page, as UTF-8 (what the message boxes show).
std::string AnsiToUtf8(const std::string& text);

// True when `code_page` is a plain iconv name (no "//" options) that iconv converts to and from
// UTF-16.
bool IsKnownCodePage(const std::string& code_page);

}  // namespace regional
