// The conversion of an exception into error information and a failure result.
#include "remote/safecall.h"

#include <new>
#include <string>

#include "platform/com/errorinfo.h"
#include "platform/com/exception.h"
#include "platform/com/unknown.h"
#include "platform/regional/codepage.h"
#include "remote/pro_dorva_TLB.h"

namespace remote {
namespace {

// The text and help context that the error information describes a failure with.
struct Description {
  std::string message;  // 8-bit, in the ANSI code page
  int help_context = 0;
};

// The error object: interface and source always; description and help context when the failure
// has a text (an exception of a class at all; nothing for any other thrown value).
void SetThreadErrorInfo(const Description* description) {
  com::ComPtr<com::ICreateErrorInfo> create;
  if (com::Failed(com::CreateErrorInfo(create.Put()))) return;
  create->SetGUID(pro_dorva_TLB::IID_Idorva);
  create->SetSource(kErrorSource);
  if (description != nullptr) {
    create->SetDescription(regional::FromAnsi(description->message));
    create->SetHelpContext(static_cast<std::uint32_t>(description->help_context));
  }
  com::ComPtr<com::IErrorInfo> info;
  if (com::Failed(create.As(com::IID_IErrorInfo, &info))) return;
  com::SetErrorInfo(0, info.Get());
}

}  // namespace

com::HRESULT ErrorInfoFromException(std::exception_ptr error) noexcept {
  com::HRESULT result = com::E_UNEXPECTED;
  try {
    try {
      std::rethrow_exception(error);
    } catch (const com::Exception& exception) {
      result = com::FailureResultOf(exception);
      const Description description{exception.Message(), exception.HelpContext()};
      SetThreadErrorInfo(&description);
    } catch (const std::bad_alloc&) {
      // Memory ran out: the system's code for that, with its text.
      result = com::E_OUTOFMEMORY;
      const Description description{com::OleSysErrorMessage(com::E_OUTOFMEMORY)};
      SetThreadErrorInfo(&description);
    } catch (const std::exception& exception) {
      // Any other exception still says what failed: never a failure without a description.
      const Description description{exception.what()};
      SetThreadErrorInfo(&description);
    } catch (...) {
      SetThreadErrorInfo(nullptr);
    }
  } catch (...) {
    // Building the error information failed itself (out of memory, say): the failure stays.
  }
  return result;
}

}  // namespace remote
