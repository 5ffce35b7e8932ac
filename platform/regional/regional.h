// The process's regional settings: the short date format with the date order it gives, the date
// separator, the decimal separator and the ANSI code page. They belong to the whole process and
// are the one piece of global mutable state of this layer.
//
// Threads: any thread may call Current() and gets one consistent copy, so a date parse takes its
// order and its separator from the same reading. Load() may run on any thread and replaces the
// settings in one step. InstallReloadOnSighup() and ReloadIfRequested() belong to the main thread:
// the signal handler only sets a flag, and the main thread reads the settings file again when it
// next calls ReloadIfRequested() (the stand-in for the system's broadcast of a settings change).
#pragma once

#include <string>

#include "platform/settings/settings.h"

namespace regional {

// The order of day, month and year in a date text.
enum class DateOrder { kYearMonthDay, kDayMonthYear, kMonthDayYear };

// One reading of the regional settings.
struct Snapshot {
  std::string short_date_format = "yyyy-mm-dd";
  char date_separator = '-';
  char decimal_separator = '.';
  // An iconv name of the ANSI code page ("UTF-8", "CP949", ...).
  std::string code_page = "UTF-8";
  // Derived from short_date_format by DateOrderOf.
  DateOrder order = DateOrder::kYearMonthDay;
};

// The section of the settings file that holds the regional settings, and its keys.
inline constexpr const char* kSection = "regional";
inline constexpr const char* kShortDateFormatKey = "ShortDateFormat";
inline constexpr const char* kDateSeparatorKey = "DateSeparator";
inline constexpr const char* kDecimalSeparatorKey = "DecimalSeparator";
inline constexpr const char* kCodePageKey = "CodePage";

// The date order of a short date format: the first of the letters d, m, y and e (either case)
// decides; y or e gives year-month-day, d day-month-year, m month-day-year, and a format with none
// of them month-day-year.
DateOrder DateOrderOf(const std::string& short_date_format);

// The settings as they are now: one consistent copy.
Snapshot Current();

// Takes the [regional] section of `settings` (keys absent there get the defaults above) and makes
// it current. A separator that is not exactly one character, or a code page that iconv does not
// know, raises settings::SettingsError naming the file, line and key, and leaves the current
// settings unchanged.
void Load(const settings::Settings& settings);

// Installs a SIGHUP handler that asks the main thread to read the settings again: from
// `settings_path`, or, when it is empty, from the file that settings::Settings::Load() finds.
void InstallReloadOnSighup(std::string settings_path);

// Main thread: when a SIGHUP has arrived since the last call, reads the settings file again and
// makes its regional section current; true when it did. A file that cannot be read or holds a bad
// value raises settings::SettingsError and leaves the current settings as they were.
bool ReloadIfRequested();

}  // namespace regional
