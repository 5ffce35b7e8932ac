/*
 * Turns constant type library descriptions into objects that can be queried, and builds the
 * standard library that describes IUnknown and IDispatch. LoadTypeLib creates a library object,
 * which loads its imports recursively and makes one type-information object per description.
 * Lookups by name or member identifier search a type's own functions and then climb to its base,
 * which is found by GUID in the same library or in its imports. Type-information objects forward
 * their reference counting to the library that owns them, so they live and die together.
 */
#include "platform/com/typeinfo.h"

#include <memory>

#include "platform/com/ascii.h"

namespace com {

namespace {

// Copies each byte into one 16-bit unit without decoding, so a multi-byte encoding such as UTF-8
// would not survive; the text has to be ASCII.
WideString Widen(const std::string& text) { return WideString(text.begin(), text.end()); }

// Names of the type library are ASCII; they match without regard to case.
bool SameName(const WideString& a, const std::string& b) {
  // Equal lengths also keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9 instead of 0xFFE9.
    if (AsciiLower(a[i]) != AsciiLower(static_cast<char16_t>(static_cast<unsigned char>(b[i]))))
      return false;
  }
  return true;
}

// Makes an out parameter optional: a null pointer skips the store. Both arguments must deduce the
// same T, so the value needs the exact type of the target.
template <class T>
void SetIf(T* out, T value) {
  if (out) *out = std::move(value);
}

// Declared ahead because the two classes refer to each other; the TypeInfoObject members that call
// into the library are defined after LibraryObject is complete.
class LibraryObject;

// One type description of a loaded library. It has no count of its own: its references are
// the library's.
class TypeInfoObject final : public ITypeInfo {
 public:
  TypeInfoObject(LibraryObject* library, std::uint32_t index, const TypeDesc* desc)
      : library_(library), index_(index), desc_(desc) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  HRESULT GetTypeAttr(TypeAttr* attr) override;
  HRESULT GetFuncDesc(std::uint32_t index, const FuncDesc** desc) override {
    if (!desc) return E_POINTER;
    *desc = nullptr;
    if (index >= desc_->funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = &desc_->funcs[index];
    return S_OK;
  }
  HRESULT GetFuncDescOfMemId(DISPID memid, const FuncDesc** desc) override {
    if (!desc) return E_POINTER;
    *desc = Find([memid](const FuncDesc& f) { return f.memid == memid; });
    // Find returns null when neither the type nor its bases have the identifier, so *desc is null
    // whenever this fails for a non-null desc.
    return *desc ? S_OK : TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetNames(DISPID memid, std::vector<WideString>* names) override {
    if (!names) return E_POINTER;
    names->clear();
    const FuncDesc* f = nullptr;
    if (HRESULT hr = GetFuncDescOfMemId(memid, &f); Failed(hr)) return hr;
    names->push_back(Widen(f->name));
    for (const ParamDesc& p : f->params) names->push_back(Widen(p.name));
    return S_OK;
  }
  HRESULT GetIDsOfNames(const WideString* names, std::uint32_t count, DISPID* ids) override;
  HRESULT GetDocumentation(DISPID memid, WideString* name, WideString* doc_string,
                           std::uint32_t* help_context, WideString* help_file) override;
  HRESULT GetImplTypeInfo(std::uint32_t index, ITypeInfo** info) override;
  HRESULT GetImplTypeFlags(std::uint32_t index, std::int32_t* flags) override {
    if (!flags) return E_POINTER;
    if (index >= desc_->impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = desc_->impl_types[index].flags;
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** library, std::uint32_t* index) override;
  const TypeDesc& Desc() override { return *desc_; }

  // The first function, own ones first and then those of the base interfaces, that matches.
  template <class Match>
  const FuncDesc* Find(const Match& match);

 private:
  // A plain pointer, not a counted one: the library owns this object, and a reference back to it
  // would form a cycle that keeps both alive forever.
  LibraryObject* library_;
  std::uint32_t index_;
  // Points into the library data's vector of types, so that vector must not change while the
  // library is loaded.
  const TypeDesc* desc_;
};

class LibraryObject final : public RefCounted<LibraryObject, ITypeLib> {
 public:
  explicit LibraryObject(const TypeLibData& data) : data_(data) {
    // Each import is loaded as a library object of its own, which loads its own imports in turn. A
    // cycle among the imports would make this recursion endless. An import without data leaves an
    // empty entry, which FindType skips.
    for (const ImportDesc& import : data.imports) {
      ComPtr<ITypeLib> loaded;
      if (import.library) LoadTypeLib(*import.library, loaded.Put());
      imports_.push_back(std::move(loaded));
    }
    // Objects are made in the order of the descriptions, so types_[i] belongs to data_.types[i];
    // GetTypeInfoOfGuid relies on the shared index.
    for (std::uint32_t i = 0; i < data.types.size(); ++i) {
      types_.push_back(std::make_unique<TypeInfoObject>(this, i, &data.types[i]));
    }
  }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_ITypeLib) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
  }
  std::uint32_t GetTypeInfoCount() override { return static_cast<std::uint32_t>(types_.size()); }
  HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = types_[index].get();
    // Counts the reference handed out with *info, since a type information's Release lowers the
    // library's count.
    AddRef();
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    for (std::uint32_t i = 0; i < data_.types.size(); ++i) {
      if (data_.types[i].guid == guid) return GetTypeInfo(i, info);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLibAttr* attr) override {
    if (!attr) return E_POINTER;
    *attr = {data_.libid,         data_.lcid,          data_.syskind,
             data_.major_version, data_.minor_version, data_.flags};
    return S_OK;
  }
  HRESULT GetDocumentation(std::int32_t index, WideString* name, WideString* doc_string,
                           std::uint32_t* help_context, WideString* help_file) override {
    if (index == -1) {
      SetIf(name, Widen(data_.name));
      SetIf(doc_string, Widen(data_.help_string));
      SetIf(help_context, data_.help_context);
      SetIf(help_file, Widen(data_.help_file));
      return S_OK;
    }
    // The test for negative values must come before the cast, which would turn them into huge
    // unsigned numbers.
    if (index < 0 || static_cast<std::size_t>(index) >= types_.size()) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    return types_[index]->GetDocumentation(MEMBERID_NIL, name, doc_string, help_context, help_file);
  }
  const TypeLibData& Data() override { return data_; }

  // A type of this library or, failing that, of an imported one (in import order).
  HRESULT FindType(const GUID& guid, ITypeInfo** info) {
    if (Succeeded(GetTypeInfoOfGuid(guid, info))) return S_OK;
    for (const ComPtr<ITypeLib>& import : imports_) {
      // The downcast holds because imports_ is filled only by LoadTypeLib, which makes nothing but
      // LibraryObject. The search goes depth first: an import's own imports are tried before the
      // next import.
      if (import && Succeeded(static_cast<LibraryObject*>(import.Get())->FindType(guid, info))) {
        return S_OK;
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

 private:
  friend RefCounted;
  ~LibraryObject() = default;

  const TypeLibData& data_;
  std::vector<ComPtr<ITypeLib>> imports_;
  std::vector<std::unique_ptr<TypeInfoObject>> types_;
};

// Asking for IUnknown yields the type information itself, not the library: the two are separate
// objects to a caller, although they share a count.
HRESULT TypeInfoObject::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_ITypeInfo) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<ITypeInfo*>(this);
  AddRef();
  return S_OK;
}
std::uint32_t TypeInfoObject::AddRef() { return library_->AddRef(); }
// May destroy this object along with the library. With a new library (count 1) and one type
// information taken from it (count 2), releasing the library pointer leaves 1; this Release then
// reaches 0 and deletes both.
std::uint32_t TypeInfoObject::Release() { return library_->Release(); }

HRESULT TypeInfoObject::GetTypeAttr(TypeAttr* attr) {
  if (!attr) return E_POINTER;
  // The counts below cover the type's own functions only, while the method-table size includes
  // inherited entries: the standard IDispatch reports 4 functions and 28 bytes, which is 7
  // entries.
  const TypeDesc& d = *desc_;
  *attr = {d.guid,
           library_->Data().lcid,
           d.kind,
           static_cast<std::uint16_t>(d.funcs.size()),
           0,
           static_cast<std::uint16_t>(d.impl_types.size()),
           d.vtable_size,
           d.alignment,
           d.instance_size,
           d.flags,
           d.major_version,
           d.minor_version};
  return S_OK;
}

// Recurses along the chain of bases. Looking for Release on the standard IDispatch misses its 4
// functions, follows impl_types[0] to IUnknown and finds it there. Because own functions come
// first, they hide a base function that matches too.
template <class Match>
const FuncDesc* TypeInfoObject::Find(const Match& match) {
  for (const FuncDesc& f : desc_->funcs) {
    if (match(f)) return &f;
  }
  // An interface's one implemented type is its base; a class's are not inherited from.
  if (desc_->kind == TKIND_COCLASS || desc_->impl_types.empty()) return nullptr;
  ComPtr<ITypeInfo> base;
  // A base that cannot be resolved, for instance because its library is not imported, ends the
  // search as if nothing matched.
  if (Failed(GetImplTypeInfo(0, base.Put()))) return nullptr;
  // The base belongs to this library or to one it holds, so its data outlives this call.
  return static_cast<TypeInfoObject*>(base.Get())->Find(match);
}

// names[0] is a function and the rest are its parameters, whose identifiers are their positions.
// For {"invoke", "LCID"} on the standard IDispatch the result is {0x60010003, 2}, as lcid is the
// third parameter.
HRESULT TypeInfoObject::GetIDsOfNames(const WideString* names, std::uint32_t count, DISPID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  // Marks all entries as unresolved first, so that an early return leaves defined values and the
  // loops below can tell which names were matched.
  for (std::uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const FuncDesc* f = Find([&](const FuncDesc& f) { return SameName(names[0], f.name); });
  if (!f) return DISP_E_UNKNOWNNAME;
  ids[0] = f->memid;
  HRESULT hr = S_OK;
  for (std::uint32_t i = 1; i < count; ++i) {
    for (std::size_t p = 0; p < f->params.size() && ids[i] == DISPID_UNKNOWN; ++p) {
      if (SameName(names[i], f->params[p].name)) ids[i] = static_cast<DISPID>(p);
    }
    // Carries on after a miss, so the remaining names are still resolved; one unknown name is
    // enough to make the whole call return the error.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT TypeInfoObject::GetDocumentation(DISPID memid, WideString* name, WideString* doc_string,
                                         std::uint32_t* help_context, WideString* help_file) {
  SetIf(help_file, Widen(library_->Data().help_file));
  if (memid == MEMBERID_NIL) {
    SetIf(name, Widen(desc_->name));
    SetIf(doc_string, Widen(desc_->help_string));
    SetIf(help_context, desc_->help_context);
    return S_OK;
  }
  const FuncDesc* f = nullptr;
  if (HRESULT hr = GetFuncDescOfMemId(memid, &f); Failed(hr)) return hr;
  SetIf(name, Widen(f->name));
  SetIf(doc_string, Widen(f->help_string));
  SetIf(help_context, f->help_context);
  return S_OK;
}

HRESULT TypeInfoObject::GetImplTypeInfo(std::uint32_t index, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index >= desc_->impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
  return library_->FindType(desc_->impl_types[index].iid, info);
}

HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** library, std::uint32_t* index) {
  if (!library) return E_POINTER;
  // The reference belongs to the caller, who must release it. The index, unlike the library, is
  // optional.
  library_->AddRef();
  *library = library_;
  SetIf(index, index_);
  return S_OK;
}

// The standard library's two interfaces. Their members are reached only through the method
// table, so they carry no invokers and are restricted.
FuncDesc StdFunc(const char* name, DISPID memid, int entry, std::uint16_t result_type,
                 std::vector<ParamDesc> params) {
  FuncDesc f;
  f.name = name;
  f.memid = memid;
  // Entry numbers count from the start of the whole table, inherited entries included: Invoke is
  // entry 6, at byte offset 24.
  f.vtable_offset = static_cast<std::int16_t>(entry * kMethodTableEntryBytes);
  f.func_flags = FUNCFLAG_FRESTRICTED;
  f.result_type = result_type;
  f.params = std::move(params);
  return f;
}

TypeLibData MakeStdOle() {
  // Stands for each pointer parameter, whatever it points to; the descriptions below do not record
  // the pointed-to type.
  constexpr std::uint16_t kPointer = VT_BYREF | VT_VOID;
  constexpr std::uint16_t kOut = PARAMFLAG_FOUT;
  constexpr std::uint16_t kIn = PARAMFLAG_FIN;
  TypeLibData lib;
  lib.name = "stdole";
  lib.libid = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  lib.major_version = 2;
  lib.help_string = "OLE Automation";

  TypeDesc unknown;
  unknown.name = "IUnknown";
  unknown.guid = IID_IUnknown;
  unknown.flags = TYPEFLAG_FHIDDEN;
  unknown.vtable_size = 3 * kMethodTableEntryBytes;
  unknown.funcs = {
      StdFunc("QueryInterface", 0x60000000, 0, VT_HRESULT,
              {{"riid", kPointer, kIn}, {"ppvObj", kPointer, kOut}}),
      StdFunc("AddRef", 0x60000001, 1, VT_I4, {}),
      StdFunc("Release", 0x60000002, 2, VT_I4, {}),
  };

  TypeDesc dispatch;
  dispatch.name = "IDispatch";
  dispatch.guid = IID_IDispatch;
  // Three entries inherited from IUnknown plus four of its own, which is why the functions below
  // start at entry 3.
  dispatch.vtable_size = 7 * kMethodTableEntryBytes;
  // Names the base by GUID only; it resolves within this library because IUnknown is in the same
  // list of types.
  dispatch.impl_types = {{IID_IUnknown, 0}};
  dispatch.funcs = {
      StdFunc("GetTypeInfoCount", 0x60010000, 3, VT_HRESULT, {{"pctinfo", kPointer, kOut}}),
      StdFunc("GetTypeInfo", 0x60010001, 4, VT_HRESULT,
              {{"itinfo", VT_I4, kIn}, {"lcid", VT_I4, kIn}, {"pptinfo", kPointer, kOut}}),
      StdFunc("GetIDsOfNames", 0x60010002, 5, VT_HRESULT,
              {{"riid", kPointer, kIn},
               {"rgszNames", kPointer, kIn},
               {"cNames", VT_I4, kIn},
               {"lcid", VT_I4, kIn},
               {"rgdispid", kPointer, kOut}}),
      StdFunc("Invoke", 0x60010003, 6, VT_HRESULT,
              {{"dispidMember", VT_I4, kIn},
               {"riid", kPointer, kIn},
               {"lcid", VT_I4, kIn},
               {"wFlags", VT_I2, kIn},
               {"pdispparams", kPointer, kIn},
               {"pvarResult", kPointer, kOut},
               {"pexcepinfo", kPointer, kOut},
               {"puArgErr", kPointer, kOut}}),
  };
  lib.types = {std::move(unknown), std::move(dispatch)};
  return lib;
}

}  // namespace

const TypeLibData& StdOleLibrary() {
  // Built on the first call, with initialisation that is safe across threads, and then kept.
  // Callers may hold its address, as ImportDesc does, because each call returns the same object.
  static const TypeLibData library = MakeStdOle();
  return library;
}

// The new object starts with a count of one, and that reference passes to the caller, so no AddRef
// is needed here. The object refers to data instead of copying it.
HRESULT LoadTypeLib(const TypeLibData& data, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = new LibraryObject(data);
  return S_OK;
}

}  // namespace com
