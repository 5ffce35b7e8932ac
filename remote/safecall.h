// The failure convention of the methods of Idorva (entries 7 to 15): one wrapper that every
// method's body runs in. The result place is emptied first (a null place is allowed), the body
// runs, and the method returns S_OK; an exception that leaves the body becomes the calling
// thread's error information (interface Idorva, source pro_dorva.dorva, the message and help
// context of a com::Exception, no help file) and the failure result: the negative code of an
// EOleSysError, E_UNEXPECTED otherwise. A std::bad_alloc becomes E_OUTOFMEMORY with the system's
// text for it, any other std::exception E_UNEXPECTED with its own text; a thrown value of no
// exception class leaves the description empty. What the body did before the exception stays
// done.
// Any thread may use it; the error information goes to the thread that ran the body.
#pragma once

#include <exception>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/com/widestring.h"

namespace remote {

// The source of the error information: the class's ProgID.
inline constexpr char16_t kErrorSource[] = u"pro_dorva.dorva";

// Sets the calling thread's error information for `error` and returns the failure result.
com::HRESULT ErrorInfoFromException(std::exception_ptr error) noexcept;

template <class Body>
com::HRESULT SafeCall(com::Variant* result, Body&& body) noexcept {
  if (result != nullptr) result->Clear();
  try {
    body();
    return com::S_OK;
  } catch (...) {
    return ErrorInfoFromException(std::current_exception());
  }
}

}  // namespace remote
