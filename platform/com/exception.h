// The exception classes of the server. Every failure inside the server is one of these; the
// interface boundary turns them into results and error information. An exception that is not
// derived from Exception is "not of class Exception" for that conversion.
// Exceptions are plain values: any thread may create, copy and throw them.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/hresult.h"

namespace com {

// Base of all the server's exceptions: an 8-bit message (in the ANSI code page) and a help
// context number (0 unless one is given).
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, int help_context = 0)
      : message_(std::move(message)), help_context_(help_context) {}

  const std::string& Message() const { return message_; }
  int HelpContext() const { return help_context_; }
  // The class name as the "Application Error" box shows it.
  virtual const char* ClassName() const { return "Exception"; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  int help_context_;
};

#define DORVA_EXCEPTION_CLASS(Name, Base)                    \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

// A text that must be an integer, a date or a number and is not.
DORVA_EXCEPTION_CLASS(EConvertError, Exception);
// A failure of the database engine or of a dataset (missing field, no statement, ...).
DORVA_EXCEPTION_CLASS(EDatabaseError, Exception);
// A failure of the object model that carries no result code.
DORVA_EXCEPTION_CLASS(EOleError, Exception);
// A registry entry that cannot be written.
DORVA_EXCEPTION_CLASS(EOleRegistrationError, EOleError);
// An invalid floating-point operation (a value that does not fit an integer, for one).
DORVA_EXCEPTION_CLASS(EInvalidOp, Exception);
inline constexpr const char* kInvalidFloatingPointOperation = "Invalid floating point operation";

#undef DORVA_EXCEPTION_CLASS

// A failed object-model call: carries its HRESULT. Its message is the system's text for the
// code (OleSysErrorMessage).
class EOleSysError : public EOleError {
 public:
  EOleSysError(std::string message, HRESULT error_code, int help_context = 0)
      : EOleError(std::move(message), help_context), error_code_(error_code) {}
  // The message is the system's text for the code.
  explicit EOleSysError(HRESULT error_code);

  HRESULT ErrorCode() const { return error_code_; }
  const char* ClassName() const override { return "EOleSysError"; }

 private:
  HRESULT error_code_;
};

// An exception reported by a called object's error information.
class EOleException : public EOleSysError {
 public:
  EOleException(std::string message, HRESULT error_code, std::string source, std::string help_file,
                int help_context)
      : EOleSysError(std::move(message), error_code, help_context),
        source_(std::move(source)),
        help_file_(std::move(help_file)) {}

  const std::string& Source() const { return source_; }
  const std::string& HelpFile() const { return help_file_; }
  const char* ClassName() const override { return "EOleException"; }

 private:
  std::string source_;
  std::string help_file_;
};

// The failure result that an exception gives the call it ends: the code of an EOleSysError that
// carries a failure, E_UNEXPECTED for any other.
HRESULT FailureResultOf(const Exception& exception);

// The system's text for an HRESULT: a table of the codes this system knows, else
// "OLE error %.8x" (lower-case hexadecimal, as the system formats it).
std::string OleSysErrorMessage(HRESULT code);

// Appends "." to a message that is not empty and whose last byte is greater than "." (0x2E),
// the rule of the error notices.
std::string WithFullStop(std::string message);

}  // namespace com
