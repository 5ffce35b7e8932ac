// The statement-text lexer and the search for a statement's first table after its own FROM.
#include "platform/db/sql_lexer.h"

#include "platform/db/sql_params.h"

namespace db {
namespace {

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The end of the quoted literal or name that starts at `pos`: after its closing quote, a doubled
// quote continuing it.
std::size_t QuotedEnd(std::string_view sql, std::size_t pos) {
  const char quote = sql[pos];
  for (std::size_t i = pos + 1; i < sql.size(); ++i) {
    if (sql[i] != quote) continue;
    if (i + 1 < sql.size() && sql[i + 1] == quote) {
      ++i;
    } else {
      return i + 1;
    }
  }
  return sql.size();
}

// The end of the text after the first `closing` at or after `from`, or the text's end.
std::size_t EndAfter(std::string_view sql, std::size_t from, std::string_view closing) {
  const std::size_t found = sql.find(closing, from);
  return found == std::string_view::npos ? sql.size() : found + closing.size();
}

}  // namespace

SqlToken SqlTokenAt(std::string_view sql, std::size_t pos) {
  const char c = sql[pos];
  const char next = pos + 1 < sql.size() ? sql[pos + 1] : '\0';
  SqlTokenKind kind = SqlTokenKind::kSymbol;
  std::size_t end = pos + 1;
  if (c == '\'' || c == '"') {
    kind = c == '\'' ? SqlTokenKind::kLiteral : SqlTokenKind::kQuotedName;
    end = QuotedEnd(sql, pos);
  } else if (c == '-' && next == '-') {
    kind = SqlTokenKind::kComment;
    end = EndAfter(sql, pos + 2, "\n");
  } else if (c == '/' && next == '*') {
    kind = SqlTokenKind::kComment;
    end = EndAfter(sql, pos + 2, "*/");
  } else if (IsWordByte(static_cast<unsigned char>(c))) {
    kind = SqlTokenKind::kWord;
    while (end < sql.size() && IsWordByte(static_cast<unsigned char>(sql[end]))) ++end;
  } else if (IsBlank(c)) {
    kind = SqlTokenKind::kBlank;
    while (end < sql.size() && IsBlank(sql[end])) ++end;
  }
  return {kind, sql.substr(pos, end - pos)};
}

std::string_view FirstTableAfterFrom(std::string_view sql) {
  int depth = 0;  // parentheses open around the token
  bool after_from = false;
  for (std::size_t pos = 0; pos < sql.size();) {
    const SqlToken token = SqlTokenAt(sql, pos);
    pos += token.text.size();
    if (token.kind == SqlTokenKind::kBlank || token.kind == SqlTokenKind::kComment) continue;
    if (after_from) {
      const bool names =
          token.kind == SqlTokenKind::kWord || token.kind == SqlTokenKind::kQuotedName;
      return names ? token.text : std::string_view();
    }
    if (token.text == "(") {
      ++depth;
    } else if (token.text == ")") {
      if (depth > 0) --depth;
    } else if (depth == 0 && token.kind == SqlTokenKind::kWord && SameName(token.text, "FROM")) {
      after_from = true;
    }
  }
  return {};
}

}  // namespace db
