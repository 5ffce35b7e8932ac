// The cross-apartment reference to a dorva object: every entry posted to the object's thread.
#include "remote/dorva_proxy.h"

#include <utility>

namespace remote {

using com::HRESULT;
using pro_dorva_TLB::IAppServer;
using pro_dorva_TLB::Idorva;

// The reference that QueryInterface adds passes to the new proxy, and the proxy's own first
// reference passes to the caller through *stream. The caller's reference to `object` is left as it
// was.
HRESULT DorvaProxy::Marshal(const std::shared_ptr<com::Apartment>& apartment, com::IUnknown* object,
                            com::IUnknown** stream) {
  if (object == nullptr || stream == nullptr) return com::E_POINTER;
  *stream = nullptr;
  // A raw pointer, not a ComPtr, because the reference is given away to the proxy; a smart pointer
  // would release it at the end of the function.
  void* target = nullptr;
  const HRESULT hr = object->QueryInterface(pro_dorva_TLB::IID_Idorva, &target);
  // No proxy exists yet and *stream is already null, so an object without Idorva leaves nothing to
  // undo.
  if (com::Failed(hr)) return hr;
  *stream = static_cast<Idorva*>(new DorvaProxy(apartment, static_cast<Idorva*>(target)));
  return com::S_OK;
}

// There is no AddRef here: the reference taken in Marshal becomes target_, and Release gives it
// back once.
DorvaProxy::DorvaProxy(std::shared_ptr<com::Apartment> apartment, Idorva* target)
    : apartment_(std::move(apartment)), target_(target) {}

// The lambdas given to this function capture the callers' parameters by reference. That works
// because Call returns only after the work has run; simply posting the work would leave it with
// references into a finished stack frame.
template <class Call>
HRESULT DorvaProxy::OnObjectThread(Call&& call) {
  Idorva* target = target_;
  return apartment_->Call([&] { return call(target); });
}

// The reference gained by asking is dropped at once, still on the object's thread, so the proxy
// goes on holding just target_. Any result other than S_OK, a failure to make the call included,
// counts as no.
bool DorvaProxy::ObjectAnswers(const com::GUID& iid) {
  return OnObjectThread([&](Idorva* target) {
           void* answered = nullptr;
           const HRESULT hr = target->QueryInterface(iid, &answered);
           if (answered != nullptr) static_cast<com::IUnknown*>(answered)->Release();
           return hr;
         }) == com::S_OK;
}

HRESULT DorvaProxy::QueryInterface(const com::GUID& iid, void** object) {
  if (object == nullptr) return com::E_POINTER;
  *object = nullptr;
  com::IUnknown* answer = nullptr;
  // These four need no trip to the object's thread, because Marshal makes a proxy only for an
  // object that answers Idorva.
  if (iid == com::IID_IUnknown || iid == com::IID_IDispatch ||
      iid == pro_dorva_TLB::IID_IAppServer || iid == pro_dorva_TLB::IID_Idorva) {
    // The proxy inherits IUnknown along three paths. Going through Idorva each time makes every
    // query for IUnknown give the same pointer, which is what COM identity rests on.
    answer = static_cast<Idorva*>(this);
  } else if (iid == com::IID_ISupportErrorInfo && ObjectAnswers(iid)) {
    answer = static_cast<com::ISupportErrorInfo*>(this);
  } else if (iid == com::IID_IProvideClassInfo && ObjectAnswers(iid)) {
    answer = static_cast<com::IProvideClassInfo*>(this);
  }
  // An interface the proxy has no entries for is refused even if the object itself would answer
  // it.
  if (answer == nullptr) return com::E_NOINTERFACE;
  // Counts on the proxy, not on the object, whose reference from this proxy stays a single one.
  AddRef();
  *object = answer;
  return com::S_OK;
}

std::uint32_t DorvaProxy::AddRef() { return refs_.Increment(); }

std::uint32_t DorvaProxy::Release() {
  // Kept in a local because the members are gone after `delete this`, and the value is still to be
  // returned.
  const std::uint32_t left = refs_.Decrement();
  if (left == 0) {
    // give_back may run after the proxy is deleted, so it carries its own copy of the pointer and
    // must not capture `this`.
    Idorva* target = target_;
    auto give_back = [target] { target->Release(); };
    // After its loop the apartment thread no longer touches the object: give it back here.
    if (!apartment_->Post(give_back, give_back)) give_back();
    delete this;
  }
  return left;
}

// Like the forwards below, this hands the caller's pointers on unchecked and unchanged; the
// object's code writes through them while the caller waits.
HRESULT DorvaProxy::GetTypeInfoCount(std::uint32_t* count) {
  return OnObjectThread([&](Idorva* t) { return t->GetTypeInfoCount(count); });
}

HRESULT DorvaProxy::GetTypeInfo(std::uint32_t index, com::LCID locale, com::ITypeInfo** info) {
  // Type information is immutable and may be used from any thread.
  return OnObjectThread([&](Idorva* t) { return t->GetTypeInfo(index, locale, info); });
}

HRESULT DorvaProxy::GetIDsOfNames(const com::GUID& iid, const com::WideString* names,
                                  std::uint32_t count, com::LCID locale, com::DISPID* ids) {
  return OnObjectThread(
      [&](Idorva* t) { return t->GetIDsOfNames(iid, names, count, locale, ids); });
}

// The object does the dispatching, so a late-bound misu_ilja is one trip to its thread and does
// not pass through the proxy's own misu_ilja.
HRESULT DorvaProxy::Invoke(com::DISPID id, const com::GUID& iid, com::LCID locale,
                           std::uint16_t flags, com::DISPPARAMS* params, com::Variant* result,
                           com::EXCEPINFO* exception, std::uint32_t* arg_err) {
  return OnObjectThread([&](Idorva* t) {
    return t->Invoke(id, iid, locale, flags, params, result, exception, arg_err);
  });
}

HRESULT DorvaProxy::AS_ApplyUpdates(const com::WideString& ProviderName, const com::Variant& Delta,
                                    std::int32_t MaxErrors, std::int32_t* ErrorCount,
                                    com::Variant* OwnerData, com::Variant* result) {
  return OnObjectThread([&](Idorva* t) {
    return t->AS_ApplyUpdates(ProviderName, Delta, MaxErrors, ErrorCount, OwnerData, result);
  });
}

HRESULT DorvaProxy::AS_GetRecords(const com::WideString& ProviderName, std::int32_t Count,
                                  std::int32_t* RecsOut, std::int32_t Options,
                                  const com::WideString& CommandText, com::Variant* Params,
                                  com::Variant* OwnerData, com::Variant* result) {
  return OnObjectThread([&](Idorva* t) {
    return t->AS_GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData,
                            result);
  });
}

HRESULT DorvaProxy::AS_DataRequest(const com::WideString& ProviderName, const com::Variant& Data,
                                   com::Variant* result) {
  return OnObjectThread([&](Idorva* t) { return t->AS_DataRequest(ProviderName, Data, result); });
}

HRESULT DorvaProxy::AS_GetProviderNames(com::Variant* result) {
  return OnObjectThread([&](Idorva* t) { return t->AS_GetProviderNames(result); });
}

HRESULT DorvaProxy::AS_GetParams(const com::WideString& ProviderName, com::Variant* OwnerData,
                                 com::Variant* result) {
  return OnObjectThread(
      [&](Idorva* t) { return t->AS_GetParams(ProviderName, OwnerData, result); });
}

HRESULT DorvaProxy::AS_RowRequest(const com::WideString& ProviderName, const com::Variant& Row,
                                  std::int32_t RequestType, com::Variant* OwnerData,
                                  com::Variant* result) {
  return OnObjectThread([&](Idorva* t) {
    return t->AS_RowRequest(ProviderName, Row, RequestType, OwnerData, result);
  });
}

HRESULT DorvaProxy::AS_Execute(const com::WideString& ProviderName,
                               const com::WideString& CommandText, com::Variant* Params,
                               com::Variant* OwnerData) {
  return OnObjectThread(
      [&](Idorva* t) { return t->AS_Execute(ProviderName, CommandText, Params, OwnerData); });
}

// COM keeps error information per thread. What the object sets on failure would stay on its own
// thread if Call did not bring it back with the result.
HRESULT DorvaProxy::misu_ilja(const com::WideString& ilja, com::Variant* data) {
  return OnObjectThread([&](Idorva* t) { return t->misu_ilja(ilja, data); });
}

HRESULT DorvaProxy::mast_select(const com::WideString& ilja, const com::WideString& ilja1,
                                com::Variant* out) {
  // Both dates have the same type, so swapping them would still compile; their order must match
  // the interface.
  return OnObjectThread([&](Idorva* t) { return t->mast_select(ilja, ilja1, out); });
}

// target_ is an Idorva pointer without this entry, so the interface is queried first. Query, call
// and the ComPtr's release sit in one lambda so that all three happen on the object's thread.
HRESULT DorvaProxy::InterfaceSupportsErrorInfo(const com::GUID& iid) {
  return OnObjectThread([&](Idorva* t) {
    com::ComPtr<com::ISupportErrorInfo> support;
    const HRESULT hr = t->QueryInterface(com::IID_ISupportErrorInfo, support.PutVoid());
    return com::Failed(hr) ? hr : support->InterfaceSupportsErrorInfo(iid);
  });
}

// Works like InterfaceSupportsErrorInfo. The type information goes to the caller as it is, without
// a proxy, for the reason given in GetTypeInfo.
HRESULT DorvaProxy::GetClassInfo(com::ITypeInfo** info) {
  return OnObjectThread([&](Idorva* t) {
    com::ComPtr<com::IProvideClassInfo> provide;
    const HRESULT hr = t->QueryInterface(com::IID_IProvideClassInfo, provide.PutVoid());
    return com::Failed(hr) ? hr : provide->GetClassInfo(info);
  });
}

}  // namespace remote
