// The ":name" parameter scanner of statement texts: turns a text written with named parameters
// into the engine's positional "?" form and lists the names in the order of their places.
// Rules: a name is ":" followed by a word of the statement lexer (letters, digits, "_" or "$";
// bytes from 0x80 on count as letters, so a name may be written in the code page's own letters);
// "::" stands for one literal ":"; nothing inside a quoted literal ('...' or "...", a doubled
// quote continuing it) or a comment (-- to the end of the line, /* ... */) is a parameter; the
// same name written twice is bound in both places. Names are compared without regard to ASCII
// case.
// A pure function: any thread may call it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db {

struct ConvertedSql {
  std::string text;                   // the statement with every parameter replaced by "?"
  std::vector<std::string> places;    // the parameter name of each "?", in text order
  std::vector<std::string> names;     // each distinct name once, in order of first use
  std::vector<size_t> place_to_name;  // for each "?": its index in `names`
};

ConvertedSql ConvertParams(std::string_view sql);

// ASCII case-insensitive equality, the rule for parameter and column names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace db
