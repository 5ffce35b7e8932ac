// IDispatch, late-bound access to an object's methods by name and dispatch identifier, and the
// two helpers that implement it from type information: DispGetIDsOfNames and DispInvoke.
// The structures are plain values. DispInvoke runs on the caller's thread and calls the method
// there; the thread's error information of a failed method is consumed into EXCEPINFO.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/com/widestring.h"

namespace com {

using DISPID = std::int32_t;
using LCID = std::uint32_t;

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// The dispatch identifier of a name that is not known, and "the type itself" in
// ITypeInfo::GetDocumentation.
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID MEMBERID_NIL = -1;

// The arguments of a late-bound call. rgvarg holds the arguments in reverse order (the last one
// first); its first cNamedArgs entries are the named arguments, whose positions stand in
// rgdispidNamedArgs. [out] and [in, out] arguments are Variant::ByRef.
struct DISPPARAMS {
  Variant* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  std::uint32_t cArgs = 0;
  std::uint32_t cNamedArgs = 0;
};

// What a late-bound call that ended with DISP_E_EXCEPTION reports: scode is the method's own
// HRESULT; the texts and the help context come from its error information.
struct EXCEPINFO {
  std::uint16_t wCode = 0;
  WideString bstrSource, bstrDescription, bstrHelpFile;
  std::uint32_t dwHelpContext = 0;
  HRESULT scode = S_OK;
};

struct ITypeInfo;

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(std::uint32_t index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(const GUID& iid, const WideString* names, std::uint32_t count,
                                LCID locale, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, const GUID& iid, LCID locale, std::uint16_t flags,
                         DISPPARAMS* params, Variant* result, EXCEPINFO* exception,
                         std::uint32_t* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

// names[0] is a method of the type (or of a type it derives from), names[1..] parameters of it;
// matched without regard to case. ids[0] gets the method's dispatch identifier, ids[i] the
// parameter's position. DISP_E_UNKNOWNNAME when any name is not found (its id is
// DISPID_UNKNOWN; the others are still filled).
HRESULT DispGetIDsOfNames(ITypeInfo* info, const WideString* names, std::uint32_t count,
                          DISPID* ids);

// Calls the method `id` of the interface `interface_ptr`, described by `info`:
// - DISP_E_MEMBERNOTFOUND when no invocable method has that identifier for these flags;
// - DISP_E_BADPARAMCOUNT when the number of arguments differs from the method's parameters
//   (the [out, retval] parameter is not passed);
// - DISP_E_PARAMNOTFOUND for a named argument that names no parameter, or one twice;
// - DISP_E_TYPEMISMATCH when an argument cannot be converted to its declared type, or an
//   [out] / [in, out] parameter is not given a reference; *arg_err is then the argument's index
//   in rgvarg;
// all of these before the method runs. [in] arguments are converted to the declared types;
// [out] and [in, out] references are passed through (the value of an [in, out] one converted in
// place first). The [out, retval] value becomes *result (emptied first; may be null). A method
// that fails gives DISP_E_EXCEPTION with *exception filled from the thread's error information
// (which is consumed) and scode set to the method's HRESULT.
HRESULT DispInvoke(void* interface_ptr, ITypeInfo* info, DISPID id, std::uint16_t flags,
                   DISPPARAMS* params, Variant* result, EXCEPINFO* exception,
                   std::uint32_t* arg_err);

}  // namespace com
