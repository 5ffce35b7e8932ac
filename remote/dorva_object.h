// TVCLAutoObject: the COM object of one client, the wrapper of one remote data module Tdorva.
//
// The object owns its module and holds the one reference count of both. It answers IUnknown,
// IDispatch, ISupportErrorInfo and IProvideClassInfo itself; the module's interfaces Idorva and
// IAppServer (one method table: IAppServer's is the first 14 entries of Idorva's) pass entries
// 0 to 6 on to the object, so every interface gives the same identity and the same late-bound
// access, and serve entries 7 to 15 from the module under the failure convention (SafeCall).
// Late-bound calls go through the type information of Idorva in the library pro_dorva.
//
// The object is created, called and destroyed on its apartment thread only; AddRef and Release
// may come from any thread (the count is atomic). The last Release destroys the object and its
// module on the thread that makes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "datamodule/rd_md.h"
#include "platform/com/dispatch.h"
#include "platform/com/errorinfo.h"
#include "platform/com/typeinfo.h"
#include "platform/com/unknown.h"
#include "remote/pro_dorva_TLB.h"

namespace settings {
class Settings;
}

namespace remote {

class TVCLAutoObject final
    : public com::RefCounted<TVCLAutoObject, com::IDispatch, com::ISupportErrorInfo,
                             com::IProvideClassInfo> {
 public:
  // Told true when an object begins to exist and false when it is gone (also when its module
  // could not be created), so the server can count its objects.
  using CreationHook = std::function<void(bool created)>;

  // Creates an object with a new module from `settings` and asks it for `iid` into *object.
  // The answer is QueryInterface's: S_OK with one reference, or E_NOINTERFACE, in which case
  // the object is destroyed at once. E_POINTER without a place for the answer. An exception
  // of the module's creation (or of the type library's loading) propagates; no object is
  // left behind and the hook has been told both true and false.
  static com::HRESULT CreateObject(const settings::Settings& settings, CreationHook hook,
                                   const com::GUID& iid, void** object);

  // IUnknown: the same identity and the one count from every interface. The count starts with
  // the creator's reference while the object is built; QueryInterface adds the client's.
  com::HRESULT QueryInterface(const com::GUID& iid, void** object) override;

  // IDispatch.
  com::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  com::HRESULT GetTypeInfo(std::uint32_t index, com::LCID locale, com::ITypeInfo** info) override;
  com::HRESULT GetIDsOfNames(const com::GUID& iid, const com::WideString* names,
                             std::uint32_t count, com::LCID locale, com::DISPID* ids) override;
  com::HRESULT Invoke(com::DISPID id, const com::GUID& iid, com::LCID locale, std::uint16_t flags,
                      com::DISPPARAMS* params, com::Variant* result, com::EXCEPINFO* exception,
                      std::uint32_t* arg_err) override;

  // ISupportErrorInfo: S_OK for every interface the object answers, S_FALSE otherwise.
  com::HRESULT InterfaceSupportsErrorInfo(const com::GUID& iid) override;

  // IProvideClassInfo: the type information of the class dorva.
  com::HRESULT GetClassInfo(com::ITypeInfo** info) override;

  Tdorva& Module() { return *module_; }

 private:
  // The module's interface: entries 0 to 6 pass to the owner, 7 to 15 run on the module.
  class ModuleInterface final : public pro_dorva_TLB::Idorva {
   public:
    explicit ModuleInterface(TVCLAutoObject& owner) : owner_(owner) {}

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

   private:
    TVCLAutoObject& owner_;
  };

  // Tells the hook true when made and false when destroyed, whether or not the object around
  // it was finished.
  class CountedLife {
   public:
    explicit CountedLife(CreationHook hook);
    ~CountedLife();
    CountedLife(const CountedLife&) = delete;
    CountedLife& operator=(const CountedLife&) = delete;

   private:
    CreationHook hook_;
  };

  friend RefCounted;
  TVCLAutoObject(const settings::Settings& settings, CreationHook hook);
  ~TVCLAutoObject() = default;

  // The object's own interface for IUnknown (its identity).
  com::IUnknown* Identity() { return static_cast<com::IDispatch*>(this); }

  CountedLife counted_;
  // Taken once from the loaded library pro_dorva, which they keep alive.
  com::ComPtr<com::ITypeInfo> interface_info_;
  com::ComPtr<com::ITypeInfo> class_info_;
  std::unique_ptr<Tdorva> module_;
  ModuleInterface module_interface_{*this};
};

}  // namespace remote
