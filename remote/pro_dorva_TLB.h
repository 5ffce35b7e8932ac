// pro_dorva_TLB: the identifiers of the type library pro_dorva, of the class dorva and of its
// dual interface Idorva, and the two interfaces as method tables.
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

namespace pro_dorva_TLB {

// The type library's version; the class and the interface carry the same.
inline constexpr std::uint16_t kMajorVersion = 1;
inline constexpr std::uint16_t kMinorVersion = 0;

// {89F90985-7531-4A22-87A6-327629E22A3F}
inline constexpr com::GUID LIBID_pro_dorva = {
    0x89F90985, 0x7531, 0x4A22, {0x87, 0xA6, 0x32, 0x76, 0x29, 0xE2, 0x2A, 0x3F}};
// {B08C206C-4F07-49AA-B8AB-17806B3895B4}
inline constexpr com::GUID IID_Idorva = {
    0xB08C206C, 0x4F07, 0x49AA, {0xB8, 0xAB, 0x17, 0x80, 0x6B, 0x38, 0x95, 0xB4}};
// {8DE4B621-7E76-4F82-9DDF-44C24D6D850D}
inline constexpr com::GUID CLASS_dorva = {
    0x8DE4B621, 0x7E76, 0x4F82, {0x9D, 0xDF, 0x44, 0xC2, 0x4D, 0x6D, 0x85, 0x0D}};
// {1AEFCC20-7A24-11D2-98B0-C69BEB4B5B6D}, from the imported library midas.dll.
inline constexpr com::GUID IID_IAppServer = {
    0x1AEFCC20, 0x7A24, 0x11D2, {0x98, 0xB0, 0xC6, 0x9B, 0xEB, 0x4B, 0x5B, 0x6D}};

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

// The library midas.dll that supplies IAppServer: LIBID, version 1.0.
// {83F57D68-CA9A-11D2-9088-00C04FA35CFA}
inline constexpr com::GUID LIBID_Midas = {
    0x83F57D68, 0xCA9A, 0x11D2, {0x90, 0x88, 0x00, 0xC0, 0x4F, 0xA3, 0x5C, 0xFA}};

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
