// The ":name" parameter scanner of statement texts.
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
  return 0;
}
