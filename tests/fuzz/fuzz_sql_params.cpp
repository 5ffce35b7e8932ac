// The statement-text lexer, the ":name" parameter scanner built on it, and the search for the
// first table after a statement's own FROM.
#include "platform/db/sql_lexer.h"
#include "platform/db/sql_params.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string sql = fuzz::Text(data, size);
  const db::ConvertedSql converted = db::ConvertParams(sql);
  // Each ":name" becomes one "?" and each "::" one ":": the text never grows.
  FUZZ_CHECK(converted.text.size() <= sql.size());
  FUZZ_CHECK(converted.place_to_name.size() == converted.places.size());
  for (std::size_t i = 0; i < converted.places.size(); ++i) {
    FUZZ_CHECK(!converted.places[i].empty());
    FUZZ_CHECK(converted.place_to_name[i] < converted.names.size());
    FUZZ_CHECK(db::SameName(converted.names[converted.place_to_name[i]], converted.places[i]));
  }
  for (std::size_t a = 0; a < converted.names.size(); ++a) {
    for (std::size_t b = a + 1; b < converted.names.size(); ++b) {
      FUZZ_CHECK(!db::SameName(converted.names[a], converted.names[b]));
    }
  }
  // Without a colon there is nothing to convert.
  if (sql.find(':') == std::string::npos) FUZZ_CHECK(converted.text == sql);

  // The tokens cover the text without gaps.
  std::size_t pos = 0;
  while (pos < sql.size()) {
    const db::SqlToken token = db::SqlTokenAt(sql, pos);
    FUZZ_CHECK(!token.text.empty());
    FUZZ_CHECK(token.text.data() == sql.data() + pos);
    pos += token.text.size();
  }
  FUZZ_CHECK(pos == sql.size());

  // The table, when there is one, is a name token of the text itself.
  const std::string_view table = db::FirstTableAfterFrom(sql);
  if (!table.empty()) {
    FUZZ_CHECK(table.data() >= sql.data() &&
               table.data() + table.size() <= sql.data() + sql.size());
    const db::SqlToken token =
        db::SqlTokenAt(sql, static_cast<std::size_t>(table.data() - sql.data()));
    FUZZ_CHECK(token.text.size() == table.size());
    FUZZ_CHECK(token.kind == db::SqlTokenKind::kWord ||
               token.kind == db::SqlTokenKind::kQuotedName);
  }
  return 0;
}
