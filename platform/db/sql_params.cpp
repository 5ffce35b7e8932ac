// The ":name" scanner. One pass over the text: quoted literals and comments are copied as they
// stand, "::" becomes ":", and a name after ":" becomes "?".
#include "platform/db/sql_params.h"

namespace db {
namespace {

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Copies from `pos` up to and including the byte that ends the quoted literal or comment that
// starts at `pos`; an unterminated one runs to the end of the text.
size_t SkipQuotedOrComment(std::string_view sql, size_t pos) {
  const char c = sql[pos];
  if (c == '\'' || c == '"') {
    // A doubled quote inside the literal reads as the end and a new start: the same result.
    size_t end = sql.find(c, pos + 1);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (c == '-') {
    size_t end = sql.find('\n', pos + 2);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  size_t end = sql.find("*/", pos + 2);
  return end == std::string_view::npos ? sql.size() : end + 2;
}

bool StartsQuotedOrComment(std::string_view sql, size_t pos) {
  const char c = sql[pos];
  if (c == '\'' || c == '"') return true;
  if (pos + 1 >= sql.size()) return false;
  return (c == '-' && sql[pos + 1] == '-') || (c == '/' && sql[pos + 1] == '*');
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

ConvertedSql ConvertParams(std::string_view sql) {
  ConvertedSql out;
  out.text.reserve(sql.size());
  size_t pos = 0;
  while (pos < sql.size()) {
    const char c = sql[pos];
    if (StartsQuotedOrComment(sql, pos)) {
      size_t end = SkipQuotedOrComment(sql, pos);
      out.text.append(sql.substr(pos, end - pos));
      pos = end;
      continue;
    }
    if (c != ':') {
      out.text.push_back(c);
      ++pos;
      continue;
    }
    if (pos + 1 < sql.size() && sql[pos + 1] == ':') {
      out.text.push_back(':');
      pos += 2;
      continue;
    }
    size_t end = pos + 1;
    while (end < sql.size() && IsNameByte(static_cast<unsigned char>(sql[end]))) ++end;
    if (end == pos + 1) {  // a lone colon stays as written
      out.text.push_back(':');
      ++pos;
      continue;
    }
    std::string name(sql.substr(pos + 1, end - pos - 1));
    size_t index = 0;
    while (index < out.names.size() && !SameName(out.names[index], name)) ++index;
    if (index == out.names.size()) out.names.push_back(name);
    out.places.push_back(std::move(name));
    out.place_to_name.push_back(index);
    out.text.push_back('?');
    pos = end;
  }
  return out;
}

}  // namespace db
