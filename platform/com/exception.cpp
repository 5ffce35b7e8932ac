#include "platform/com/exception.h"

#include <cstdio>

namespace com {

std::string OleSysErrorMessage(HRESULT code) {
  struct Known {
    HRESULT code;
    const char* text;
  };
  // The texts the system gives for the codes this server and its clients meet.
  static constexpr Known kKnown[] = {
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_NOTIMPL, "Not implemented"},
      {E_NOINTERFACE, "Interface not supported"},
      {E_POINTER, "Invalid pointer"},
      {E_FAIL, "Unspecified error"},
      {E_OUTOFMEMORY, "Not enough storage is available to complete this operation"},
      {E_INVALIDARG, "The parameter is incorrect"},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {CO_E_CLASSSTRING, "Invalid class string"},
      {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
      {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients"},
      {DISP_E_UNKNOWNINTERFACE, "Unknown interface"},
      {DISP_E_MEMBERNOTFOUND, "Member not found"},
      {DISP_E_PARAMNOTFOUND, "Parameter not found"},
      {DISP_E_TYPEMISMATCH, "Type mismatch"},
      {DISP_E_UNKNOWNNAME, "Unknown name"},
      {DISP_E_BADVARTYPE, "Bad variable type"},
      {DISP_E_EXCEPTION, "Exception occurred"},
      {DISP_E_OVERFLOW, "Out of present range"},
      {DISP_E_BADINDEX, "Invalid index"},
      {DISP_E_BADPARAMCOUNT, "Invalid number of parameters"},
      {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional"},
      {TYPE_E_ELEMENTNOTFOUND, "Element not found"},
      {TYPE_E_CANTLOADLIBRARY, "Error loading type library/DLL"},
  };
  for (const auto& k : kKnown) {
    if (k.code == code) return k.text;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "OLE error %.8x", static_cast<unsigned>(code));
  return buffer;
}

EOleSysError::EOleSysError(HRESULT error_code)
    : EOleError(OleSysErrorMessage(error_code)), error_code_(error_code) {}

HRESULT FailureResultOf(const Exception& exception) {
  const auto* sys_error = dynamic_cast<const EOleSysError*>(&exception);
  if (sys_error != nullptr && Failed(sys_error->ErrorCode())) return sys_error->ErrorCode();
  return E_UNEXPECTED;
}

std::string WithFullStop(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

}  // namespace com
