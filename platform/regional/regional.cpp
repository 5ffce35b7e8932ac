// The current regional settings behind a mutex, their loading from the settings file, and the
// reload that a SIGHUP requests.
#include "platform/regional/regional.h"

#include <signal.h>

#include <atomic>
#include <mutex>

#include "platform/base/thread_annotations.h"
#include "platform/com/ascii.h"
#include "platform/regional/codepage.h"

namespace regional {
namespace {

dorva::Mutex& SnapshotMutex() {
  static dorva::Mutex mutex;
  return mutex;
}

// Replaced whole, never changed in place.
Snapshot& CurrentSnapshot() REQUIRES(SnapshotMutex()) {
  static Snapshot snapshot;
  return snapshot;
}

// Set by the signal handler, taken by ReloadIfRequested(). Lock-free, so the handler may touch it.
std::atomic<bool> reload_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Main thread only: the file that InstallReloadOnSighup named.
std::string& ReloadPath() {
  static std::string path;
  return path;
}

void OnSighup(int) { reload_requested.store(true); }

// The line of the last entry `key` in the regional section (the entry that counts), or nullptr.
const settings::Entry* FindEntry(const std::vector<settings::Entry>& entries,
                                 const std::string& key) {
  const settings::Entry* found = nullptr;
  for (const auto& entry : entries) {
    if (com::AsciiEqualNoCase(entry.key, key)) found = &entry;
  }
  return found;
}

char SeparatorOf(const settings::Settings& settings, const std::vector<settings::Entry>& entries,
                 const char* key, char fallback) {
  const settings::Entry* entry = FindEntry(entries, key);
  if (!entry) return fallback;
  if (entry->value.size() != 1) settings.BadValue(kSection, *entry, "one character");
  return entry->value[0];
}

}  // namespace

DateOrder DateOrderOf(const std::string& short_date_format) {
  for (char c : short_date_format) {
    switch (com::AsciiLower(c)) {
      case 'y':
      case 'e':
        return DateOrder::kYearMonthDay;
      case 'd':
        return DateOrder::kDayMonthYear;
      case 'm':
        return DateOrder::kMonthDayYear;
      default:
        break;
    }
  }
  return DateOrder::kMonthDayYear;
}

Snapshot Current() {
  dorva::MutexLock lock(SnapshotMutex());
  return CurrentSnapshot();
}

void Load(const settings::Settings& settings) {
  const std::vector<settings::Entry> entries = settings.Section(kSection);
  Snapshot next;
  if (const settings::Entry* format = FindEntry(entries, kShortDateFormatKey)) {
    next.short_date_format = format->value;
  }
  next.order = DateOrderOf(next.short_date_format);
  next.date_separator = SeparatorOf(settings, entries, kDateSeparatorKey, next.date_separator);
  next.decimal_separator =
      SeparatorOf(settings, entries, kDecimalSeparatorKey, next.decimal_separator);
  if (const settings::Entry* code_page = FindEntry(entries, kCodePageKey)) {
    if (!IsKnownCodePage(code_page->value))
      settings.BadValue(kSection, *code_page, "a known code page");
    next.code_page = code_page->value;
  }
  dorva::MutexLock lock(SnapshotMutex());
  CurrentSnapshot() = std::move(next);
}

void InstallReloadOnSighup(std::string settings_path) {
  ReloadPath() = std::move(settings_path);
  struct sigaction action = {};
  action.sa_handler = OnSighup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

bool ReloadIfRequested() {
  if (!reload_requested.exchange(false)) return false;
  const std::string& path = ReloadPath();
  Load(path.empty() ? settings::Settings::Load() : settings::Settings::LoadFile(path));
  return true;
}

}  // namespace regional
