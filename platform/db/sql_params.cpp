// The ":name" scanner. One pass over the tokens of the text: literals, quoted names and
// comments are copied as they stand, "::" becomes ":", and a word right after ":" becomes "?".
#include "platform/db/sql_params.h"

#include "platform/com/ascii.h"
#include "platform/db/sql_lexer.h"

namespace db {

bool SameName(std::string_view a, std::string_view b) { return com::AsciiEqualNoCase(a, b); }

ConvertedSql ConvertParams(std::string_view sql) {
  ConvertedSql out;
  out.text.reserve(sql.size());
  size_t pos = 0;
  while (pos < sql.size()) {
    const SqlToken token = SqlTokenAt(sql, pos);
    pos += token.text.size();
    if (token.kind != SqlTokenKind::kSymbol || token.text != ":") {
      out.text.append(token.text);
      continue;
    }
    out.text.push_back(':');
    if (pos == sql.size()) break;
    if (sql[pos] == ':') {  // "::" stands for one literal colon
      ++pos;
      continue;
    }
    const SqlToken name_token = SqlTokenAt(sql, pos);
    if (name_token.kind != SqlTokenKind::kWord) continue;  // a lone colon stays as written
    out.text.back() = '?';
    pos += name_token.text.size();
    std::string name(name_token.text);
    size_t index = 0;
    while (index < out.names.size() && !SameName(out.names[index], name)) ++index;
    if (index == out.names.size()) out.names.push_back(name);
    out.places.push_back(std::move(name));
    out.place_to_name.push_back(index);
  }
  return out;
}

}  // namespace db
