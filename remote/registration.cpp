// The registration steps of the dorva server, each writing its entries in their order.
#include "remote/registration.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/exception.h"
#include "platform/com/guid.h"
#include "platform/registry/typelib_reg.h"

namespace remote {
namespace {

constexpr char kLocalServer32[] = "LocalServer32";
constexpr char kProgIDKey[] = "ProgID";
constexpr char kClsidKey[] = "Clsid";
constexpr char kVersionKey[] = "Version";
constexpr char kTypeLibKey[] = "TypeLib";
constexpr char kComponentCategories[] = "Component Categories";
constexpr char kImplementedCategories[] = "Implemented Categories";
// The same text in two roles: kAppIDKey is the root key that holds the application entries,
// kAppIDValue the value on the class key that refers to one of them.
constexpr char kAppIDKey[] = "AppID";
constexpr char kAppIDValue[] = "AppID";
constexpr char kSocketsValue[] = "Sockets";
constexpr char kWebValue[] = "Web";
constexpr char kAdmitted[] = "1";

std::string SubKey(const std::string& key, const std::string& name) { return key + "\\" + name; }

com::TLibAttr LibAttributes(com::ITypeLib* library) {
  // Steps that need the library's identity stop here when there is none, before they have written
  // anything.
  if (library == nullptr) throw com::EOleSysError(com::TYPE_E_CANTLOADLIBRARY);
  com::TLibAttr attr{};
  const com::HRESULT hr = library->GetLibAttr(&attr);
  if (com::Failed(hr)) throw com::EOleSysError(hr);
  return attr;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Keeps the final slash: /opt/app/server gives /opt/app/, and a path without a slash gives an
  // empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void ClassRegistry::WriteEntry(const std::string& key, const std::string& value_name,
                               const std::string& text) {
  // Key and value name must both match the refused pair. The exception comes before the store is
  // touched, but entries that a step wrote earlier stay in place.
  if (refused_ && registry::Hive::SameName(refused_->first, key) &&
      registry::Hive::SameName(refused_->second, value_name)) {
    throw com::EOleRegistrationError(registry::kErrorCreatingEntry);
  }
  store_.WriteEntry(key, value_name, text);
}

std::string ClassKey(const std::string& class_id) { return std::string("CLSID\\") + class_id; }

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path to the buffer size without reporting it, so a length equal to the
  // buffer may be a truncated path and counts as a failure. At most 4095 bytes are accepted.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
    throw com::EOleSysError(com::E_FAIL);
  }
  // The length is passed explicitly because readlink adds no terminating zero.
  return std::string(buffer.data(), static_cast<size_t>(length));
}

void UpdateTypeLibRegistration(registry::Store& store, com::ITypeLib* library, bool do_register,
                               const std::string& program_path) {
  const com::TLibAttr attr = LibAttributes(library);
  if (!do_register) {
    // Removal needs only the library's identity: identifier, version, locale and system kind.
    // program_path plays no part in it.
    registry::UnRegisterTypeLib(store, attr.libid, attr.major_version, attr.minor_version,
                                attr.lcid, static_cast<registry::SYSKIND>(attr.syskind));
    return;
  }
  registry::TypeLibAttributes entries;
  entries.libid = attr.libid;
  entries.major_version = attr.major_version;
  entries.minor_version = attr.minor_version;
  entries.lcid = attr.lcid;
  entries.syskind = static_cast<registry::SYSKIND>(attr.syskind);
  entries.flags = attr.flags;
  // The name and help text are taken from the library's data, while identity and flags come from
  // the attributes read above.
  entries.name = library->Data().name;
  entries.help_string = library->Data().help_string;
  // The program file itself is registered as the place of the type library, and its folder as the
  // help folder.
  entries.path = program_path;
  entries.help_dir = FolderOf(program_path);
  const com::HRESULT hr = registry::RegisterTypeLib(store, entries);
  if (com::Failed(hr)) throw com::EOleSysError(hr);
}

void UpdateComObjectRegistration(ClassRegistry& registry, const ClassEntries& entries,
                                 bool do_register) {
  const std::string class_key = ClassKey(entries.class_id);
  if (do_register) {
    registry.WriteEntry(class_key, "", entries.description);
    registry.WriteEntry(SubKey(class_key, kLocalServer32), "", entries.server_path);
    // The ProgID and the class refer to each other: ProgID\Clsid leads to the class and
    // CLSID\...\ProgID leads back. A class without a ProgID gets neither and is reached by its
    // identifier alone.
    if (!entries.prog_id.empty()) {
      registry.WriteEntry(entries.prog_id, "", entries.description);
      registry.WriteEntry(SubKey(entries.prog_id, kClsidKey), "", entries.class_id);
      registry.WriteEntry(SubKey(class_key, kProgIDKey), "", entries.prog_id);
    }
    return;
  }
  // Subkeys go before the keys that contain them, so the class key comes last. The subkeys that
  // the other steps put under it, such as TypeLib and Version, are for those steps to remove.
  if (!entries.prog_id.empty()) {
    registry.DeleteKey(SubKey(class_key, kProgIDKey));
    registry.DeleteKey(SubKey(entries.prog_id, kClsidKey));
    registry.DeleteKey(entries.prog_id);
  }
  registry.DeleteKey(SubKey(class_key, kLocalServer32));
  registry.DeleteKey(class_key);
}

void UpdateTypedComObjectRegistration(ClassRegistry& registry, const ClassEntries& entries,
                                      com::ITypeLib* library, bool do_register) {
  const std::string class_key = ClassKey(entries.class_id);
  if (do_register) {
    const com::TLibAttr attr = LibAttributes(library);
    char version[16];
    // Version 1.0 gives the text 1.0. Two 16-bit numbers need at most 11 characters, 65535.65535,
    // so the buffer has room for them and the terminator.
    std::snprintf(version, sizeof version, "%d.%d", attr.major_version, attr.minor_version);
    registry.WriteEntry(SubKey(class_key, kVersionKey), "", version);
    registry.WriteEntry(SubKey(class_key, kTypeLibKey), "", com::GuidToString(attr.libid));
    return;
  }
  // Removal does not use library, so it also works with a null pointer.
  registry.DeleteKey(SubKey(class_key, kTypeLibKey));
  registry.DeleteKey(SubKey(class_key, kVersionKey));
}

void RemoteDataModuleUpdateRegistry(ClassRegistry& registry, bool do_register,
                                    const std::string& class_id, const std::string&) {
  const std::string class_key = ClassKey(class_id);
  const std::string implemented = SubKey(class_key, kImplementedCategories);
  const std::string app_id_key = SubKey(kAppIDKey, class_id);
  if (do_register) {
    // This entry describes the category itself and is not tied to the class. Removal below leaves
    // it in place, since other classes may belong to the same category.
    registry.WriteEntry(SubKey(kComponentCategories, kAppServerCategory), kAppServerCategoryLocale,
                        kAppServerCategoryDescription);
    registry.WriteEntry(SubKey(implemented, kAppServerCategory), "", "");
    // The application entry takes its text from the class key, so UpdateComObjectRegistration must
    // have written the description there first. The class identifier serves as the application
    // identifier too.
    registry.WriteEntry(app_id_key, "", registry.ReadDefault(class_key));
    registry.WriteEntry(class_key, kAppIDValue, class_id);
    return;
  }
  registry.DeleteKey(SubKey(implemented, kAppServerCategory));
  // Deleted after the category key inside it. The AppID value on the class key is not removed
  // here; it goes when the class key is deleted.
  registry.DeleteKey(implemented);
  registry.DeleteKey(app_id_key);
}

void TdorvaUpdateRegistry(ClassRegistry& registry, bool do_register, const std::string& class_id,
                          const std::string& prog_id) {
  const std::string class_key = ClassKey(class_id);
  if (do_register) {
    // The general entries of a remote data module come first, then the two values of this class;
    // removal below runs the other way round.
    RemoteDataModuleUpdateRegistry(registry, true, class_id, prog_id);
    registry.WriteEntry(class_key, kSocketsValue, kAdmitted);
    registry.WriteEntry(class_key, kWebValue, kAdmitted);
    return;
  }
  registry.DeleteValue(class_key, kSocketsValue);
  registry.DeleteValue(class_key, kWebValue);
  RemoteDataModuleUpdateRegistry(registry, false, class_id, prog_id);
}

}  // namespace remote
