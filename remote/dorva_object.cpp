// The COM object of one client and the method table of its module.
#include "remote/dorva_object.h"

#include <utility>

#include "platform/com/exception.h"
#include "platform/settings/settings.h"
#include "remote/safecall.h"

namespace remote {
namespace {

using com::HRESULT;
using pro_dorva_TLB::IAppServer;
using pro_dorva_TLB::Idorva;

// The one type information that GetTypeInfo gives.
constexpr std::uint32_t kTypeInfoCount = 1;

// Turns a failed lookup into an exception, so the constructor's initializers can use the result
// directly and an object without its type information never comes into being.
com::ComPtr<com::ITypeInfo> TypeInfoOf(const com::GUID& guid) {
  com::ComPtr<com::ITypeInfo> info;
  const HRESULT hr = pro_dorva_TLB::DorvaTypeLib()->GetTypeInfoOfGuid(guid, info.Put());
  if (com::Failed(hr)) throw com::EOleSysError(hr);
  return info;
}

// Hands out `pointer` with one reference added.
HRESULT Answer(com::IUnknown* pointer, void** object) {
  // For the module's interfaces this call lands in ModuleInterface::AddRef and so in the owner's
  // count. The address is stored as it came, so callers must first cast to the very interface that
  // was asked for.
  pointer->AddRef();
  *object = pointer;
  return com::S_OK;
}

}  // namespace

// An empty hook is allowed and tells nobody; calling it unchecked would throw
// std::bad_function_call.
TVCLAutoObject::CountedLife::CountedLife(CreationHook hook) : hook_(std::move(hook)) {
  if (hook_) hook_(true);
}

// The hook must not throw here: destructors are noexcept by default, so an escaping exception
// would end the program.
TVCLAutoObject::CountedLife::~CountedLife() {
  if (hook_) hook_(false);
}

// The order of the members matters. counted_ comes first, so the hook hears true before anything
// that may throw; if a type information lookup or Tdorva then throws, this object's destructor
// does not run, but the finished members' destructors do, and the hook hears false. In a normal
// destruction counted_ goes after the module and both type informations, so false is told only
// once they are released.
TVCLAutoObject::TVCLAutoObject(const settings::Settings& settings, CreationHook hook)
    : counted_(std::move(hook)),
      interface_info_(TypeInfoOf(pro_dorva_TLB::IID_Idorva)),
      class_info_(TypeInfoOf(pro_dorva_TLB::CLASS_dorva)),
      module_(std::make_unique<Tdorva>(settings)) {}

HRESULT TVCLAutoObject::CreateObject(const settings::Settings& settings, CreationHook hook,
                                     const com::GUID& iid, void** object) {
  // Checked before anything is built, so this failure never reaches the hook.
  if (object == nullptr) return com::E_POINTER;
  *object = nullptr;
  auto* created = new TVCLAutoObject(settings, std::move(hook));
  // Kept in a local because `created` may be gone after Release. With a known iid the count goes
  // 1, 2 and back to 1, the client's; with an unknown one it goes from 1 to 0 and the object is
  // destroyed, while *object stays null.
  const HRESULT hr = created->QueryInterface(iid, object);
  // The creator's reference goes; without the client's the object goes with it.
  created->Release();
  return hr;
}

// Clears *object before comparing, so an unknown iid leaves null there and adds no reference. Each
// supported interface has its own cast, because the interfaces lie at different addresses within
// the object.
HRESULT TVCLAutoObject::QueryInterface(const com::GUID& iid, void** object) {
  if (object == nullptr) return com::E_POINTER;
  *object = nullptr;
  // COM compares IUnknown pointers to tell whether two interfaces belong to one object, so this
  // must give the same address whichever interface was asked.
  if (iid == com::IID_IUnknown) return Answer(Identity(), object);
  if (iid == com::IID_IDispatch) return Answer(static_cast<com::IDispatch*>(this), object);
  if (iid == com::IID_ISupportErrorInfo) {
    return Answer(static_cast<com::ISupportErrorInfo*>(this), object);
  }
  if (iid == com::IID_IProvideClassInfo) {
    return Answer(static_cast<com::IProvideClassInfo*>(this), object);
  }
  // module_interface_ is a member, not a separate allocation: the pointer stays valid just as long
  // as the owner, which the reference added here keeps alive.
  if (iid == pro_dorva_TLB::IID_Idorva) {
    return Answer(static_cast<Idorva*>(&module_interface_), object);
  }
  if (iid == pro_dorva_TLB::IID_IAppServer) {
    return Answer(static_cast<IAppServer*>(&module_interface_), object);
  }
  return com::E_NOINTERFACE;
}

HRESULT TVCLAutoObject::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return com::E_POINTER;
  *count = kTypeInfoCount;
  return com::S_OK;
}

HRESULT TVCLAutoObject::GetTypeInfo(std::uint32_t index, com::LCID, com::ITypeInfo** info) {
  if (info == nullptr) return com::E_POINTER;
  *info = nullptr;
  // kTypeInfoCount is 1, so 0 is the one valid index; index 1 already gets DISP_E_BADINDEX, with
  // *info null.
  if (index != 0) return com::DISP_E_BADINDEX;
  return Answer(interface_info_.Get(), reinterpret_cast<void**>(info));
}

// The interface id and the locale are ignored. The ids come from the type information of Idorva,
// the same one Invoke uses, so an id obtained here names the same method there.
HRESULT TVCLAutoObject::GetIDsOfNames(const com::GUID&, const com::WideString* names,
                                      std::uint32_t count, com::LCID, com::DISPID* ids) {
  return com::DispGetIDsOfNames(interface_info_.Get(), names, count, ids);
}

HRESULT TVCLAutoObject::Invoke(com::DISPID id, const com::GUID&, com::LCID, std::uint16_t flags,
                               com::DISPPARAMS* params, com::Variant* result,
                               com::EXCEPINFO* exception, std::uint32_t* arg_err) {
  // Late-bound calls pass the module's interface as its IAppServer part (see the invokers).
  return com::DispInvoke(static_cast<IAppServer*>(&module_interface_), interface_info_.Get(), id,
                         flags, params, result, exception, arg_err);
}

// This list repeats the interfaces that QueryInterface answers and must change together with it.
// S_FALSE is a success code in COM, so a caller has to compare with S_OK rather than test for
// failure.
HRESULT TVCLAutoObject::InterfaceSupportsErrorInfo(const com::GUID& iid) {
  const com::GUID answered[] = {com::IID_IUnknown,          com::IID_IDispatch,
                                com::IID_ISupportErrorInfo, com::IID_IProvideClassInfo,
                                pro_dorva_TLB::IID_Idorva,  pro_dorva_TLB::IID_IAppServer};
  for (const com::GUID& known : answered) {
    if (iid == known) return com::S_OK;
  }
  return com::S_FALSE;
}

HRESULT TVCLAutoObject::GetClassInfo(com::ITypeInfo** info) {
  if (info == nullptr) return com::E_POINTER;
  // Gives the class's type information, not the interface's as GetTypeInfo does. The reference
  // added belongs to the caller, who must release it.
  return Answer(class_info_.Get(), reinterpret_cast<void**>(info));
}

// Entries 0 to 6 of the module's table: the object's own.

HRESULT TVCLAutoObject::ModuleInterface::QueryInterface(const com::GUID& iid, void** object) {
  // Asking Idorva for IUnknown therefore gives the owner's identity, not the address of this
  // member.
  return owner_.QueryInterface(iid, object);
}

std::uint32_t TVCLAutoObject::ModuleInterface::AddRef() { return owner_.AddRef(); }

// May destroy the owner and with it this very member, so nothing here may touch owner_ after the
// call.
std::uint32_t TVCLAutoObject::ModuleInterface::Release() { return owner_.Release(); }

HRESULT TVCLAutoObject::ModuleInterface::GetTypeInfoCount(std::uint32_t* count) {
  return owner_.GetTypeInfoCount(count);
}

HRESULT TVCLAutoObject::ModuleInterface::GetTypeInfo(std::uint32_t index, com::LCID locale,
                                                     com::ITypeInfo** info) {
  return owner_.GetTypeInfo(index, locale, info);
}

HRESULT TVCLAutoObject::ModuleInterface::GetIDsOfNames(const com::GUID& iid,
                                                       const com::WideString* names,
                                                       std::uint32_t count, com::LCID locale,
                                                       com::DISPID* ids) {
  return owner_.GetIDsOfNames(iid, names, count, locale, ids);
}

HRESULT TVCLAutoObject::ModuleInterface::Invoke(com::DISPID id, const com::GUID& iid,
                                                com::LCID locale, std::uint16_t flags,
                                                com::DISPPARAMS* params, com::Variant* result,
                                                com::EXCEPINFO* exception, std::uint32_t* arg_err) {
  // A late-bound call made through Idorva goes up to the owner, whose Invoke hands
  // module_interface_ to DispInvoke as the target.
  return owner_.Invoke(id, iid, locale, flags, params, result, exception, arg_err);
}

// Entries 7 to 13: the module's providers, each call holding the module lock inside the
// module's IAppServer methods.

HRESULT TVCLAutoObject::ModuleInterface::AS_ApplyUpdates(
    const com::WideString& ProviderName, const com::Variant& Delta, std::int32_t MaxErrors,
    std::int32_t* ErrorCount, com::Variant* OwnerData, com::Variant* result) {
  // The module method answers through its parameters, and the HRESULT is SafeCall's alone.
  // SafeCall is handed only `result`; ErrorCount and OwnerData go straight to the module, so their
  // contents after a failure depend on how far it got.
  return SafeCall(result, [&] {
    owner_.Module().AS_ApplyUpdates(ProviderName, Delta, MaxErrors, ErrorCount, OwnerData, result);
  });
}

HRESULT TVCLAutoObject::ModuleInterface::AS_GetRecords(
    const com::WideString& ProviderName, std::int32_t Count, std::int32_t* RecsOut,
    std::int32_t Options, const com::WideString& CommandText, com::Variant* Params,
    com::Variant* OwnerData, com::Variant* result) {
  // The lambda captures by reference, so the caller's own RecsOut, Params and OwnerData are what
  // the module sees, without copies made here.
  return SafeCall(result, [&] {
    owner_.Module().AS_GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params,
                                  OwnerData, result);
  });
}

HRESULT TVCLAutoObject::ModuleInterface::AS_DataRequest(const com::WideString& ProviderName,
                                                        const com::Variant& Data,
                                                        com::Variant* result) {
  return SafeCall(result, [&] { owner_.Module().AS_DataRequest(ProviderName, Data, result); });
}

HRESULT TVCLAutoObject::ModuleInterface::AS_GetProviderNames(com::Variant* result) {
  return SafeCall(result, [&] { owner_.Module().AS_GetProviderNames(result); });
}

HRESULT TVCLAutoObject::ModuleInterface::AS_GetParams(const com::WideString& ProviderName,
                                                      com::Variant* OwnerData,
                                                      com::Variant* result) {
  return SafeCall(result, [&] { owner_.Module().AS_GetParams(ProviderName, OwnerData, result); });
}

HRESULT TVCLAutoObject::ModuleInterface::AS_RowRequest(const com::WideString& ProviderName,
                                                       const com::Variant& Row,
                                                       std::int32_t RequestType,
                                                       com::Variant* OwnerData,
                                                       com::Variant* result) {
  return SafeCall(result, [&] {
    owner_.Module().AS_RowRequest(ProviderName, Row, RequestType, OwnerData, result);
  });
}

HRESULT TVCLAutoObject::ModuleInterface::AS_Execute(const com::WideString& ProviderName,
                                                    const com::WideString& CommandText,
                                                    com::Variant* Params, com::Variant* OwnerData) {
  // This method has no result parameter, so SafeCall gets nullptr in its place and must be able to
  // take it.
  return SafeCall(
      nullptr, [&] { owner_.Module().AS_Execute(ProviderName, CommandText, Params, OwnerData); });
}

// Entries 14 and 15: the module's own operations, without the module lock (calls on one object
// are already one at a time on its thread).

HRESULT TVCLAutoObject::ModuleInterface::misu_ilja(const com::WideString& ilja,
                                                   com::Variant* data) {
  return SafeCall(data, [&] { owner_.Module().misu_ilja(ilja, data); });
}

HRESULT TVCLAutoObject::ModuleInterface::mast_select(const com::WideString& ilja,
                                                     const com::WideString& ilja1,
                                                     com::Variant* out) {
  // `out` has the part that `result` has in the provider calls: it goes both to SafeCall and to
  // the module.
  return SafeCall(out, [&] { owner_.Module().mast_select(ilja, ilja1, out); });
}

}  // namespace remote
