#include "platform/com/dispatch.h"

#include <vector>

#include "platform/com/errorinfo.h"
#include "platform/com/typeinfo.h"

namespace com {

namespace {

bool IsRetval(const ParamDesc& p) { return (p.flags & PARAMFLAG_FRETVAL) != 0; }

// Whether a call with these dispatch flags may reach a function of this invocation kind.
bool FlagsReach(std::uint16_t flags, INVOKEKIND kind) {
  switch (kind) {
    case INVOKE_FUNC:
      return (flags & DISPATCH_METHOD) != 0;
    case INVOKE_PROPERTYGET:
      return (flags & DISPATCH_PROPERTYGET) != 0;
    case INVOKE_PROPERTYPUT:
    case INVOKE_PROPERTYPUTREF:
      return (flags & DISPATCH_PROPERTYPUT) != 0;
  }
  return false;
}

// For each parameter position, the index in rgvarg of the argument given for it.
HRESULT MapArguments(const DISPPARAMS& params, std::size_t param_count,
                     std::vector<std::uint32_t>* slots, std::uint32_t* arg_err) {
  constexpr std::uint32_t kUnset = UINT32_MAX;
  if (params.cArgs != param_count || params.cNamedArgs > params.cArgs) {
    return DISP_E_BADPARAMCOUNT;
  }
  if (params.cArgs > 0 && !params.rgvarg) return E_INVALIDARG;
  if (params.cNamedArgs > 0 && !params.rgdispidNamedArgs) return E_INVALIDARG;
  slots->assign(param_count, kUnset);
  // Positional arguments stand after the named ones, the first parameter's last.
  const std::uint32_t positional = params.cArgs - params.cNamedArgs;
  for (std::uint32_t p = 0; p < positional; ++p) (*slots)[p] = params.cArgs - 1 - p;
  for (std::uint32_t k = 0; k < params.cNamedArgs; ++k) {
    const DISPID position = params.rgdispidNamedArgs[k];
    if (position < 0 || static_cast<std::size_t>(position) >= param_count ||
        (*slots)[position] != kUnset) {
      if (arg_err) *arg_err = k;
      return DISP_E_PARAMNOTFOUND;
    }
    (*slots)[position] = k;
  }
  return S_OK;
}

// An [in, out] value converted to its declared type, written back only once every argument
// has been accepted.
struct PendingValue {
  Variant* place;
  Variant value;
};

// Converts one argument to its parameter's declared type into *converted.
HRESULT ConvertArgument(const ParamDesc& param, Variant& argument, Variant* converted,
                        std::vector<PendingValue>* pending) {
  if ((param.type & VT_BYREF) == 0) {
    return argument.ChangeType(static_cast<VARTYPE>(param.type), converted);
  }
  // [out] and [in, out]: the caller's place itself, as a reference.
  if (argument.Type() != kVariantByRef || !argument.AsByRef()) return DISP_E_TYPEMISMATCH;
  Variant* place = argument.AsByRef();
  const auto base_type = static_cast<VARTYPE>(param.type & ~VT_BYREF);
  const bool in_out = (param.flags & PARAMFLAG_FIN) != 0;
  if (in_out && base_type != VT_VARIANT) {
    Variant value;
    if (Failed(place->ChangeType(base_type, &value))) return DISP_E_TYPEMISMATCH;
    pending->push_back({place, std::move(value)});
  }
  *converted = argument;
  return S_OK;
}

// Moves the thread's error information of the failed method into *exception.
void FillException(HRESULT method_result, EXCEPINFO* exception) {
  *exception = EXCEPINFO();
  exception->scode = method_result;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return;
  info->GetSource(&exception->bstrSource);
  info->GetDescription(&exception->bstrDescription);
  info->GetHelpFile(&exception->bstrHelpFile);
  info->GetHelpContext(&exception->dwHelpContext);
}

}  // namespace

HRESULT DispGetIDsOfNames(ITypeInfo* info, const WideString* names, std::uint32_t count,
                          DISPID* ids) {
  if (!info) return E_INVALIDARG;
  return info->GetIDsOfNames(names, count, ids);
}

HRESULT DispInvoke(void* interface_ptr, ITypeInfo* info, DISPID id, std::uint16_t flags,
                   DISPPARAMS* params, Variant* result, EXCEPINFO* exception,
                   std::uint32_t* arg_err) {
  if (result) result->Clear();
  if (!info || !params) return E_INVALIDARG;
  const FuncDesc* func = nullptr;
  if (Failed(info->GetFuncDescOfMemId(id, &func)) || !func->invoker ||
      (func->func_flags & FUNCFLAG_FRESTRICTED) != 0 || !FlagsReach(flags, func->invoke_kind)) {
    return DISP_E_MEMBERNOTFOUND;
  }

  // Every parameter but a trailing [out, retval] one takes an argument.
  std::size_t param_count = func->params.size();
  const bool has_retval = param_count > 0 && IsRetval(func->params.back());
  if (has_retval) --param_count;

  std::vector<std::uint32_t> slots;
  if (HRESULT hr = MapArguments(*params, param_count, &slots, arg_err); Failed(hr)) return hr;

  std::vector<Variant> converted(param_count);
  std::vector<PendingValue> pending;
  for (std::size_t p = 0; p < param_count; ++p) {
    Variant& argument = params->rgvarg[slots[p]];
    if (Failed(ConvertArgument(func->params[p], argument, &converted[p], &pending))) {
      if (arg_err) *arg_err = slots[p];
      return DISP_E_TYPEMISMATCH;
    }
  }
  for (PendingValue& p : pending) *p.place = std::move(p.value);

  Variant retval;
  const HRESULT method_result = func->invoker(interface_ptr, converted.data(), &retval);
  if (Failed(method_result)) {
    if (exception) FillException(method_result, exception);
    return DISP_E_EXCEPTION;
  }
  if (result && has_retval) *result = std::move(retval);
  return S_OK;
}

}  // namespace com
