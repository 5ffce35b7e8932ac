/*
 * Checks a dorva object, created through TVCLAutoObject on a fixture database, from the client's
 * side: calls, name lookup, identity, reference count and type information. DorvaObject creates
 * the object and holds three interface pointers to it, and an Outcome brings a direct call and a
 * late-bound call into the same shape so that they can be compared field by field. Variants passed
 * for results usually start with a value in them, so an empty one afterwards shows that the call
 * cleared it. Error information from a direct call is read straight after that call, while a
 * late-bound call brings its own in the exception structure.
 */
#include "remote/dorva_object.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/dispatch_call.h"
#include "tests/support/fbtest.h"

namespace remote {
namespace {

using com::HRESULT;
using com::Variant;
using pro_dorva_TLB::IAppServer;
using pro_dorva_TLB::Idorva;
using testsupport::DispatchArgs;
using testsupport::ErrorFields;
using testsupport::TakeErrorFields;

// An identifier the object does not know: QueryInterface must answer E_NOINTERFACE for it and
// InterfaceSupportsErrorInfo must answer S_FALSE.
constexpr com::GUID kOtherInterface = {
    0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};

// One client's object on a fixture database, held through the interface the client asked for.
class DorvaObject {
 public:
  // The creation callback captures `this` and is called again with false when the object goes, so
  // the helper must stay at its address for as long as anyone holds a reference to the object.
  explicit DorvaObject(const fbtest::TestDatabase& fixture) {
    EXPECT_EQ(TVCLAutoObject::CreateObject(
                  fixture.Settings(), [this](bool created) { events.push_back(created); },
                  com::IID_IUnknown, unknown.PutVoid()),
              com::S_OK);
    // A successful query adds a reference, so after the next two lines the helper holds three:
    // unknown, dorva and dispatch.
    EXPECT_EQ(unknown.As(pro_dorva_TLB::IID_Idorva, &dorva), com::S_OK);
    EXPECT_EQ(unknown.As(com::IID_IDispatch, &dispatch), com::S_OK);
  }

  // The object behind the IDispatch that QueryInterface gave.
  Tdorva& Module() { return static_cast<TVCLAutoObject*>(dispatch.Get())->Module(); }

  // Declared before the pointers on purpose: members are destroyed in reverse order, so the last
  // Release in the destructor can still push its false into a living vector.
  std::vector<bool> events;
  com::ComPtr<com::IUnknown> unknown;
  com::ComPtr<Idorva> dorva;
  com::ComPtr<com::IDispatch> dispatch;
};

// What a call left: its result, its dispatch result and the error fields of either road.
struct Outcome {
  // For a late-bound call that ended in DISP_E_EXCEPTION this is the method's own code, not the
  // dispatch code, so it compares directly with the result of a direct call.
  HRESULT result;
  Variant value;
  ErrorFields error;
};

// Late-bound call by dispatch identifier; the exception information becomes error fields.
Outcome InvokeById(com::IDispatch* dispatch, com::DISPID id, std::vector<Variant> args,
                   Variant value = Variant()) {
  DispatchArgs call(args);
  com::EXCEPINFO exception;
  std::uint32_t arg_err = 0;
  Outcome outcome{};
  // The caller's starting value goes into the result slot first; a test can then tell a result
  // that was cleared from one that was never touched.
  outcome.value = std::move(value);
  const HRESULT hr = dispatch->Invoke(id, com::GUID_NULL, 0, com::DISPATCH_METHOD, &call.params,
                                      &outcome.value, &exception, &arg_err);
  outcome.result = hr;
  // Other failures, such as DISP_E_MEMBERNOTFOUND, come from the dispatch step itself; they stay
  // in `result` as they are, and `error` keeps its defaults.
  if (hr == com::DISP_E_EXCEPTION) {
    // The exception information carries the method's own result and its error information.
    outcome.result = exception.scode;
    // The exception structure has no field for an interface identifier, so the helper supplies
    // IID_Idorva. The guid of a late-bound Outcome is therefore a constant from here, while the
    // other fields come from the call.
    outcome.error = {true,
                     pro_dorva_TLB::IID_Idorva,
                     exception.bstrSource,
                     exception.bstrDescription,
                     exception.bstrHelpFile,
                     exception.dwHelpContext};
  }
  return outcome;
}

com::DISPID IdOf(com::IDispatch* dispatch, const com::WideString& name) {
  com::DISPID id = com::DISPID_UNKNOWN;
  // A failed lookup marks the test as failed but does not stop it; the caller then goes on with
  // whatever identifier the lookup left.
  EXPECT_EQ(dispatch->GetIDsOfNames(com::GUID_NULL, &name, 1, 0, &id), com::S_OK);
  return id;
}

// Direct call through the interface. The result starts as the integer 1, so IsEmpty afterwards
// means that misu_ilja cleared it. Error information is fetched only on failure and before any
// other call could replace it.
Outcome MisuIljaByEntry(Idorva* dorva, const com::WideString& ilja) {
  Outcome outcome{};
  outcome.value = Variant::I4(1);
  outcome.result = dorva->misu_ilja(ilja, &outcome.value);
  if (com::Failed(outcome.result)) outcome.error = TakeErrorFields();
  return outcome;
}

// Runs the same failing call directly, by identifier 1 and by looked-up name, and takes the direct
// call's Outcome as the measure for the other two.
TEST(DorvaObject, EveryRoadToMisuIljaEndsAlikeWhenItFails) {
  // No ledger table: the recomputation's first statement fails in the database.
  fbtest::TestDatabase fixture({.with_schema = false, .extra_sql = "", .extra_settings = ""});
  DorvaObject object(fixture);
  const Outcome by_entry = MisuIljaByEntry(object.dorva.Get(), u"2024-05-31");
  const Outcome by_id =
      InvokeById(object.dispatch.Get(), 1, {Variant::Bstr(u"2024-05-31")}, Variant::Bstr(u"stale"));
  // Goes through the Idorva pointer instead of the IDispatch one, so the dispatch entries
  // inherited by Idorva are exercised as well.
  const Outcome by_name = InvokeById(object.dorva.Get(), IdOf(object.dorva.Get(), u"misu_ilja"),
                                     {Variant::Bstr(u"2024-05-31")});

  EXPECT_EQ(by_entry.result, com::E_UNEXPECTED);
  // The slot held 1 before the call: a failing method must clear its result too, not just return
  // an error code.
  EXPECT_TRUE(by_entry.value.IsEmpty());
  EXPECT_EQ(by_entry.error.guid, pro_dorva_TLB::IID_Idorva);
  EXPECT_EQ(by_entry.error.source, u"pro_dorva.dorva");
  EXPECT_FALSE(by_entry.error.description.empty());
  EXPECT_EQ(by_entry.error.help_file, u"");
  for (const Outcome* late : {&by_id, &by_name}) {
    EXPECT_EQ(late->result, by_entry.result);
    // Compares the error fields as a whole, so source, description, help file and help context
    // must survive the trip through the exception structure unchanged.
    EXPECT_EQ(late->error, by_entry.error);
    EXPECT_TRUE(late->value.IsEmpty());
  }
}

// Success is S_OK with an empty result. The slots start with 1, a string and 7, so a method that
// merely left its result alone would fail here.
TEST(DorvaObject, SuccessfulOperationsLeaveTheirResultEmpty) {
  fbtest::TestDatabase fixture;
  DorvaObject object(fixture);
  const Outcome by_entry = MisuIljaByEntry(object.dorva.Get(), u"2024-05-31");
  EXPECT_EQ(by_entry.result, com::S_OK);
  EXPECT_TRUE(by_entry.value.IsEmpty());
  // A caller that does not want the result may pass null; the call must still succeed.
  EXPECT_EQ(object.dorva->misu_ilja(u"2024-05-31", nullptr), com::S_OK);

  Variant out = Variant::Bstr(u"held before");
  EXPECT_EQ(object.dorva->mast_select(u"2024-01-01", u"2024-12-31", &out), com::S_OK);
  EXPECT_TRUE(out.IsEmpty());
  const Outcome by_id =
      InvokeById(object.dispatch.Get(), 3,
                 {Variant::Bstr(u"2024-01-01"), Variant::Bstr(u"2024-12-31")}, Variant::I4(7));
  EXPECT_EQ(by_id.result, com::S_OK);
  EXPECT_TRUE(by_id.value.IsEmpty());
}

// Both calls are refused before a method runs, so their codes arrive as plain dispatch results and
// not as DISP_E_EXCEPTION.
TEST(DorvaObject, LateBoundCallsThatReachNoMethodRunNothing) {
  fbtest::TestDatabase fixture;
  DorvaObject object(fixture);
  // No function has the identifier 2.
  EXPECT_EQ(InvokeById(object.dispatch.Get(), 2, {Variant::Bstr(u"2024-05-31")}).result,
            com::DISP_E_MEMBERNOTFOUND);
  // mast_select with one date instead of two: its query stays closed.
  EXPECT_EQ(InvokeById(object.dispatch.Get(), 3, {Variant::Bstr(u"2024-01-01")}).result,
            com::DISP_E_BADPARAMCOUNT);
  EXPECT_FALSE(object.Module().Query2.Active());
  // A refusal by the dispatch step is told by its code alone and leaves no error information
  // behind for a later reader.
  EXPECT_FALSE(TakeErrorFields().present);
}

TEST(DorvaObject, NamesAreFoundWithoutRegardToCase) {
  fbtest::TestDatabase fixture;
  DorvaObject object(fixture);
  // In a row, the first name is a method and the rest are its parameters, whose identifiers are
  // their positions: Mast_Select, ilja, ILJA1 gives 3, 0, 1. The last row is a known name with one
  // character added, which must not match.
  const struct {
    std::vector<com::WideString> names;
    HRESULT result;
    std::vector<com::DISPID> ids;
  } cases[] = {
      {{u"MISU_ILJA"}, com::S_OK, {1}},
      {{u"Mast_Select", u"ilja", u"ILJA1"}, com::S_OK, {3, 0, 1}},
      {{u"as_getprovidernames"}, com::S_OK, {10}},
      {{u"misu_ilja2"}, com::DISP_E_UNKNOWNNAME, {com::DISPID_UNKNOWN}},
  };
  for (const auto& c : cases) {
    // Starts at 0, which differs from DISPID_UNKNOWN, so the unknown name's row passes only if the
    // lookup really wrote its answer.
    std::vector<com::DISPID> ids(c.names.size(), 0);
    EXPECT_EQ(
        object.dispatch->GetIDsOfNames(com::GUID_NULL, c.names.data(),
                                       static_cast<std::uint32_t>(c.names.size()), 0, ids.data()),
        c.result);
    EXPECT_EQ(ids, c.ids);
  }
}

// Follows the object from its creation event to its destruction event, while references are taken
// and dropped through different interfaces.
TEST(DorvaObject, EveryInterfaceSharesOneIdentityAndOneCount) {
  fbtest::TestDatabase fixture;
  DorvaObject object(fixture);
  EXPECT_EQ(object.events, std::vector<bool>{true});

  com::ComPtr<IAppServer> app_server;
  com::ComPtr<com::IUnknown> from_dorva, from_app_server;
  ASSERT_EQ(object.unknown.As(pro_dorva_TLB::IID_IAppServer, &app_server), com::S_OK);
  ASSERT_EQ(object.dorva.As(com::IID_IUnknown, &from_dorva), com::S_OK);
  ASSERT_EQ(app_server.As(com::IID_IUnknown, &from_app_server), com::S_OK);
  // COM tells whether two pointers mean one object by comparing their IUnknown pointers, so this
  // answer must be the same whichever interface is asked.
  EXPECT_EQ(from_dorva.Get(), object.unknown.Get());
  EXPECT_EQ(from_app_server.Get(), object.unknown.Get());
  // IAppServer is the first part of the module's Idorva table.
  EXPECT_EQ(static_cast<void*>(app_server.Get()), static_cast<void*>(object.dorva.Get()));

  for (const com::GUID& iid : {kOtherInterface, com::IID_IClassFactory, com::IID_IErrorInfo}) {
    // Any non-null address will do as a start: a refused query has to set the pointer to null, or
    // a caller might use a stale one.
    void* answer = &fixture;
    EXPECT_EQ(object.dorva->QueryInterface(iid, &answer), com::E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
  }

  // Eight references now: the three of the helper, the four taken above, and this one.
  const std::uint32_t count = object.dorva->AddRef();
  // The reference was added through dorva and is dropped through unknown; the result is count - 1
  // only if both interfaces use one counter.
  EXPECT_EQ(object.unknown->Release(), count - 1);
  from_dorva.Reset();
  from_app_server.Reset();
  app_server.Reset();
  object.dispatch.Reset();
  object.dorva.Reset();
  // Five references have been dropped and `unknown` still holds the last, so no destruction event
  // may have come yet.
  EXPECT_EQ(object.events, std::vector<bool>{true});
  object.unknown.Reset();
  EXPECT_EQ(object.events, (std::vector<bool>{true, false}));
}

// Separates the two kinds of type information: GetTypeInfo describes the Idorva interface,
// GetClassInfo the class behind it.
TEST(DorvaObject, AnswersTypeAndErrorInformationQuestions) {
  fbtest::TestDatabase fixture;
  DorvaObject object(fixture);
  std::uint32_t count = 0;
  EXPECT_EQ(object.dorva->GetTypeInfoCount(&count), com::S_OK);
  EXPECT_EQ(count, 1u);

  com::ComPtr<com::ITypeInfo> info;
  // A count of 1 makes 0 the sole valid index, so index 1 is the first one out of range; the
  // output must stay null.
  EXPECT_EQ(object.dorva->GetTypeInfo(1, 0, info.Put()), com::DISP_E_BADINDEX);
  EXPECT_FALSE(info);
  ASSERT_EQ(object.dispatch->GetTypeInfo(0, 0x409, info.Put()), com::S_OK);
  EXPECT_EQ(info->Desc().guid, pro_dorva_TLB::IID_Idorva);

  com::ComPtr<com::IProvideClassInfo> class_info;
  ASSERT_EQ(object.unknown.As(com::IID_IProvideClassInfo, &class_info), com::S_OK);
  ASSERT_EQ(class_info->GetClassInfo(info.Put()), com::S_OK);
  EXPECT_EQ(info->Desc().guid, pro_dorva_TLB::CLASS_dorva);

  com::ComPtr<com::ISupportErrorInfo> support;
  ASSERT_EQ(object.dorva.As(com::IID_ISupportErrorInfo, &support), com::S_OK);
  // The answers are compared exactly because S_FALSE is a success code too: a test with Failed
  // could not tell "no" from "yes".
  const struct {
    com::GUID iid;
    HRESULT answer;
  } cases[] = {{pro_dorva_TLB::IID_Idorva, com::S_OK},
               {pro_dorva_TLB::IID_IAppServer, com::S_OK},
               {com::IID_IDispatch, com::S_OK},
               {kOtherInterface, com::S_FALSE}};
  for (const auto& c : cases) EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.iid), c.answer);
}

TEST(DorvaObject, ProviderCallsByEntryAndByNameAgree) {
  fbtest::TestDatabase fixture;
  DorvaObject object(fixture);
  Variant by_entry = Variant::I4(3);
  ASSERT_EQ(object.dorva->AS_GetProviderNames(&by_entry), com::S_OK);
  // The order of the names is part of the expectation, since arrays are compared as values.
  EXPECT_EQ(by_entry, Variant::Array({Variant::Bstr(u"DSP1"), Variant::Bstr(u"DSP2"),
                                      Variant::Bstr(u"DSP3")}));
  const Outcome by_name =
      InvokeById(object.dispatch.Get(), IdOf(object.dispatch.Get(), u"AS_GetProviderNames"), {});
  EXPECT_EQ(by_name.result, com::S_OK);
  EXPECT_EQ(by_name.value, by_entry);

  // A provider that is not there: the IAppServer methods report under Idorva too.
  Variant params, owner, records = Variant::I4(1);
  std::int32_t recs_out = 0;
  // DSP9 is not among the three names listed above, so the call fails on the provider's name.
  EXPECT_EQ(object.dorva->AS_GetRecords(u"DSP9", -1, &recs_out, 0, u"", &params, &owner, &records),
            com::E_UNEXPECTED);
  const ErrorFields error = TakeErrorFields();
  EXPECT_EQ(error.guid, pro_dorva_TLB::IID_Idorva);
  EXPECT_EQ(error.source, u"pro_dorva.dorva");
  EXPECT_EQ(error.description, u"Provider not exported: DSP9");
  // It held 1 before the call, so the failing provider method has cleared its result, as misu_ilja
  // does.
  EXPECT_TRUE(records.IsEmpty());
}

}  // namespace
}  // namespace remote
