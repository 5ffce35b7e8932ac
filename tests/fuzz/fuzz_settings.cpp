// The installation's settings file, and the typed reads of every value it holds.
#include <set>

#include "platform/com/ascii.h"
#include "platform/com/exception.h"
#include "platform/settings/settings.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// Sections named in the input, as "[name]" lines, so the reads below reach the parsed entries;
// each once, as sections compare without regard to case.
std::set<std::string> SectionNames(const std::string& text) {
  std::set<std::string> names;
  std::size_t pos = 0;
  while ((pos = text.find('[', pos)) != std::string::npos) {
    const std::size_t end = text.find(']', pos);
    if (end == std::string::npos) break;
    names.insert(com::AsciiLower(text.substr(pos + 1, end - pos - 1)));
    pos = end;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::Text(data, size);
  settings::Settings parsed;
  try {
    parsed = settings::Settings::Parse(text, "fuzz.ini");
  } catch (const com::Exception&) {
    return 0;
  }
  for (const std::string& section : SectionNames(text)) {
    std::set<std::string> keys;
    for (const settings::Entry& entry : parsed.Section(section)) {
      FUZZ_CHECK(parsed.HasSection(section));
      if (!keys.insert(com::AsciiLower(entry.key)).second) continue;
      FUZZ_CHECK(parsed.Get(section, entry.key).has_value());
      try {
        parsed.GetInt(section, entry.key, 0);
      } catch (const com::Exception&) {
      }
      try {
        parsed.GetBool(section, entry.key, false);
      } catch (const com::Exception&) {
      }
      try {
        parsed.GetPath(section, entry.key, "");
      } catch (const com::Exception&) {
      }
    }
  }
  return 0;
}
