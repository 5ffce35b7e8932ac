// The lexer of statement texts: cuts a text into words, quoted literals, quoted names, comments,
// blanks and single symbols, so that every reader of a statement text (the ":name" parameter scan,
// the split of a script at ";", a provider's search for the table of its statement) agrees on
// what is inside a literal or a comment. Rules: a quoted literal ('...') or name ("...") runs to
// its closing quote, a doubled quote continuing it; a comment runs from "--" to the end of the
// line (the line break included) or from "/*" to "*/"; an unterminated literal, name or comment
// runs to the end of the text. A word is a run of letters, digits, "_" and "$" (bytes from 0x80 on
// count as letters, so a word may be written in the code page's own letters). Every other byte is
// a symbol of its own. The tokens cover the text without gaps, so their texts joined give it back.
// Pure functions: any thread may call them.
#pragma once

#include <cstddef>
#include <string_view>

namespace db {

enum class SqlTokenKind {
  kWord,        // a name or keyword: letters, digits, "_", "$"
  kLiteral,     // '...'
  kQuotedName,  // "..."
  kComment,     // -- ... or /* ... */
  kBlank,       // a run of blanks, tabs and line breaks
  kSymbol,      // one byte of anything else: "(", ")", ":", ";", ",", ...
};

struct SqlToken {
  SqlTokenKind kind;
  std::string_view text;  // a piece of the scanned text, never empty
};

// The token that starts at `pos`; `pos` must be inside the text.
SqlToken SqlTokenAt(std::string_view sql, std::size_t pos);

// The first table named after the statement's own FROM: the word or quoted name that follows the
// first FROM outside parentheses, literals and comments (a FROM inside a function's arguments, as
// in "substring(x from 1 for 1)", or inside a subquery, is not it). Empty when there is none, or
// when that FROM is followed by something else than a name (a parenthesised subquery, say).
std::string_view FirstTableAfterFrom(std::string_view sql);

}  // namespace db
