/*
 * Exercises the lexer directly and through the table search built on it. The first test walks a
 * text token by token, each token's length giving the next start, and compares kinds, texts and
 * the rejoined whole. The second feeds a table of statements to the search, so a change in token
 * rules can break either test.
 */
#include "platform/db/sql_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace db {
namespace {

TEST(SqlLexerTest, TokensCoverTheTextAndKeepLiteralsAndCommentsWhole) {
  // The quoted "(" and the commented "from" must not come out as tokens of their own. The line
  // comment takes its "\n" with it, so no blank token precedes the real from.
  const std::string sql =
      "select 'it''s (' as \"a \"\"b\", x-1 -- from t\nfrom /* ( */ r_mast\xEC\x9D\xBC(:p)";
  std::vector<std::pair<SqlTokenKind, std::string>> got;
  std::string joined;
  for (std::size_t pos = 0; pos < sql.size();) {
    const SqlToken token = SqlTokenAt(sql, pos);
    // An empty token would leave pos unchanged and the loop endless, so the test stops here.
    ASSERT_FALSE(token.text.empty());
    got.emplace_back(token.kind, std::string(token.text));
    joined += token.text;
    pos += token.text.size();
  }
  EXPECT_EQ(joined, sql);
  using K = SqlTokenKind;
  const std::vector<std::pair<SqlTokenKind, std::string>> expected = {
      {K::kWord, "select"},
      {K::kBlank, " "},
      {K::kLiteral, "'it''s ('"},
      {K::kBlank, " "},
      {K::kWord, "as"},
      {K::kBlank, " "},
      {K::kQuotedName, "\"a \"\"b\""},
      {K::kSymbol, ","},
      {K::kBlank, " "},
      {K::kWord, "x"},
      {K::kSymbol, "-"},
      {K::kWord, "1"},
      {K::kBlank, " "},
      {K::kComment, "-- from t\n"},
      {K::kWord, "from"},
      {K::kBlank, " "},
      {K::kComment, "/* ( */"},
      {K::kBlank, " "},
      {K::kWord, "r_mast\xEC\x9D\xBC"},
      {K::kSymbol, "("},
      {K::kSymbol, ":"},
      {K::kWord, "p"},
      {K::kSymbol, ")"},
  };
  EXPECT_EQ(got, expected);

  // Unterminated literals, names and comments run to the end of the text.
  for (const char* open : {"'abc", "\"abc", "-- abc", "/* abc *", "'a''"}) {
    // In 'a'' the last two quotes are one doubled quote, so the literal is still open at the end.
    EXPECT_EQ(SqlTokenAt(open, 0).text, open) << open;
  }
}

TEST(SqlLexerTest, TheTableIsTheFirstOneAfterTheTopLevelFrom) {
  struct Case {
    const char* sql;
    const char* table;
  };
  // A stray ")" leaves the depth at 0, so the FROM after it counts; an unclosed "(" holds it at 1
  // and hides the FROM. Quotes and letter case come back as written.
  const Case cases[] = {
      {"select * from r_mast", "r_mast"},
      {"SELECT * FROM\n\tR_Mast m join r_ipkum i on i.ilja = m.ilja", "R_Mast"},
      {"select ilja, seq, hap, substring(bigo from 1 for 1) as b1 from r_mast", "r_mast"},
      {"select trim(leading from bigo) from r_mast", "r_mast"},
      {"select extract(year from d), extract(month from d) from r_ipkum", "r_ipkum"},
      {"select (select max(ilja) from r_ipkum) as last from r_mast", "r_mast"},
      {"select a from r_mast where a in (select a from r_ipkum)", "r_mast"},
      {"with x as (select a from r_ipkum) select a from makam", "makam"},
      {"select 'from r_ipkum' as t from r_mast", "r_mast"},
      {"select \"from\" from \"r mast\"", "\"r mast\""},
      {"select a /* from r_ipkum */ from -- r_ipkum\n r_mast", "r_mast"},
      {"select a from(select a from r_mast) t", ""},
      {"select a) from r_mast", "r_mast"},
      {"select (a from r_mast", ""},
      {"select 1", ""},
      {"select a from", ""},
      {"select a fromage from r_mast", "r_mast"},
      {"delete from r_mast where ilja = '1'", "r_mast"},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstTableAfterFrom(c.sql), c.table) << c.sql;
}

}  // namespace
}  // namespace db
