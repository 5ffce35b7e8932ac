/*
 * Runs the parameter scanner over a table of statements and compares the converted text and both
 * name lists with the expected ones. The index that links places to names has no column in the
 * table; it is checked by following each entry back to its name.
 */
#include "platform/db/sql_params.h"

#include <gtest/gtest.h>

namespace db {
namespace {

struct ScanCase {
  const char* label;
  const char* sql;
  const char* text;
  std::vector<std::string> places;
  // Keeps the first spelling only: :ilja then :ILJA gives two places but the single name "ilja",
  // and both places carry index 0.
  std::vector<std::string> names;
};

TEST(ConvertParamsTest, TurnsNamesIntoPlacesOutsideLiteralsAndComments) {
  // The apostrophes inside the two comment cases must not open a literal, or the :p after them
  // would be swallowed. In "::x" both colons are consumed together, so x is copied as an ordinary
  // word and no place is recorded.
  const ScanCase cases[] = {
      {"plain", "select * from r_mast", "select * from r_mast", {}, {}},
      {"two names",
       "select * from t where a = :grcd and b=:code",
       "select * from t where a = ? and b=?",
       {"grcd", "code"},
       {"grcd", "code"}},
      {"same name twice binds both",
       "where a = :ilja or b = :ILJA",
       "where a = ? or b = ?",
       {"ilja", "ILJA"},
       {"ilja"}},
      {"double colon is a literal colon",
       "select '1' || ::x from t",
       "select '1' || :x from t",
       {},
       {}},
      {"single-quoted literal",
       "where a = ':no' and b = :yes",
       "where a = ':no' and b = ?",
       {"yes"},
       {"yes"}},
      {"doubled quote inside literal",
       "where a = 'it''s :no' and b = :yes",
       "where a = 'it''s :no' and b = ?",
       {"yes"},
       {"yes"}},
      {"double-quoted identifier",
       "select \"a:b\" from t where c = :p",
       "select \"a:b\" from t where c = ?",
       {"p"},
       {"p"}},
      {"line comment",
       "select 1 -- don't :no\nfrom t where a = :p",
       "select 1 -- don't :no\nfrom t where a = ?",
       {"p"},
       {"p"}},
      {"block comment",
       "select /* :no ' */ a from t where b = :p",
       "select /* :no ' */ a from t where b = ?",
       {"p"},
       {"p"}},
      {"unterminated literal runs to the end", "where a = ':no", "where a = ':no", {}, {}},
      {"lone colon and colon at end stay", "a : b :", "a : b :", {}, {}},
      {"name ends at a non-name byte",
       "values(:a,:b1_$)",
       "values(?,?)",
       {"a", "b1_$"},
       {"a", "b1_$"}},
      {"name in code-page letters",
       "where a = :\xEC\x9D\xBC\xEC\x9E\x90)",
       "where a = ?)",
       {"\xEC\x9D\xBC\xEC\x9E\x90"},
       {"\xEC\x9D\xBC\xEC\x9E\x90"}},
      {"minus alone is no comment", "select a-:b from t", "select a-? from t", {"b"}, {"b"}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.label);
    ConvertedSql got = ConvertParams(c.sql);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.places, c.places);
    EXPECT_EQ(got.names, c.names);
    // The loop below indexes place_to_name by place, so differing sizes must end the test first.
    ASSERT_EQ(got.place_to_name.size(), got.places.size());
    // Compared without regard to case, because a place keeps its own spelling while the name has
    // that of the first use.
    for (size_t i = 0; i < got.places.size(); ++i)
      EXPECT_TRUE(SameName(got.names[got.place_to_name[i]], got.places[i]));
  }
}

}  // namespace
}  // namespace db
