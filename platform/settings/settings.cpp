// INI parsing over inih, with line numbers kept for every entry so that a bad value can be
// reported by file, line and key.
#include "platform/settings/settings.h"

#include <ini.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/com/ascii.h"

namespace settings {
namespace {

// The blanks around a line, a section name or a key: a file written with CR LF line ends
// leaves its CR at the end of every line.
constexpr std::string_view kLineBlanks = " \t\r";

// The start of every message about the file: "Settings file <path>".
constexpr const char* kSettingsFileText = "Settings file ";

// Collects inih's callbacks. inih reports entries in file order, so a forward cursor over the
// raw lines finds the line of each entry.
struct ParseState {
  // The raw text split at line feeds; index i holds line i + 1 of the file.
  std::vector<std::string> lines;
  // Index of the first line not yet matched to an entry. It moves just past each match, so a
  // repeated key gets the number of its own line, not that of the first one.
  size_t cursor = 0;
  // Kept between calls, because the header of the next entry's section may lie before cursor and
  // would not be scanned again.
  std::string current_section;
  std::vector<std::pair<std::string, Entry>> entries;

  // Returns the 1-based line of the next entry with this section and key, or 0 when no line from
  // cursor on matches. Calls must follow file order, as the search does not go back.
  int LineOf(const char* section, const char* name) {
    for (size_t i = cursor; i < lines.size(); ++i) {
      const std::string_view line = com::Trim(lines[i], kLineBlanks);
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line[0] == '[') {
        // The count is the position of the bracket less one: in "[Regional]" the bracket is at 9,
        // so 8 characters from index 1 give "Regional".
        current_section = com::Trim(line.substr(1, line.find(']') - 1), kLineBlanks);
        continue;
      }
      // Whichever separator comes first ends the key, so "a:b=c" has the key "a".
      size_t eq = line.find_first_of("=:");
      if (eq == std::string_view::npos) continue;
      if (com::AsciiEqualNoCase(com::Trim(line.substr(0, eq), kLineBlanks), name) &&
          com::AsciiEqualNoCase(current_section, section)) {
        cursor = i + 1;
        return static_cast<int>(i + 1);
      }
    }
    return 0;
  }
};

// Runs once for each entry inih reports, and calls LineOf exactly once so that the cursor keeps
// step with the parser. Returning 1 tells inih to go on; 0 would mark the line as an error.
int Handler(void* user, const char* section, const char* name, const char* value) {
  auto* state = static_cast<ParseState*>(user);
  Entry entry{name ? name : "", value ? value : "", state->LineOf(section, name ? name : "")};
  state->entries.emplace_back(section, std::move(entry));
  return 1;
}

}  // namespace

Settings Settings::Load() {
  const char* named = std::getenv(kSettingsVariable);
  // A variable that is set but empty counts as unset. A named file goes straight to LoadFile,
  // which throws if it cannot be opened; only the default path is probed first.
  if (named && *named) return LoadFile(named);
  std::ifstream probe(kDefaultSettingsPath);
  if (!probe) return Settings();
  return LoadFile(kDefaultSettingsPath);
}

Settings Settings::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SettingsError(kSettingsFileText + path + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path);
}

Settings Settings::Parse(const std::string& text, const std::string& name) {
  ParseState state;
  std::istringstream lines(text);
  // The lines must be in place before inih runs, since Handler looks them up during the parse.
  for (std::string line; std::getline(lines, line);) state.lines.push_back(line);
  int error = ini_parse_string(text.c_str(), Handler, &state);
  if (error != 0) {
    throw SettingsError(kSettingsFileText + name + ", line " + std::to_string(error) +
                        ": malformed line");
  }
  Settings result;
  result.path_ = name;
  for (auto& [section, entry] : state.entries) {
    // Groups entries by section name without regard to case, so a section opened twice becomes
    // one, with the spelling seen first and its entries in file order. The pointer is looked up
    // afresh for each entry because push_back may move the sections.
    SectionData* target = nullptr;
    for (auto& s : result.sections_) {
      if (com::AsciiEqualNoCase(s.name, section)) target = &s;
    }
    if (!target) {
      result.sections_.push_back({section, {}});
      target = &result.sections_.back();
    }
    target->entries.push_back(std::move(entry));
  }
  return result;
}

// The result points into sections_ and lives no longer than this Settings. With "port = 1"
// followed by "port = 2" in one section, it is the second entry.
const Entry* Settings::Find(const std::string& section, const std::string& key) const {
  for (const auto& s : sections_) {
    if (!com::AsciiEqualNoCase(s.name, section)) continue;
    // A later line of the same key wins, as in most INI readers.
    const Entry* found = nullptr;
    for (const auto& e : s.entries) {
      if (com::AsciiEqualNoCase(e.key, key)) found = &e;
    }
    if (found) return found;
  }
  return nullptr;
}

// Unlike GetString, this lets a caller tell an absent key from one with an empty value.
std::optional<std::string> Settings::Get(const std::string& section, const std::string& key) const {
  const Entry* e = Find(section, key);
  if (!e) return std::nullopt;
  return e->value;
}

std::string Settings::GetString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  const Entry* e = Find(section, key);
  return e ? e->value : fallback;
}

// The section is printed as the caller spelled it, the key as the file does.
void Settings::BadValue(const std::string& section, const Entry& entry,
                        const char* expected) const {
  throw SettingsError(kSettingsFileText + path_ + ", line " + std::to_string(entry.line) +
                      ", key [" + section + "] " + entry.key + ": '" + entry.value + "' is not " +
                      expected);
}

long long Settings::GetInt(const std::string& section, const std::string& key,
                           long long fallback) const {
  const Entry* e = Find(section, key);
  if (!e) return fallback;
  const char* begin = e->value.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good value.
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  // Empty text needs its own test: strtoll then leaves end at the terminator, just as after a full
  // parse. For "80x" end stops at the x.
  if (e->value.empty() || errno != 0 || *end != '\0') BadValue(section, *e, "an integer");
  return value;
}

bool Settings::GetBool(const std::string& section, const std::string& key, bool fallback) const {
  const Entry* e = Find(section, key);
  if (!e) return fallback;
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (com::AsciiEqualNoCase(e->value, yes)) return true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (com::AsciiEqualNoCase(e->value, no)) return false;
  }
  // Reached by any other word and by an empty value; BadValue does not return, so no result is
  // needed here.
  BadValue(section, *e, "a boolean (true or false)");
}

// Returns a copy with repeated keys still in it, whereas Find picks the last of them.
std::vector<Entry> Settings::Section(const std::string& section) const {
  for (const auto& s : sections_) {
    if (com::AsciiEqualNoCase(s.name, section)) return s.entries;
  }
  return {};
}

// Parse creates a section from its first reported entry, not from the header itself.
bool Settings::HasSection(const std::string& section) const {
  for (const auto& s : sections_) {
    if (com::AsciiEqualNoCase(s.name, section)) return true;
  }
  return false;
}

std::string Settings::GetPath(const std::string& section, const std::string& key,
                              const std::string& fallback) const {
  std::string value = GetString(section, key, fallback);
  // The fallback goes through the same steps as a value from the file. With built-in defaults
  // path_ is empty, and a relative path comes back unchanged.
  if (value.empty() || value[0] == '/' || path_.empty()) return value;
  size_t slash = path_.rfind('/');
  if (slash == std::string::npos) return value;
  // Keeps the slash: "/etc/dorva/p.ini" gives "/etc/dorva/", and "reg.db" is appended to it.
  return path_.substr(0, slash + 1) + value;
}

}  // namespace settings
