// Date texts under each date order and separator. The first byte picks the regional settings;
// the rest is the text.
#include <cmath>

#include "platform/com/exception.h"
#include "platform/regional/date.h"
#include "platform/regional/regional.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr const char* kFormats[] = {"yyyy-mm-dd", "dd/mm/yyyy", "mm.dd.yy", "m/d/yyyy"};
constexpr char kSeparators[] = {'-', '/', '.', ','};

void UseSettings(std::uint8_t pick) {
  static int current = -1;
  // Settings are loaded again only when the choice changes. The remainder by 4 picks the format
  // and the quotient the separator: byte 22 gives 6, hence "mm.dd.yy" with '/'.
  if (current == pick % 16) return;
  current = pick % 16;
  std::string ini = "[regional]\nShortDateFormat=";
  ini += kFormats[current % 4];
  ini += "\nDateSeparator=";
  ini += kSeparators[current / 4];
  ini += "\n";
  regional::Load(settings::Settings::Parse(ini, "fuzz.ini"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A fixed year keeps the result for an input the same whenever the target runs.
  regional::SetCurrentYearForTesting(2024);
  UseSettings(data[0]);
  double day = 0;
  try {
    day = regional::StrToDate(fuzz::Text(data + 1, size - 1));
  } catch (const com::Exception&) {
    return 0;
  }
  FUZZ_CHECK(std::isfinite(day));
  // A date text carries no time of day, so the value must be a whole number of days.
  FUZZ_CHECK(day == std::floor(day));
  FUZZ_CHECK(regional::InclusiveDayCount(day, day) == 1);
  return 0;
}
