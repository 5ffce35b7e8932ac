// The HKEY_CLASSES_ROOT store: one file holding the tree of keys (see hive.h for the rules of
// keys, values and protection, docs/registry-store.md for the file). The four operations the
// registration uses keep the failure behaviour the registration relies on: writing an entry
// raises EOleRegistrationError, reading a default value yields the empty text, deleting reports
// nothing. Every change reads the file, changes the tree and writes a new file that replaces the
// old one by rename, after fsync of the file and then of its folder, all under an exclusive flock
// on the lock file beside the store ("<store>.lock"), so changes of several processes never lose
// each other and a writer killed at any moment leaves the old or the new store whole.
// Readers take no lock: they always see one whole file.
// Owner: the registry layer. A Store holds only its path: any thread may use any Store.
#pragma once

#include <string>

#include "platform/registry/hive.h"
#include "platform/settings/settings.h"

namespace registry {

// The store's place when the settings name none ([registry] Store).
inline constexpr const char* kDefaultStorePath = "/var/lib/pro_dorva/registry.db";
// The only message of a failed entry write; the cause is nested in the exception
// (std::rethrow_if_nested gives the StoreError that says why).
inline constexpr const char* kErrorCreatingEntry = "Error creating system registry entry";

// [registry] Store of the settings; a relative path is taken from the settings file's folder.
std::string StorePath(const settings::Settings& settings);

class Store {
 public:
  explicit Store(std::string path);

  const std::string& Path() const { return path_; }

  // Creates the key and its missing parents and sets the value (the default value when
  // value_name is empty) to the text. Any failure, a protected key included, raises
  // com::EOleRegistrationError kErrorCreatingEntry and changes nothing.
  void WriteEntry(const std::string& key, const std::string& value_name, const std::string& text);
  // The key's default value as read into a buffer of 256 bytes: a value that with its
  // terminating zero does not fit, a missing key or value and an unreadable store all give "".
  std::string ReadDefault(const std::string& key) const;
  // Removes a key and its values unless it has subkeys or is protected; reports nothing.
  void DeleteKey(const std::string& key);
  // Removes one value of a key when the key exists and is not protected; reports nothing.
  void DeleteValue(const std::string& key, const std::string& value_name);

  // Administration: marking a key protected creates it when missing; unprotecting returns
  // false when the key does not exist. Failures raise StoreError.
  void Protect(const std::string& key);
  bool Unprotect(const std::string& key);

  // The whole tree as the file holds it now (empty when the file does not exist yet). An
  // unreadable or corrupt file raises StoreError naming the file (and the line).
  Hive Load() const;

 private:
  // Runs `change` on the tree under the store's lock and writes the tree back when it returns
  // true. Failures raise StoreError.
  template <class Change>
  void Modify(Change change);
  void Save(const Hive& hive) const;

  std::string path_;
};

}  // namespace registry
