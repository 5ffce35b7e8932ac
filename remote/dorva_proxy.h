// DorvaProxy: the reference to a dorva object that is handed to a thread outside the object's
// apartment. Every call through it is posted to the object's apartment thread, and the caller
// waits for its result and its error information (com::Apartment::Call), so the calls of all
// clients of one object run one at a time on that thread.
//
// The proxy has a count of its own and holds one reference to the object. When its last
// reference goes, that object reference is given back on the object's thread, and the
// apartment's loop, finding only its own reference left, ends and destroys the object there.
// Interfaces: IUnknown, IDispatch, IAppServer and Idorva are the proxy itself (one identity);
// ISupportErrorInfo and IProvideClassInfo too when the object answers them.
//
// Any thread may use a proxy; a call from the object's own thread runs directly.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/apartment.h"
#include "platform/com/errorinfo.h"
#include "platform/com/typeinfo.h"
#include "platform/com/unknown.h"
#include "remote/pro_dorva_TLB.h"

namespace remote {

class DorvaProxy final : public pro_dorva_TLB::Idorva,
                         public com::ISupportErrorInfo,
                         public com::IProvideClassInfo {
 public:
  // The marshalling step of an activation, on the object's apartment thread: a proxy for
  // `object` (which must answer Idorva) with one reference, into *stream.
  static com::HRESULT Marshal(const std::shared_ptr<com::Apartment>& apartment,
                              com::IUnknown* object, com::IUnknown** stream);

  // The apartment the calls go to (tests use it to wait for the thread's end).
  const std::shared_ptr<com::Apartment>& apartment() const { return apartment_; }

  com::HRESULT QueryInterface(const com::GUID& iid, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  com::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  com::HRESULT GetTypeInfo(std::uint32_t index, com::LCID locale, com::ITypeInfo** info) override;
  com::HRESULT GetIDsOfNames(const com::GUID& iid, const com::WideString* names,
                             std::uint32_t count, com::LCID locale, com::DISPID* ids) override;
  com::HRESULT Invoke(com::DISPID id, const com::GUID& iid, com::LCID locale, std::uint16_t flags,
                      com::DISPPARAMS* params, com::Variant* result, com::EXCEPINFO* exception,
                      std::uint32_t* arg_err) override;

  com::HRESULT AS_ApplyUpdates(const com::WideString& ProviderName, const com::Variant& Delta,
                               std::int32_t MaxErrors, std::int32_t* ErrorCount,
                               com::Variant* OwnerData, com::Variant* result) override;
  com::HRESULT AS_GetRecords(const com::WideString& ProviderName, std::int32_t Count,
                             std::int32_t* RecsOut, std::int32_t Options,
                             const com::WideString& CommandText, com::Variant* Params,
                             com::Variant* OwnerData, com::Variant* result) override;
  com::HRESULT AS_DataRequest(const com::WideString& ProviderName, const com::Variant& Data,
                              com::Variant* result) override;
  com::HRESULT AS_GetProviderNames(com::Variant* result) override;
  com::HRESULT AS_GetParams(const com::WideString& ProviderName, com::Variant* OwnerData,
                            com::Variant* result) override;
  com::HRESULT AS_RowRequest(const com::WideString& ProviderName, const com::Variant& Row,
                             std::int32_t RequestType, com::Variant* OwnerData,
                             com::Variant* result) override;
  com::HRESULT AS_Execute(const com::WideString& ProviderName, const com::WideString& CommandText,
                          com::Variant* Params, com::Variant* OwnerData) override;
  com::HRESULT misu_ilja(const com::WideString& ilja, com::Variant* data) override;
  com::HRESULT mast_select(const com::WideString& ilja, const com::WideString& ilja1,
                           com::Variant* out) override;

  com::HRESULT InterfaceSupportsErrorInfo(const com::GUID& iid) override;
  com::HRESULT GetClassInfo(com::ITypeInfo** info) override;

 private:
  // Takes over one reference to `target`.
  DorvaProxy(std::shared_ptr<com::Apartment> apartment, pro_dorva_TLB::Idorva* target);
  ~DorvaProxy() = default;

  // Runs `call` on the object's thread with the object's interface.
  template <class Call>
  com::HRESULT OnObjectThread(Call&& call);
  // Whether the object answers `iid` (asked on its thread).
  bool ObjectAnswers(const com::GUID& iid);

  com::RefCount refs_{1};
  const std::shared_ptr<com::Apartment> apartment_;
  pro_dorva_TLB::Idorva* const target_;
};

}  // namespace remote
