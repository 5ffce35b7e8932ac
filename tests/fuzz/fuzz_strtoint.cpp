// The integer-text rule: any accepted text has a 32-bit value that reads back from its decimal
// form.
#include <limits>

#include "platform/com/exception.h"
#include "platform/regional/strtoint.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  long long value = 0;
  try {
    value = regional::StrToInt(fuzz::Text(data, size));
  } catch (const com::Exception&) {
    return 0;
  }
  FUZZ_CHECK(value >= std::numeric_limits<std::int32_t>::min());
  FUZZ_CHECK(value <= std::numeric_limits<std::int32_t>::max());
  FUZZ_CHECK(regional::StrToInt(std::to_string(value)) == value);
  return 0;
}
