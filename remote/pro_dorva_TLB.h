// pro_dorva_TLB: the type library pro_dorva, with the identifiers of the library, of the class
// dorva and of its dual interface Idorva (remote/ids/pro_dorva_ids.h, which clients include), and
// the two interfaces as method tables.
//
// IAppServer and Idorva are abstract classes whose virtual functions are, in order, the entries
// of the method table: IUnknown (0-2), IDispatch (3-6), IAppServer (7-13), then misu_ilja (14)
// and mast_select (15). They have no virtual destructor, so entry N is the Nth virtual function
// and a compiled client may call through the table by entry number.
//
// The identifiers are constants; any thread may read them. An interface pointer is used on the
// apartment thread of its object only.
#pragma once

#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/typeinfo.h"
#include "platform/com/variant.h"
#include "platform/com/widestring.h"
#include "remote/ids/pro_dorva_ids.h"

namespace pro_dorva_TLB {

// The provider interface of a remote data module: entries 7 to 13.
struct IAppServer : com::IDispatch {
  virtual com::HRESULT AS_ApplyUpdates(const com::WideString& ProviderName,
                                       const com::Variant& Delta, std::int32_t MaxErrors,
                                       std::int32_t* ErrorCount, com::Variant* OwnerData,
                                       com::Variant* result) = 0;
  virtual com::HRESULT AS_GetRecords(const com::WideString& ProviderName, std::int32_t Count,
                                     std::int32_t* RecsOut, std::int32_t Options,
                                     const com::WideString& CommandText, com::Variant* Params,
                                     com::Variant* OwnerData, com::Variant* result) = 0;
  virtual com::HRESULT AS_DataRequest(const com::WideString& ProviderName, const com::Variant& Data,
                                      com::Variant* result) = 0;
  virtual com::HRESULT AS_GetProviderNames(com::Variant* result) = 0;
  virtual com::HRESULT AS_GetParams(const com::WideString& ProviderName, com::Variant* OwnerData,
                                    com::Variant* result) = 0;
  virtual com::HRESULT AS_RowRequest(const com::WideString& ProviderName, const com::Variant& Row,
                                     std::int32_t RequestType, com::Variant* OwnerData,
                                     com::Variant* result) = 0;
  virtual com::HRESULT AS_Execute(const com::WideString& ProviderName,
                                  const com::WideString& CommandText, com::Variant* Params,
                                  com::Variant* OwnerData) = 0;

 protected:
  ~IAppServer() = default;
};

// The dual interface of the class dorva: IAppServer, then entries 14 and 15.
struct Idorva : IAppServer {
  // Recomputes the receivable ledger as of the date ilja; data stays empty.
  virtual com::HRESULT misu_ilja(const com::WideString& ilja, com::Variant* data) = 0;
  // Selects the sales from ilja to ilja1 for the provider DSP2; out stays empty.
  virtual com::HRESULT mast_select(const com::WideString& ilja, const com::WideString& ilja1,
                                   com::Variant* out) = 0;

 protected:
  ~Idorva() = default;
};

// The type library pro_dorva as data: the interface Idorva and the class dorva, importing the
// platform's standard library and midas.dll. Each function carries the invoker that calls its
// method-table entry; late-bound calls pass an IAppServer pointer as the interface pointer.
const com::TypeLibData& DorvaTypeLibData();
// The library midas.dll: the dual interface IAppServer, whose dispatch identifiers are the
// fixed numbers listed in docs/dispatch-ids.md.
const com::TypeLibData& MidasTypeLibData();

// The library object of pro_dorva, loaded once per process on first use and held until the
// process ends (no reference is added for the caller). A library that cannot be loaded throws
// com::EOleSysError with the loader's code. Any thread may call it.
com::ITypeLib* DorvaTypeLib();

}  // namespace pro_dorva_TLB
