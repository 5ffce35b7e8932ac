// The registry store file: a store that parses is written back as the same tree.
#include "platform/com/exception.h"
#include "platform/registry/hive.h"
#include "tests/fuzz/fuzz_common.h"

// Refusing the raw input is fine, but refusing text that Format() wrote aborts, which is why the
// two parses have separate handlers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  registry::Hive hive;
  try {
    hive = registry::Hive::Parse(fuzz::Text(data, size), "fuzz.reg");
  } catch (const com::Exception&) {
    return 0;
  }
  const std::string written = hive.Format();
  registry::Hive reread;
  try {
    reread = registry::Hive::Parse(written, "fuzz.reg");
  } catch (const com::Exception& e) {
    std::fprintf(stderr, "a formatted store does not parse: %s\n", e.Message().c_str());
    std::abort();
  }
  FUZZ_CHECK(reread == hive);
  FUZZ_CHECK(reread.Format() == written);
  // Each key must be found again by its own path, and as the same object, so two keys sharing a
  // path would fail here.
  for (const registry::Key* key : hive.Keys()) {
    FUZZ_CHECK(registry::Hive::IsValidPath(key->path));
    FUZZ_CHECK(hive.Find(key->path) == key);
  }
  return 0;
}
