/*
 * Translates between failure codes, exceptions and the texts shown for them. A code becomes a
 * message through a fixed table with a formatted fallback, and the EOleSysError constructor uses
 * that to build its message from the code alone. In the other direction, FailureResultOf reduces a
 * caught exception to the code that its call returns. The functions share no changeable state.
 */
#include "platform/com/exception.h"

#include <cstdio>

namespace com {

std::string OleSysErrorMessage(HRESULT code) {
  struct Known {
    HRESULT code;
    const char* text;
  };
  // The texts the system gives for the codes this server and its clients meet, without the
  // closing full stop (the notices that show them add it).
  static constexpr Known kKnown[] = {
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_NOTIMPL, "Not implemented"},
      {E_NOINTERFACE, "Interface not supported"},
      {E_POINTER, "Invalid pointer"},
      {E_FAIL, "Unspecified error"},
      {E_OUTOFMEMORY, "Not enough storage is available to complete this operation"},
      {E_INVALIDARG, "The parameter is incorrect"},
      {E_ACCESSDENIED, "Access is denied"},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {CO_E_CLASSSTRING, "Invalid class string"},
      {CO_E_OBJISREG, "Object is already registered"},
      {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
      {CO_E_SERVER_STOPPING, "Object server is stopping when OLE service contacts it"},
      {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients"},
      {RPC_E_VERSION_MISMATCH,
       "The version of OLE on the client and server machines does not match"},
      {RPC_E_INVALID_HEADER, "OLE received a packet with an invalid header"},
      {RPC_E_INVALID_OBJECT, "The requested object does not exist"},
      {RPC_E_TIMEOUT, "This operation returned because the timeout period expired"},
      {RPC_E_SERVER_UNAVAILABLE, "The RPC server is unavailable"},
      {RPC_S_SERVER_TOO_BUSY, "The RPC server is too busy to complete this operation"},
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
      {TYPE_E_REGISTRYACCESS, "Error accessing the OLE registry"},
      {TYPE_E_ELEMENTNOTFOUND, "Element not found"},
      {TYPE_E_CANTLOADLIBRARY, "Error loading type library/DLL"},
  };
  // A linear search over a short table, where the first match wins. A new code needs only a new
  // row; without one it gets the numeric form below.
  for (const auto& k : kKnown) {
    if (k.code == code) return k.text;
  }
  // The longest result is 10 characters of prefix, 8 digits and the terminator, 19 bytes in all.
  // The digits are padded with zeros, so 0x0000ABCD reads "OLE error 0000abcd".
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "OLE error %.8x", static_cast<unsigned>(code));
  return buffer;
}

EOleSysError::EOleSysError(HRESULT error_code)
    : EOleError(OleSysErrorMessage(error_code)), error_code_(error_code) {}

// The cast also matches classes derived from EOleSysError, such as EOleException. An exception
// that carries a success code, for example S_FALSE, gives E_UNEXPECTED, so a call ended by an
// exception never reports success.
HRESULT FailureResultOf(const Exception& exception) {
  const auto* sys_error = dynamic_cast<const EOleSysError*>(&exception);
  if (sys_error != nullptr && Failed(sys_error->ErrorCode())) return sys_error->ErrorCode();
  return E_UNEXPECTED;
}

std::string WithFullStop(std::string message) {
  // The cast matters where char is signed: a last byte of 0x80 or more, as in Korean text, would
  // be negative and count as less than ".". By this rule "denied" gets a full stop, while a
  // message ending in ".", "!" or ")" stays as it is.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

}  // namespace com
