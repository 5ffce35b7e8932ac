// The installation's settings: one INI file read by the server and by its clients.
// The file is named by the environment variable PRO_DORVA_CONFIG; without it the default path
// kDefaultSettingsPath is used, and a missing default file means built-in defaults everywhere.
// Sections and keys are matched without regard to case; a section keeps its lines in file order
// (the connection Params depend on that order).
// A Settings value is immutable once loaded: any thread may read it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/exception.h"

namespace settings {

inline constexpr const char* kDefaultSettingsPath = "/etc/pro_dorva/pro_dorva.ini";
inline constexpr const char* kSettingsVariable = "PRO_DORVA_CONFIG";

// A malformed settings file or value. The message names the file, the line and the key.
class SettingsError : public com::Exception {
 public:
  using com::Exception::Exception;
  const char* ClassName() const override { return "SettingsError"; }
};

struct Entry {
  std::string key;
  std::string value;
  int line = 0;
};

class Settings {
 public:
  Settings() = default;

  // The file that PRO_DORVA_CONFIG names, or the default file, or built-in defaults when the
  // default file does not exist. A named file that is missing is an error.
  static Settings Load();
  // Reads one file; a missing or malformed file raises SettingsError.
  static Settings LoadFile(const std::string& path);
  // Parses text as if it were the file `name` (for tests and fuzzing).
  static Settings Parse(const std::string& text, const std::string& name);

  // The file the values came from; empty for built-in defaults.
  const std::string& Path() const { return path_; }

  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& fallback) const;
  long long GetInt(const std::string& section, const std::string& key, long long fallback) const;
  // true/false, yes/no, on/off, 1/0, any case.
  bool GetBool(const std::string& section, const std::string& key, bool fallback) const;
  // The lines of a section in file order; empty when the section is absent.
  std::vector<Entry> Section(const std::string& section) const;
  bool HasSection(const std::string& section) const;

  // A relative path value is taken relative to the folder of the settings file.
  std::string GetPath(const std::string& section, const std::string& key,
                      const std::string& fallback) const;

  // Raises SettingsError for a value of this file that its reader cannot take: "Settings file
  // <path>, line <n>, key [<section>] <key>: '<value>' is not <expected>".
  [[noreturn]] void BadValue(const std::string& section, const Entry& entry,
                             const char* expected) const;

 private:
  struct SectionData {
    std::string name;
    std::vector<Entry> entries;
  };
  const Entry* Find(const std::string& section, const std::string& key) const;

  std::string path_;
  std::vector<SectionData> sections_;
};

}  // namespace settings
