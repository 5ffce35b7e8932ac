// The registry entries of the dorva server under HKEY_CLASSES_ROOT, written and removed step by
// step in the order of the class hierarchy that owns each step: the server's type library, the
// COM class (class key, LocalServer32, ProgID), the typed class (Version, TypeLib), the remote
// data module class (its component category, AppID) and the module class Tdorva itself
// ("Sockets" and "Web", which admit the socket and web transports).
// Writing an entry that the store refuses raises com::EOleRegistrationError and stops the
// registration there; deleting reports nothing. There is no component categories manager on
// this platform, so the category is written as its plain entries.
// Stateless: any thread may call these (the store serialises its changes).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/com/typeinfo.h"
#include "platform/registry/store.h"

namespace remote {

// The component category of application servers and its description, locale 409.
inline constexpr char kAppServerCategory[] = "{13E85B3C-9508-11D2-AB63-00C04FA35CFA}";
inline constexpr char kAppServerCategoryLocale[] = "409";
inline constexpr char kAppServerCategoryDescription[] = "Borland DataSnap Application Servers";

// The registry operations of the class's registration, over the store. A test may name one
// entry that is refused the way the store refuses an entry under a protected key.
class ClassRegistry {
 public:
  explicit ClassRegistry(registry::Store store) : store_(std::move(store)) {}

  void WriteEntry(const std::string& key, const std::string& value_name, const std::string& text);
  std::string ReadDefault(const std::string& key) const { return store_.ReadDefault(key); }
  void DeleteKey(const std::string& key) { store_.DeleteKey(key); }
  void DeleteValue(const std::string& key, const std::string& value_name) {
    store_.DeleteValue(key, value_name);
  }
  registry::Store& Store() { return store_; }

  void RefuseEntryForTesting(std::string key, std::string value_name) {
    refused_ = {std::move(key), std::move(value_name)};
  }

 private:
  registry::Store store_;
  std::optional<std::pair<std::string, std::string>> refused_;
};

// What the class's entries say.
struct ClassEntries {
  std::string class_id;     // text form, "{8DE4B621-...}"
  std::string description;  // "dorva Object"
  std::string prog_id;      // "pro_dorva.dorva"; entries 4 to 6 only when not empty
  std::string server_path;  // LocalServer32: the program's full path
};

// "CLSID\{...}" for a class identifier in text form.
std::string ClassKey(const std::string& class_id);

// The running program's full path (Linux has no short path names, so the full path is used
// wherever a short form would be).
std::string ExecutablePath();

// The type library: registered with the program's path and its folder as help folder, or
// unregistered by its identifier, version, locale and system kind (that result is ignored).
// A registration that fails, or a library whose attributes cannot be read, raises
// com::EOleSysError.
void UpdateTypeLibRegistration(registry::Store& store, com::ITypeLib* library, bool do_register,
                               const std::string& program_path);

// The COM class: class key description, LocalServer32, ProgID key and its Clsid, ProgID subkey;
// removed in the reverse order (ProgID, LocalServer32, then the class key with its values).
void UpdateComObjectRegistration(ClassRegistry& registry, const ClassEntries& entries,
                                 bool do_register);

// The typed class: Version ("%d.%d" of the library) and TypeLib (the library identifier);
// removed TypeLib first, then Version. Attributes that cannot be read raise com::EOleSysError.
void UpdateTypedComObjectRegistration(ClassRegistry& registry, const ClassEntries& entries,
                                      com::ITypeLib* library, bool do_register);

// The remote data module class: the category, AppID\{class} with the class key's description
// as read back, and the class key's "AppID" value; removed category first, then AppID\{class}.
void RemoteDataModuleUpdateRegistry(ClassRegistry& registry, bool do_register,
                                    const std::string& class_id, const std::string& prog_id);

// Tdorva.UpdateRegistry: registering runs the remote data module's step and then writes
// "Sockets" and "Web"; unregistering removes those two values first and then runs that step.
void TdorvaUpdateRegistry(ClassRegistry& registry, bool do_register, const std::string& class_id,
                          const std::string& prog_id);

}  // namespace remote
