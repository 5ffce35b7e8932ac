/*
 * Runs throwing and returning bodies through SafeCall and checks both outputs: the returned
 * HRESULT and the error information left on the calling thread. That information outlives the
 * call, so the tests collect it with TakeErrorFields, which also removes it and keeps one case
 * from passing on another's leftovers. The code page test also changes the shared regional
 * settings and has to put them back.
 */
#include "remote/safecall.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/com/exception.h"
#include "platform/regional/regional.h"
#include "platform/settings/settings.h"
#include "remote/pro_dorva_TLB.h"
#include "tests/support/dispatch_call.h"

namespace remote {
namespace {

using testsupport::ErrorFields;
using testsupport::TakeErrorFields;

struct FailureCase {
  const char* name;
  std::function<void()> body;
  com::HRESULT result;
  bool with_description;  // every exception class carries a text; other thrown values none
  com::WideString description;
  std::uint32_t help_context;
};

TEST(SafeCall, TurnsEveryExceptionIntoItsResultAndErrorInfo) {
  // Only a negative code survives as the result: S_FALSE is 1 and S_OK is 0, so an exception
  // carrying either still has to come back as the failure E_UNEXPECTED.
  const FailureCase cases[] = {
      {"exception", [] { throw com::Exception("Boom", 7); }, com::E_UNEXPECTED, true, u"Boom", 7},
      {"convert error", [] { throw com::EConvertError("'x' is not a valid date"); },
       com::E_UNEXPECTED, true, u"'x' is not a valid date", 0},
      {"system error with a failure code", [] { throw com::EOleSysError("Failed", com::E_FAIL); },
       com::E_FAIL, true, u"Failed", 0},
      {"system error with a success code", [] { throw com::EOleSysError("Odd", com::S_FALSE); },
       com::E_UNEXPECTED, true, u"Odd", 0},
      {"system error with code 0", [] { throw com::EOleSysError("Zero", com::S_OK); },
       com::E_UNEXPECTED, true, u"Zero", 0},
      {"exception of a called object: its code, never its help file",
       [] {
         throw com::EOleException("Remote", com::DISP_E_OVERFLOW, "other.source", "help.hlp", 9);
       },
       com::DISP_E_OVERFLOW, true, u"Remote", 9},
      {"standard library exception: its own text", [] { throw std::runtime_error("not ours"); },
       com::E_UNEXPECTED, true, u"not ours", 0},
      {"memory exhausted: the system's code and text", [] { throw std::bad_alloc(); },
       com::E_OUTOFMEMORY, true, u"Not enough storage is available to complete this operation", 0},

      {"not an exception class at all", [] { throw 42; }, com::E_UNEXPECTED, false, u"", 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty, so the IsEmpty check below can pass only if SafeCall cleared it.
    com::Variant result = com::Variant::I4(5);
    EXPECT_EQ(SafeCall(&result, c.body), c.result);
    EXPECT_TRUE(result.IsEmpty());
    ErrorFields expected;
    expected.present = true;
    expected.guid = pro_dorva_TLB::IID_Idorva;
    expected.source = u"pro_dorva.dorva";
    expected.description = c.description;
    expected.help_context = c.help_context;
    // Compares the whole structure, so fields left at their defaults above count too: "help.hlp"
    // showing up would fail the case.
    EXPECT_EQ(TakeErrorFields(), expected);
  }
}

TEST(SafeCall, EmptiesTheResultPlaceBeforeTheBodyAndAllowsNone) {
  com::Variant result = com::Variant::Bstr(u"stale");
  bool saw_empty = false;
  // The body looks at the result while it runs, which tells clearing beforehand from clearing
  // afterwards.
  EXPECT_EQ(SafeCall(&result, [&] { saw_empty = result.IsEmpty(); }), com::S_OK);
  EXPECT_TRUE(saw_empty);

  bool ran = false;
  EXPECT_EQ(SafeCall(nullptr, [&] { ran = true; }), com::S_OK);
  EXPECT_TRUE(ran);
  EXPECT_EQ(SafeCall(nullptr, [] { throw com::EOleSysError("x", com::E_FAIL); }), com::E_FAIL);
  EXPECT_TRUE(TakeErrorFields().present);
}

TEST(SafeCall, ReplacesEarlierErrorInfoOfTheThread) {
  SafeCall(nullptr, [] { throw com::Exception("first"); });
  SafeCall(nullptr, [] { throw com::Exception("second"); });
  EXPECT_EQ(TakeErrorFields().description, u"second");
  // The previous line took the information, so nothing may remain, not even that of "first".
  EXPECT_FALSE(TakeErrorFields().present);
}

TEST(SafeCall, ReadsTheMessageInTheAnsiCodePage) {
  regional::Load(settings::Settings::Parse("[regional]\nCodePage = CP949\n", "cp949.ini"));
  // "기간" in CP949.
  SafeCall(nullptr, [] { throw com::Exception("\xB1\xE2\xB0\xA3"); });
  // The message became UTF-16 inside SafeCall, so restoring the defaults here cannot alter the
  // text checked next.
  regional::Load(settings::Settings());
  EXPECT_EQ(TakeErrorFields().description, u"기간");
}

}  // namespace
}  // namespace remote
