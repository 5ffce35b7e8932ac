/*
 * Writes and removes the entries that describe one type library version in the registry store.
 * Both operations build their key names with the same helpers, so that removal finds what
 * registration wrote. Removal climbs from the system kind key to the library key and depends on
 * DeleteKey leaving a key with subkeys alone. Failures to write or load the store come back as
 * result codes.
 */
#include "platform/registry/typelib_reg.h"

#include <cstdio>

namespace registry {
namespace {

constexpr const char* kTypeLibRoot = "TypeLib\\";
constexpr const char* kFlagsKey = "FLAGS";
constexpr const char* kHelpDirKey = "HELPDIR";

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string LibraryKey(const com::GUID& libid) { return kTypeLibRoot + com::GuidToString(libid); }

// "TypeLib\{LIBID}\1.0": the version in hexadecimal, as the object model writes it.
std::string VersionKey(const com::GUID& libid, std::uint16_t major, std::uint16_t minor) {
  // Version 10.11 thus becomes the subkey a.b.
  return LibraryKey(libid) + '\\' + Hex(major) + '.' + Hex(minor);
}

const char* SysKindName(SYSKIND syskind) {
  switch (syskind) {
    case SYS_WIN16:
      return "win16";
    case SYS_MAC:
      return "mac";
    case SYS_WIN64:
      return "win64";
    case SYS_WIN32:
      break;
  }
  // SYS_WIN32 breaks out to here, and so does a value outside the enumeration.
  return "win32";
}

}  // namespace

com::HRESULT RegisterTypeLib(Store& store, const TypeLibAttributes& library) {
  if (library.path.empty()) return com::E_INVALIDARG;
  const std::string version =
      VersionKey(library.libid, library.major_version, library.minor_version);
  const std::string locale = version + '\\' + Hex(library.lcid);
  try {
    store.WriteEntry(version, "", library.help_string.empty() ? library.name : library.help_string);
    store.WriteEntry(version + '\\' + kFlagsKey, "", std::to_string(library.flags));
    store.WriteEntry(version + '\\' + kHelpDirKey, "", library.help_dir);
    store.WriteEntry(locale + '\\' + SysKindName(library.syskind), "", library.path);
  } catch (const com::EOleRegistrationError&) {
    return TYPE_E_REGISTRYACCESS;
  }
  return com::S_OK;
}

com::HRESULT UnRegisterTypeLib(Store& store, const com::GUID& libid, std::uint16_t major_version,
                               std::uint16_t minor_version, std::uint32_t lcid, SYSKIND syskind) {
  const std::string version = VersionKey(libid, major_version, minor_version);
  const std::string locale = version + '\\' + Hex(lcid);
  try {
    // Checked first because DeleteKey reports nothing: a version that was never registered would
    // otherwise look like success.
    if (store.Load().Find(version) == nullptr) return TYPE_E_REGISTRYACCESS;
    store.DeleteKey(locale + '\\' + SysKindName(syskind));
    // Stays in place while another system kind is registered under this locale; the loop then
    // finds it and returns.
    store.DeleteKey(locale);
    // FLAGS and HELPDIR belong to the version as a whole: they go with its last locale.
    for (const std::string& name : store.Load().SubKeyNames(version)) {
      if (!Hive::SameName(name, kFlagsKey) && !Hive::SameName(name, kHelpDirKey)) {
        return com::S_OK;
      }
    }
  } catch (const StoreError&) {
    return TYPE_E_REGISTRYACCESS;
  }
  // These two must go before the version key, which DeleteKey would keep while it has subkeys.
  store.DeleteKey(version + '\\' + kFlagsKey);
  store.DeleteKey(version + '\\' + kHelpDirKey);
  store.DeleteKey(version);
  store.DeleteKey(LibraryKey(libid));
  return com::S_OK;
}

}  // namespace registry
