// Type information: a type library written as data compiled into the program (library
// attributes, imported libraries, type descriptions with their functions and parameters), and
// the objects that answer questions about it (ITypeLib, ITypeInfo, IProvideClassInfo).
// The data is constant and outlives every library object made from it. A loaded library and its
// type-information objects are immutable and share one atomic reference count (a reference to
// any of them keeps the whole library, and the libraries it imports, alive); any thread may use
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/com/widestring.h"

namespace com {

enum TYPEKIND : std::uint16_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum SYSKIND : std::uint16_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

enum FUNCKIND : std::uint16_t {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4,
};

enum INVOKEKIND : std::uint16_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

enum CALLCONV : std::uint16_t { CC_CDECL = 1, CC_PASCAL = 2, CC_STDCALL = 4 };

inline constexpr std::uint16_t TYPEFLAG_FAPPOBJECT = 0x1;
inline constexpr std::uint16_t TYPEFLAG_FCANCREATE = 0x2;
inline constexpr std::uint16_t TYPEFLAG_FLICENSED = 0x4;
inline constexpr std::uint16_t TYPEFLAG_FPREDECLID = 0x8;
inline constexpr std::uint16_t TYPEFLAG_FHIDDEN = 0x10;
inline constexpr std::uint16_t TYPEFLAG_FCONTROL = 0x20;
inline constexpr std::uint16_t TYPEFLAG_FDUAL = 0x40;
inline constexpr std::uint16_t TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr std::uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr std::uint16_t TYPEFLAG_FRESTRICTED = 0x200;
inline constexpr std::uint16_t TYPEFLAG_FAGGREGATABLE = 0x400;
inline constexpr std::uint16_t TYPEFLAG_FREPLACEABLE = 0x800;
inline constexpr std::uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;

inline constexpr std::uint16_t FUNCFLAG_FRESTRICTED = 0x1;
inline constexpr std::uint16_t FUNCFLAG_FHIDDEN = 0x40;

inline constexpr std::uint16_t PARAMFLAG_NONE = 0;
inline constexpr std::uint16_t PARAMFLAG_FIN = 0x1;
inline constexpr std::uint16_t PARAMFLAG_FOUT = 0x2;
inline constexpr std::uint16_t PARAMFLAG_FLCID = 0x4;
inline constexpr std::uint16_t PARAMFLAG_FRETVAL = 0x8;
inline constexpr std::uint16_t PARAMFLAG_FOPT = 0x10;
inline constexpr std::uint16_t PARAMFLAG_FHASDEFAULT = 0x20;

inline constexpr std::int32_t IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr std::int32_t IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr std::int32_t IMPLTYPEFLAG_FRESTRICTED = 0x4;

// The size of one method-table entry in the libraries' layout (SYS_WIN32: 32-bit pointers), so
// a function's method-table offset is its entry number times this.
inline constexpr std::int16_t kMethodTableEntryBytes = 4;

// Calls one method-table entry of an interface. `converted_args` holds the arguments in declared
// order (the [out, retval] parameter excluded): [in] ones converted to their declared types,
// [out] and [in, out] ones as Variant::ByRef. `retval` is never null; the method's [out, retval]
// value goes there. The interface's owner supplies one invoker per entry, because C++ cannot
// call a method-table slot generically. An invoker must not throw.
using Invoker = HRESULT (*)(void* interface_ptr, Variant* converted_args, Variant* retval);

struct ParamDesc {
  std::string name;
  // The declared type; VT_BYREF marks a pointer ([out] and [in, out] parameters).
  std::uint16_t type = VT_VARIANT;
  std::uint16_t flags = PARAMFLAG_NONE;
};

struct FuncDesc {
  std::string name;
  DISPID memid = 0;
  FUNCKIND func_kind = FUNC_PUREVIRTUAL;
  INVOKEKIND invoke_kind = INVOKE_FUNC;
  CALLCONV call_conv = CC_STDCALL;
  std::int16_t vtable_offset = 0;  // bytes: entry number * kMethodTableEntryBytes
  std::uint16_t func_flags = 0;
  std::uint16_t result_type = VT_HRESULT;
  std::int16_t optional_params = 0;
  std::vector<ParamDesc> params;
  std::string help_string;
  std::uint32_t help_context = 0;
  Invoker invoker = nullptr;  // null: the method cannot be called late-bound
};

inline int MethodTableEntry(const FuncDesc& f) { return f.vtable_offset / kMethodTableEntryBytes; }

// For an interface: its base interface; for a class: one implemented interface.
struct ImplTypeDesc {
  GUID iid;
  std::int32_t flags = 0;  // IMPLTYPEFLAG_*
};

struct TypeDesc {
  std::string name;
  TYPEKIND kind = TKIND_INTERFACE;
  GUID guid = GUID_NULL;
  std::uint16_t major_version = 0, minor_version = 0;
  std::uint16_t flags = 0;  // TYPEFLAG_*
  std::string help_string;
  std::uint32_t help_context = 0;
  std::vector<FuncDesc> funcs;  // the type's own functions, not the inherited ones
  std::vector<ImplTypeDesc> impl_types;
  std::uint16_t vtable_size = 0;  // bytes, inherited entries included
  std::uint16_t alignment = 4;
  std::uint32_t instance_size = 4;
};

struct TypeLibData;

// A library whose types this one refers to; resolved in the order given.
struct ImportDesc {
  std::string file;  // "stdole2.tlb"
  const TypeLibData* library = nullptr;
};

struct TypeLibData {
  std::string name;
  GUID libid = GUID_NULL;
  std::uint16_t major_version = 0, minor_version = 0;
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN32;
  std::uint16_t flags = 0;
  std::string help_string;
  std::string help_file;
  std::uint32_t help_context = 0;
  std::vector<ImportDesc> imports;  // acyclic
  std::vector<TypeDesc> types;
};

// The platform's standard library: IUnknown and IDispatch, with restricted functions that
// cannot be called late-bound.
const TypeLibData& StdOleLibrary();

struct TypeAttr {
  GUID guid;
  LCID lcid;
  TYPEKIND kind;
  std::uint16_t funcs, vars, impl_types;
  std::uint16_t vtable_size, alignment;
  std::uint32_t instance_size;
  std::uint16_t flags;
  std::uint16_t major_version, minor_version;
};

struct TLibAttr {
  GUID libid;
  LCID lcid;
  SYSKIND syskind;
  std::uint16_t major_version, minor_version;
  std::uint16_t flags;
};

struct ITypeLib;

struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TypeAttr* attr) = 0;
  // The index-th of the type's own functions; TYPE_E_ELEMENTNOTFOUND past the end. The pointer
  // stays valid while a reference to the library is held.
  virtual HRESULT GetFuncDesc(std::uint32_t index, const FuncDesc** desc) = 0;
  // The function with this identifier, the type's own first, then those it inherits;
  // TYPE_E_ELEMENTNOTFOUND when there is none.
  virtual HRESULT GetFuncDescOfMemId(DISPID memid, const FuncDesc** desc) = 0;
  // The function's name followed by its parameters' names.
  virtual HRESULT GetNames(DISPID memid, std::vector<WideString>* names) = 0;
  // See DispGetIDsOfNames.
  virtual HRESULT GetIDsOfNames(const WideString* names, std::uint32_t count, DISPID* ids) = 0;
  // For MEMBERID_NIL the type's own name, help string and help context; else the function's.
  // The help file is the library's. Any out pointer may be null.
  virtual HRESULT GetDocumentation(DISPID memid, WideString* name, WideString* doc_string,
                                   std::uint32_t* help_context, WideString* help_file) = 0;
  // The index-th implemented (or base) type, looked up by GUID in this library and then in the
  // libraries it imports; TYPE_E_ELEMENTNOTFOUND past the end or when it cannot be found.
  virtual HRESULT GetImplTypeInfo(std::uint32_t index, ITypeInfo** info) = 0;
  virtual HRESULT GetImplTypeFlags(std::uint32_t index, std::int32_t* flags) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** library, std::uint32_t* index) = 0;
  // The description itself, for readers inside the process.
  virtual const TypeDesc& Desc() = 0;

 protected:
  ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
  virtual std::uint32_t GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) = 0;
  // A type of this library (not of its imports); TYPE_E_ELEMENTNOTFOUND when absent.
  virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLibAttr* attr) = 0;
  // index -1: the library's own name, help string, help context and help file.
  virtual HRESULT GetDocumentation(std::int32_t index, WideString* name, WideString* doc_string,
                                   std::uint32_t* help_context, WideString* help_file) = 0;
  virtual const TypeLibData& Data() = 0;

 protected:
  ~ITypeLib() = default;
};

struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

// Makes a library object from its data, with its imported libraries. The library answers
// IUnknown and ITypeLib, its type informations IUnknown and ITypeInfo.
HRESULT LoadTypeLib(const TypeLibData& data, ITypeLib** out);

}  // namespace com
