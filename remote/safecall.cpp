// The conversion of an exception into error information and a failure result.
#include "remote/safecall.h"

#include "platform/com/errorinfo.h"
#include "platform/com/exception.h"
#include "platform/com/unknown.h"
#include "platform/regional/codepage.h"
#include "remote/pro_dorva_TLB.h"

namespace remote {
namespace {

// The error object: interface and source always; description and help context when the
// exception is one of the server's own (null otherwise).
void SetThreadErrorInfo(const com::Exception* exception) {
  com::ComPtr<com::ICreateErrorInfo> create;
  if (com::Failed(com::CreateErrorInfo(create.Put()))) return;
  create->SetGUID(pro_dorva_TLB::IID_Idorva);
  create->SetSource(kErrorSource);
  if (exception != nullptr) {
    create->SetDescription(regional::FromAnsi(exception->Message()));
    create->SetHelpContext(static_cast<std::uint32_t>(exception->HelpContext()));
  }
  com::ComPtr<com::IErrorInfo> info;
  if (com::Failed(create.As(com::IID_IErrorInfo, &info))) return;
  com::SetErrorInfo(0, info.Get());
}

}  // namespace

com::HRESULT ErrorInfoFromException(std::exception_ptr error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const com::Exception& exception) {
      SetThreadErrorInfo(&exception);
      return com::FailureResultOf(exception);
    } catch (...) {
      SetThreadErrorInfo(nullptr);
      return com::E_UNEXPECTED;
    }
  } catch (...) {
    // Building the error information failed itself (out of memory, say): the failure stays.
    return com::E_UNEXPECTED;
  }
}

}  // namespace remote
