// The type library pro_dorva and the library midas.dll that it imports, as data, with the
// invokers through which late-bound calls reach the method-table entries of Idorva.
#include "remote/pro_dorva_TLB.h"

#include "platform/com/exception.h"

namespace pro_dorva_TLB {
namespace {

using com::HRESULT;
using com::ParamDesc;
using com::Variant;

// The texts of the library.
constexpr char kLibraryName[] = "pro_dorva";
constexpr char kLibraryHelp[] = "Project1 Library";
constexpr char kInterfaceHelp[] = "Dispatch interface for dorva Object";
constexpr char kClassName[] = "dorva";
constexpr char kClassHelp[] = "dorva Object";
constexpr char kMidasName[] = "Midas";
constexpr char kStdOleFile[] = "stdole2.tlb";
constexpr char kMidasFile[] = "midas.dll";
constexpr com::LCID kEnglishUnitedStates = 0x409;

// Both interfaces are dual: dispatch interfaces that also have their method tables.
constexpr std::uint16_t kDualInterfaceFlags =
    com::TYPEFLAG_FDUAL | com::TYPEFLAG_FOLEAUTOMATION | com::TYPEFLAG_FDISPATCHABLE;

// Entries of the method table; IAppServer's members take their entry numbers as dispatch
// identifiers (docs/dispatch-ids.md).
constexpr int kFirstAppServerEntry = 7;
// Also the number of entries in IAppServer's table: entries 0 to 13 make 14, so AppServerType
// passes it as the table size. An entry added to IAppServer moves misu_ilja and mast_select up by
// one.
constexpr int kFirstDorvaEntry = 14;
// Counts the inherited entries as well: 14 from IAppServer and its bases, plus the two that Idorva
// adds.
constexpr int kDorvaEntries = 16;
// These identifiers are independent of the entry numbers, and 2 is left unassigned. A late-bound
// client may have stored them, so they must not change, and they must stay clear of 7 to 13, which
// the inherited functions use.
constexpr com::DISPID kMisuIljaId = 1;
constexpr com::DISPID kMastSelectId = 3;

// Parameter kinds as the library declares them.
ParamDesc InBstr(const char* name) { return {name, com::VT_BSTR, com::PARAMFLAG_FIN}; }
ParamDesc InVariant(const char* name) { return {name, com::VT_VARIANT, com::PARAMFLAG_FIN}; }
ParamDesc InLong(const char* name) { return {name, com::VT_I4, com::PARAMFLAG_FIN}; }
// For a result only: the invoker lends the entry a local integer and then stores it in the
// caller's variant, whose incoming value is not read.
ParamDesc OutLong(const char* name) {
  return {name, com::VT_BYREF | com::VT_I4, com::PARAMFLAG_FOUT};
}
// The entry gets the caller's own variant, so it can read the content and replace it in place.
ParamDesc InOutVariant(const char* name) {
  return {name, com::kVariantByRef, com::PARAMFLAG_FIN | com::PARAMFLAG_FOUT};
}
// Declared as the last parameter, yet it has no slot in an invoker's args; the result's target
// arrives as the separate retval pointer.
ParamDesc RetvalVariant(const char* name) {
  return {name, com::kVariantByRef, com::PARAMFLAG_FOUT | com::PARAMFLAG_FRETVAL};
}

// Describes a function as a method-table entry that also has a dispatch identifier. The offset is
// the entry number times the entry size: with 4-byte entries, misu_ilja at entry 14 lies at 56 and
// mast_select at 60. The function itself returns an HRESULT; the value a late-bound caller sees
// comes from the parameter flagged as retval.
com::FuncDesc Method(const char* name, com::DISPID id, int entry, std::vector<ParamDesc> params,
                     com::Invoker invoker) {
  com::FuncDesc func;
  func.name = name;
  func.memid = id;
  func.func_kind = com::FUNC_PUREVIRTUAL;
  func.invoke_kind = com::INVOKE_FUNC;
  func.call_conv = com::CC_STDCALL;
  func.vtable_offset = static_cast<std::int16_t>(entry * com::kMethodTableEntryBytes);
  func.result_type = com::VT_HRESULT;
  func.params = std::move(params);
  func.invoker = invoker;
  return func;
}

// The target of an [out] or [in, out] argument, which the dispatcher passes as a reference.
Variant* Ref(const Variant& argument) {
  Variant* target = argument.AsByRef();
  // An argument passed by value has no target to write to. Guarded turns this exception into the
  // return code E_POINTER.
  if (target == nullptr) throw com::EOleSysError(com::E_POINTER);
  return target;
}

// An invoker body gets the interface as the IAppServer pointer that late-bound calls pass.
using InvokerBody = HRESULT (*)(IAppServer* server, Variant* args, Variant* retval);

// Turns a body into an invoker: an argument of a shape the body cannot take is refused with
// its code instead of leaving the invoker as an exception.
template <InvokerBody body>
HRESULT Guarded(void* interface_ptr, Variant* args, Variant* retval) {
  try {
    // The void pointer must have been made from an IAppServer pointer: static_cast restores the
    // type without adjusting or checking anything.
    return body(static_cast<IAppServer*>(interface_ptr), args, retval);
  } catch (const com::EOleSysError& error) {
    return error.ErrorCode();
  } catch (...) {
    // Takes whatever else is thrown, whether while an argument is converted or inside the called
    // entry, and reports it as a type mismatch.
    return com::DISP_E_TYPEMISMATCH;
  }
}

// Has no run-time check, so it may serve only functions described in Idorva's own type, where the
// object behind the pointer is an Idorva.
Idorva* Dorva(IAppServer* server) { return static_cast<Idorva*>(server); }

HRESULT CallApplyUpdates(IAppServer* server, Variant* args, Variant* retval) {
  std::int32_t error_count = 0;
  // Resolved before the call, so an ErrorCount passed by value is refused before the server has
  // applied any update.
  Variant* error_count_out = Ref(args[3]);
  // The count is stored in the caller's variant whatever hr says; an entry that fails without
  // setting it leaves 0 there.
  const HRESULT hr = server->AS_ApplyUpdates(args[0].AsBstr(), args[1], args[2].AsI4(),
                                             &error_count, Ref(args[4]), retval);
  *error_count_out = Variant::I4(error_count);
  return hr;
}

// args follows the declared order without the result: RecsOut is 2, Params 5 and OwnerData 6.
// RecsOut goes through a local integer, as ErrorCount does in CallApplyUpdates.
HRESULT CallGetRecords(IAppServer* server, Variant* args, Variant* retval) {
  std::int32_t recs_out = 0;
  Variant* recs_out_ref = Ref(args[2]);
  const HRESULT hr =
      server->AS_GetRecords(args[0].AsBstr(), args[1].AsI4(), &recs_out, args[3].AsI4(),
                            args[4].AsBstr(), Ref(args[5]), Ref(args[6]), retval);
  *recs_out_ref = Variant::I4(recs_out);
  return hr;
}

HRESULT CallDataRequest(IAppServer* server, Variant* args, Variant* retval) {
  return server->AS_DataRequest(args[0].AsBstr(), args[1], retval);
}

// The function declares nothing but its result, so args is not touched and may be empty.
HRESULT CallGetProviderNames(IAppServer* server, Variant*, Variant* retval) {
  return server->AS_GetProviderNames(retval);
}

HRESULT CallGetParams(IAppServer* server, Variant* args, Variant* retval) {
  return server->AS_GetParams(args[0].AsBstr(), Ref(args[1]), retval);
}

HRESULT CallRowRequest(IAppServer* server, Variant* args, Variant* retval) {
  return server->AS_RowRequest(args[0].AsBstr(), args[1], args[2].AsI4(), Ref(args[3]), retval);
}

// AS_Execute declares no result parameter, so retval is ignored; what the entry has to return
// travels through Params and OwnerData.
HRESULT CallExecute(IAppServer* server, Variant* args, Variant*) {
  return server->AS_Execute(args[0].AsBstr(), args[1].AsBstr(), Ref(args[2]), Ref(args[3]));
}

HRESULT CallMisuIlja(IAppServer* server, Variant* args, Variant* retval) {
  return Dorva(server)->misu_ilja(args[0].AsBstr(), retval);
}

HRESULT CallMastSelect(IAppServer* server, Variant* args, Variant* retval) {
  return Dorva(server)->mast_select(args[0].AsBstr(), args[1].AsBstr(), retval);
}

// A type of the library, at the library's version.
com::TypeDesc Type(const char* name, com::TYPEKIND kind, const com::GUID& guid, std::uint16_t flags,
                   std::vector<com::ImplTypeDesc> impl_types) {
  com::TypeDesc type;
  type.name = name;
  type.kind = kind;
  type.guid = guid;
  // IAppServer gets these numbers too, although it belongs to midas.dll; that fits while both
  // libraries are at 1.0. Raising the version of pro_dorva here would raise that of IAppServer
  // with it.
  type.major_version = kMajorVersion;
  type.minor_version = kMinorVersion;
  type.flags = flags;
  type.impl_types = std::move(impl_types);
  return type;
}

com::TypeDesc DualInterface(const char* name, const com::GUID& iid, const com::GUID& base,
                            int entries) {
  // The base is named by its identifier only; the library that describes it has to be among the
  // imports of the library that holds this type.
  com::TypeDesc type = Type(name, com::TKIND_DISPATCH, iid, kDualInterfaceFlags, {{base, 0}});
  // The size covers the whole table, not just the functions listed in funcs: at 4 bytes an entry,
  // 16 entries give 64 for Idorva and 14 give 56 for IAppServer.
  type.vtable_size = static_cast<std::uint16_t>(entries * com::kMethodTableEntryBytes);
  type.alignment = 4;
  type.instance_size = 4;
  return type;
}

com::TypeDesc AppServerType() {
  com::TypeDesc type =
      DualInterface("IAppServer", IID_IAppServer, com::IID_IDispatch, kFirstDorvaEntry);
  // One counter gives both the dispatch identifier and the table position: AS_ApplyUpdates gets 7
  // and AS_Execute, the seventh, gets 13. The add calls must therefore keep the order of the
  // virtual functions in IAppServer; swapping two would exchange their identifiers and offsets.
  int entry = kFirstAppServerEntry;
  const auto add = [&](const char* name, std::vector<ParamDesc> params, com::Invoker invoker) {
    type.funcs.push_back(Method(name, entry, entry, std::move(params), invoker));
    ++entry;
  };
  add("AS_ApplyUpdates",
      {InBstr("ProviderName"), InVariant("Delta"), InLong("MaxErrors"), OutLong("ErrorCount"),
       InOutVariant("OwnerData"), RetvalVariant("Result")},
      &Guarded<CallApplyUpdates>);
  add("AS_GetRecords",
      {InBstr("ProviderName"), InLong("Count"), OutLong("RecsOut"), InLong("Options"),
       InBstr("CommandText"), InOutVariant("Params"), InOutVariant("OwnerData"),
       RetvalVariant("Result")},
      &Guarded<CallGetRecords>);
  add("AS_DataRequest", {InBstr("ProviderName"), InVariant("Data"), RetvalVariant("Result")},
      &Guarded<CallDataRequest>);
  add("AS_GetProviderNames", {RetvalVariant("Result")}, &Guarded<CallGetProviderNames>);
  add("AS_GetParams", {InBstr("ProviderName"), InOutVariant("OwnerData"), RetvalVariant("Result")},
      &Guarded<CallGetParams>);
  add("AS_RowRequest",
      {InBstr("ProviderName"), InVariant("Row"), InLong("RequestType"), InOutVariant("OwnerData"),
       RetvalVariant("Result")},
      &Guarded<CallRowRequest>);
  add("AS_Execute",
      {InBstr("ProviderName"), InBstr("CommandText"), InOutVariant("Params"),
       InOutVariant("OwnerData")},
      &Guarded<CallExecute>);
  return type;
}

com::TypeDesc DorvaInterfaceType() {
  com::TypeDesc type = DualInterface("Idorva", IID_Idorva, IID_IAppServer, kDorvaEntries);
  type.help_string = kInterfaceHelp;
  // Only the functions that Idorva adds are listed; the AS_ functions are found through the base
  // type.
  type.funcs.push_back(Method("misu_ilja", kMisuIljaId, kFirstDorvaEntry,
                              {InBstr("ilja"), RetvalVariant("data")}, &Guarded<CallMisuIlja>));
  type.funcs.push_back(Method("mast_select", kMastSelectId, kFirstDorvaEntry + 1,
                              {InBstr("ilja"), InBstr("ilja1"), RetvalVariant("out")},
                              &Guarded<CallMastSelect>));
  return type;
}

com::TypeDesc DorvaClassType() {
  // The class can be created by clients, and Idorva is its default interface, the one a client
  // gets when it names none.
  com::TypeDesc type = Type(kClassName, com::TKIND_COCLASS, CLASS_dorva, com::TYPEFLAG_FCANCREATE,
                            {{IID_Idorva, com::IMPLTYPEFLAG_FDEFAULT}});
  type.help_string = kClassHelp;
  return type;
}

com::TypeLibData MakeMidasLibrary() {
  com::TypeLibData data;
  data.name = kMidasName;
  data.libid = LIBID_Midas;
  data.major_version = 1;
  data.minor_version = 0;
  data.lcid = 0;
  data.syskind = com::SYS_WIN32;
  data.imports = {{kStdOleFile, &com::StdOleLibrary()}};
  data.types = {AppServerType()};
  return data;
}

com::TypeLibData MakeDorvaLibrary() {
  com::TypeLibData data;
  data.name = kLibraryName;
  data.libid = LIBID_pro_dorva;
  data.major_version = kMajorVersion;
  data.minor_version = kMinorVersion;
  data.lcid = kEnglishUnitedStates;
  data.syskind = com::SYS_WIN32;
  data.flags = 0;
  data.help_string = kLibraryHelp;
  data.help_context = 0;
  // Imports are held by address and must outlive this data. MidasTypeLibData returns a
  // function-local static that is complete before the Dorva data is, so it is destroyed after it.
  data.imports = {{kStdOleFile, &com::StdOleLibrary()}, {kMidasFile, &MidasTypeLibData()}};
  // The order fixes the index of each type in the library: 0 is the interface, 1 the class.
  data.types = {DorvaInterfaceType(), DorvaClassType()};
  return data;
}

}  // namespace

const com::TypeLibData& MidasTypeLibData() {
  // Built on the first call; the language makes concurrent first callers wait until it is
  // complete.
  static const com::TypeLibData data = MakeMidasLibrary();
  return data;
}

const com::TypeLibData& DorvaTypeLibData() {
  static const com::TypeLibData data = MakeDorvaLibrary();
  return data;
}

com::ITypeLib* DorvaTypeLib() {
  static const com::ComPtr<com::ITypeLib> library = [] {
    com::ComPtr<com::ITypeLib> loaded;
    const HRESULT hr = com::LoadTypeLib(DorvaTypeLibData(), loaded.Put());
    // Throwing here leaves the static uninitialised, so the next call tries to load the library
    // again.
    if (com::Failed(hr)) throw com::EOleSysError(hr);
    return loaded;
  }();
  return library.Get();
}

}  // namespace pro_dorva_TLB
