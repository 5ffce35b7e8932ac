// Type library registration in the registry store: the keys a registered type library has under
// TypeLib\{LIBID}\<major>.<minor> (its help string as the default value, the library's file under
// <locale>\<system kind>, FLAGS and HELPDIR), written and removed the way the object model's
// RegisterTypeLib and UnRegisterTypeLib do. The library is described by a plain record, so this
// layer knows nothing of the libraries it registers.
// Owner: the registry layer. Stateless: any thread may call it (the store serialises changes).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/registry/store.h"

namespace registry {

// The system a library's file is registered for; the name of its subkey.
enum SYSKIND : int { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

// The registry could not be read or written while registering a type library.
using com::TYPE_E_REGISTRYACCESS;

struct TypeLibAttributes {
  com::GUID libid = com::GUID_NULL;
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
  std::uint32_t lcid = 0;  // the locale; 0 is neutral
  SYSKIND syskind = SYS_WIN32;
  std::uint16_t flags = 0;  // the library's flags as FLAGS shows them
  std::string name;
  std::string help_string;  // the version key's default value; the name when empty
  std::string path;         // the file that holds the library
  std::string help_dir;     // the folder of its help file
};

// Writes the library's keys. S_OK; E_INVALIDARG without a path; TYPE_E_REGISTRYACCESS when an
// entry cannot be written (a protected key among them); the entries before it stay written.
com::HRESULT RegisterTypeLib(Store& store, const TypeLibAttributes& library);

// Removes the registration of one version, locale and system kind of a library, then the keys
// that are left empty by it: the locale key, the version key with FLAGS and HELPDIR when no
// other locale is registered, and the library key when no other version is. S_OK, or
// TYPE_E_REGISTRYACCESS when that version is not registered or the store cannot be read.
com::HRESULT UnRegisterTypeLib(Store& store, const com::GUID& libid, std::uint16_t major_version,
                               std::uint16_t minor_version, std::uint32_t lcid, SYSKIND syskind);

}  // namespace registry
