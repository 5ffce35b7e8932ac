// The HKEY_CLASSES_ROOT tree held in memory, and its text form (the store file's contents).
// A key is a backslash-separated path; paths and value names are compared without regard to
// ASCII case and keep the spelling they were first created with. Each key holds named string
// values; the value with the empty name is the key's default value. A key can be protected:
// every change at or under it is refused, which is how an administrator refuses an entry.
// The text form is described in docs/registry-store.md; Parse rejects anything else with a
// StoreError naming the file and the line.
// Owner: the registry layer (Store reads, changes and writes a Hive under the store's lock).
// A Hive is a plain value: one thread at a time may change it; const use is free.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/exception.h"

namespace registry {

// A store that cannot be read, parsed or written, or a change the store refuses. The message
// says which file (and line) or which key.
class StoreError : public com::Exception {
 public:
  using com::Exception::Exception;
  const char* ClassName() const override { return "StoreError"; }
};

// The start of a StoreError's message about the store file: "Registry store <path>".
inline constexpr const char* kRegistryStoreText = "Registry store ";

struct NamedValue {
  std::string name;  // empty: the key's default value
  std::string text;

  bool operator==(const NamedValue&) const = default;
};

struct Key {
  std::string path;  // as first spelled, e.g. "CLSID\{8DE4B621-...}\LocalServer32"
  bool is_protected = false;
  std::vector<NamedValue> values;  // in the order they were first set

  const NamedValue* FindValue(std::string_view name) const;
  bool operator==(const Key&) const = default;
};

// The lines of one key in the store file's text form ("key ..." and its values).
std::string FormatKey(const Key& key);

class Hive {
 public:
  // A path is valid when it is not empty and each of its backslash-separated names is not empty,
  // at most kMaxKeyNameLength bytes long and free of control characters.
  static constexpr size_t kMaxKeyNameLength = 255;
  static bool IsValidPath(std::string_view path);
  // Key and value names compare without regard to ASCII letter case.
  static bool SameName(std::string_view a, std::string_view b);

  // The key, or null when the store has none of that path (any case).
  const Key* Find(std::string_view path) const;
  bool HasSubKeys(std::string_view path) const;
  // The names (last path element, as spelled) of the key's direct subkeys, in path order.
  std::vector<std::string> SubKeyNames(std::string_view path) const;
  // The key itself when protected, or its nearest protected ancestor; null when none is.
  const Key* ProtectingKey(std::string_view path) const;

  // Every key at or under `path` (all keys for an empty path), parents before children.
  std::vector<const Key*> Keys(std::string_view path = {}) const;

  // Creates the key and any missing parent and sets the value (the default value for an empty
  // name), overwriting an existing one. Throws StoreError for an invalid path or a protected key;
  // then nothing is changed. Returns whether anything changed.
  bool SetValue(std::string_view path, std::string_view value_name, std::string_view text);
  // Removes a key with its values. A missing key, a key that still has subkeys and a protected
  // key stay as they are. Returns whether the key was removed.
  bool DeleteKey(std::string_view path);
  // Removes one value of a key; missing keys and values and protected keys are left alone.
  bool DeleteValue(std::string_view path, std::string_view value_name);
  // Protecting creates the key (and its parents) when it is missing; unprotecting a missing key
  // changes nothing. Throws StoreError for an invalid path. Returns whether anything changed.
  bool SetProtected(std::string_view path, bool is_protected);

  // The store file's text, keys in path order (case-insensitive), so equal trees give equal files.
  std::string Format() const;
  // Reads a store file's text; `file_name` is only for the messages.
  static Hive Parse(std::string_view text, const std::string& file_name);

  bool operator==(const Hive&) const = default;

 private:
  Key& Create(std::string_view path);

  std::map<std::string, Key> keys_;  // by the path folded to lower case
};

}  // namespace registry
