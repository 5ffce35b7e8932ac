/*
 * Exercises the type library as a late-bound client and a registration step would, and checks that
 * names, identifiers, arguments and results end up where the library's data puts them. A recording
 * Idorva stands behind the platform's dispatch functions: a call goes by name through the type
 * info to an invoker and from there to the recorder, which keeps what it received and answers with
 * fixed values. Other tests read the library's attributes, types and function descriptions
 * directly. The late-bound test passes the same variants from call to call, so its calls depend on
 * their order.
 */
#include "remote/pro_dorva_TLB.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pro_dorva_TLB {
namespace {

using com::HRESULT;
using com::Variant;
using com::WideString;

// An Idorva that records the arguments each entry received and answers with fixed values, so
// a late-bound call shows which entry it reached and with what.
class RecordingDorva final : public Idorva {
 public:
  // Holds the latest call only, since each entry overwrites it. Out-only arguments such as
  // ErrorCount and RecsOut are not recorded in args.
  std::string entry;
  std::vector<Variant> args;

  HRESULT QueryInterface(const com::GUID&, void**) override { return com::E_NOINTERFACE; }
  // The tests keep the recorder on the stack, so the count is a constant and Release must not
  // delete anything.
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  HRESULT GetTypeInfoCount(std::uint32_t*) override { return com::E_NOTIMPL; }
  HRESULT GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo**) override {
    return com::E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const com::GUID&, const WideString*, std::uint32_t, com::LCID,
                        com::DISPID*) override {
    return com::E_NOTIMPL;
  }
  // Late-bound calls in these tests go through the type info's invokers and not through the
  // object's own IDispatch entries, so a call that landed here would fail with E_NOTIMPL.
  HRESULT Invoke(com::DISPID, const com::GUID&, com::LCID, std::uint16_t, com::DISPPARAMS*,
                 Variant*, com::EXCEPINFO*, std::uint32_t*) override {
    return com::E_NOTIMPL;
  }

  HRESULT AS_ApplyUpdates(const WideString& provider, const Variant& delta, std::int32_t max,
                          std::int32_t* error_count, Variant* owner, Variant* result) override {
    // Recorded before the assignments below, so args keeps the OwnerData that came in and not the
    // one sent back.
    Record("AS_ApplyUpdates", {Variant::Bstr(provider), delta, Variant::I4(max), *owner});
    *error_count = 4;
    *owner = Variant::Bstr(u"owner out");
    *result = Variant::Bstr(u"errors");
    return com::S_OK;
  }
  HRESULT AS_GetRecords(const WideString& provider, std::int32_t count, std::int32_t* recs_out,
                        std::int32_t options, const WideString& command, Variant* params,
                        Variant* owner, Variant* result) override {
    // The entry replaces Params but leaves OwnerData alone, so the caller's variant still holds
    // the text from AS_ApplyUpdates in the calls that follow.
    Record("AS_GetRecords", {Variant::Bstr(provider), Variant::I4(count), Variant::I4(options),
                             Variant::Bstr(command), *params, *owner});
    *recs_out = 17;
    *params = Variant::Bstr(u"params out");
    *result = Variant::Bytes({1, 2, 3});
    return com::S_OK;
  }
  HRESULT AS_DataRequest(const WideString& provider, const Variant& data,
                         Variant* result) override {
    // The answer is Null, which the test tells apart from the empty Variant() expected of
    // functions that return no value.
    Record("AS_DataRequest", {Variant::Bstr(provider), data});
    *result = Variant::Null();
    return com::S_OK;
  }
  HRESULT AS_GetProviderNames(Variant* result) override {
    // Recording an empty list also clears the arguments of the call before.
    Record("AS_GetProviderNames", {});
    *result = Variant::Array({Variant::Bstr(u"DSP1")});
    return com::S_OK;
  }
  HRESULT AS_GetParams(const WideString& provider, Variant* owner, Variant* result) override {
    Record("AS_GetParams", {Variant::Bstr(provider), *owner});
    *result = Variant::I4(1);
    return com::S_OK;
  }
  HRESULT AS_RowRequest(const WideString& provider, const Variant& row, std::int32_t type,
                        Variant* owner, Variant* result) override {
    Record("AS_RowRequest", {Variant::Bstr(provider), row, Variant::I4(type), *owner});
    *result = Variant::I4(2);
    return com::S_OK;
  }
  HRESULT AS_Execute(const WideString& provider, const WideString& command, Variant* params,
                     Variant* owner) override {
    // Nothing is written back here, so a result the caller finds afterwards cannot have come from
    // this entry.
    Record("AS_Execute", {Variant::Bstr(provider), Variant::Bstr(command), *params, *owner});
    return com::S_OK;
  }
  // Leaves the result parameter untouched, as the interface describes it: data stays empty.
  HRESULT misu_ilja(const WideString& ilja, Variant*) override {
    Record("misu_ilja", {Variant::Bstr(ilja)});
    return com::S_OK;
  }
  HRESULT mast_select(const WideString& ilja, const WideString& ilja1, Variant*) override {
    Record("mast_select", {Variant::Bstr(ilja), Variant::Bstr(ilja1)});
    // Fails after recording, so a test can tell a failing entry from a call that never reached it.
    return com::E_FAIL;
  }

 private:
  void Record(const char* name, std::vector<Variant> values) {
    entry = name;
    args = std::move(values);
  }
};

com::ComPtr<com::ITypeInfo> DorvaInterfaceInfo() {
  com::ComPtr<com::ITypeInfo> info;
  // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
  // in a function that returns one.
  EXPECT_EQ(DorvaTypeLib()->GetTypeInfoOfGuid(IID_Idorva, info.Put()), com::S_OK);
  return info;
}

// Invokes `name` on `server` with the arguments in declared order (DISPPARAMS wants them
// reversed); returns the dispatch result.
HRESULT CallByName(RecordingDorva& server, const WideString& name, std::vector<Variant> args,
                   Variant* result) {
  com::ComPtr<com::ITypeInfo> info = DorvaInterfaceInfo();
  com::DISPID id = 0;
  // The lookup starts at Idorva's type info, so finding an AS_ name also shows that the base
  // interface from midas.dll is searched.
  EXPECT_EQ(com::DispGetIDsOfNames(info.Get(), &name, 1, &id), com::S_OK);
  // For mast_select with 2024-01-01 and 2024-01-31, rgvarg[0] is 2024-01-31. A copied ByRef
  // argument still refers to the test's variable. The vector must live until DispInvoke returns,
  // because rgvarg points into it.
  std::vector<Variant> reversed(args.rbegin(), args.rend());
  com::DISPPARAMS params;
  params.rgvarg = reversed.data();
  params.cArgs = static_cast<std::uint32_t>(reversed.size());
  com::EXCEPINFO exception;
  std::uint32_t arg_err = 0;
  // The cast to IAppServer comes before the conversion to a void pointer, because Guarded casts
  // back to exactly that type.
  return com::DispInvoke(static_cast<IAppServer*>(&server), info.Get(), id, com::DISPATCH_METHOD,
                         &params, result, &exception, &arg_err);
}

TEST(DorvaLibrary, LateBoundCallsReachTheirEntryWithEveryArgumentInPlace) {
  RecordingDorva server;
  // owner and params are shared by the calls below; each call sees what the one before left in
  // them.
  Variant result, owner = Variant::Bstr(u"owner in"), params = Variant::I4(8);
  Variant error_count, recs_out;

  // MaxErrors goes in as a 16-bit -1 and has to reach the entry as the 32-bit value the library
  // declares.
  ASSERT_EQ(CallByName(server, u"AS_ApplyUpdates",
                       {Variant::Bstr(u"DSP3"), Variant::Bytes({9}), Variant::I2(-1),
                        Variant::ByRef(&error_count), Variant::ByRef(&owner)},
                       &result),
            com::S_OK);
  EXPECT_EQ(server.entry, "AS_ApplyUpdates");
  // Four values for five arguments: ErrorCount only goes out, so the recorder leaves it aside.
  EXPECT_EQ(server.args, (std::vector<Variant>{Variant::Bstr(u"DSP3"), Variant::Bytes({9}),
                                               Variant::I4(-1), Variant::Bstr(u"owner in")}));
  // The 4 went into the invoker's local integer first and from there into this variant.
  EXPECT_EQ(error_count, Variant::I4(4));
  EXPECT_EQ(owner, Variant::Bstr(u"owner out"));
  EXPECT_EQ(result, Variant::Bstr(u"errors"));

  // The name is in lower case, so the lookup has to ignore case, and Count is the text -1, which
  // has to be converted to a number.
  ASSERT_EQ(CallByName(server, u"as_getrecords",
                       {Variant::Bstr(u"DSP2"), Variant::Bstr(u"-1"), Variant::ByRef(&recs_out),
                        Variant::I4(1), Variant::Bstr(u"select 1"), Variant::ByRef(&params),
                        Variant::ByRef(&owner)},
                       &result),
            com::S_OK);
  // The last two values show the shared state: Params still has its initial 8, while OwnerData has
  // the text that AS_ApplyUpdates stored.
  EXPECT_EQ(server.args, (std::vector<Variant>{Variant::Bstr(u"DSP2"), Variant::I4(-1),
                                               Variant::I4(1), Variant::Bstr(u"select 1"),
                                               Variant::I4(8), Variant::Bstr(u"owner out")}));
  EXPECT_EQ(recs_out, Variant::I4(17));
  EXPECT_EQ(params, Variant::Bstr(u"params out"));
  EXPECT_EQ(result, Variant::Bytes({1, 2, 3}));

  // args is what the caller passes, recorded what the entry must have seen. Where args has a
  // reference, recorded has the content of the variable at that point: both owner and params were
  // replaced by the two calls above.
  const struct {
    const char* entry;
    std::vector<Variant> args;
    std::vector<Variant> recorded;
    Variant result;
  } cases[] = {
      {"AS_DataRequest",
       {Variant::Bstr(u"DSP1"), Variant::I4(3)},
       {Variant::Bstr(u"DSP1"), Variant::I4(3)},
       Variant::Null()},
      {"AS_GetProviderNames", {}, {}, Variant::Array({Variant::Bstr(u"DSP1")})},
      {"AS_GetParams",
       {Variant::Bstr(u"DSP2"), Variant::ByRef(&owner)},
       {Variant::Bstr(u"DSP2"), Variant::Bstr(u"owner out")},
       Variant::I4(1)},
      {"AS_RowRequest",
       {Variant::Bstr(u"DSP2"), Variant::Bytes({}), Variant::I4(2), Variant::ByRef(&owner)},
       {Variant::Bstr(u"DSP2"), Variant::Bytes({}), Variant::I4(2), Variant::Bstr(u"owner out")},
       Variant::I4(2)},
      {"AS_Execute",
       {Variant::Bstr(u"DSP3"), Variant::Bstr(u"delete from x"), Variant::ByRef(&params),
        Variant::ByRef(&owner)},
       {Variant::Bstr(u"DSP3"), Variant::Bstr(u"delete from x"), Variant::Bstr(u"params out"),
        Variant::Bstr(u"owner out")},
       Variant()},
      {"MISU_ILJA", {Variant::Bstr(u"2024-05-31")}, {Variant::Bstr(u"2024-05-31")}, Variant()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string name = c.entry;
    // A marker that no case expects: a result left over from before the call would show as 99. For
    // AS_Execute and misu_ilja, which set none, the dispatch has to empty it.
    result = Variant::I4(99);
    // Widens character by character, which is enough for these ASCII names.
    ASSERT_EQ(CallByName(server, WideString(name.begin(), name.end()), c.args, &result), com::S_OK);
    EXPECT_EQ(server.args, c.recorded);
    EXPECT_EQ(result, c.result);
  }
  // The last case asked for MISU_ILJA, and the recorder reports the entry under its declared
  // spelling.
  EXPECT_EQ(server.entry, "misu_ilja");
}

TEST(DorvaLibrary, AFailingEntryGivesTheDispatchException) {
  RecordingDorva server;
  Variant result;
  // The entry returns E_FAIL, but the dispatch reports DISP_E_EXCEPTION in its place. The recorded
  // arguments below show that the failure came from the entry and not from the lookup or a
  // conversion.
  EXPECT_EQ(CallByName(server, u"mast_select",
                       {Variant::Bstr(u"2024-01-01"), Variant::Bstr(u"2024-01-31")}, &result),
            com::DISP_E_EXCEPTION);
  EXPECT_EQ(server.entry, "mast_select");
  EXPECT_EQ(server.args,
            (std::vector<Variant>{Variant::Bstr(u"2024-01-01"), Variant::Bstr(u"2024-01-31")}));
}

TEST(DorvaLibrary, DescribesTheInterfaceAndTheClassAsRegistrationReadsThem) {
  com::ITypeLib* library = DorvaTypeLib();
  // The same pointer twice: the library is loaded once and shared.
  EXPECT_EQ(library, DorvaTypeLib());
  com::TLibAttr lib;
  ASSERT_EQ(library->GetLibAttr(&lib), com::S_OK);
  EXPECT_EQ(lib.libid, LIBID_pro_dorva);
  EXPECT_EQ(lib.lcid, 0x409u);
  EXPECT_EQ(lib.major_version, 1);
  EXPECT_EQ(lib.minor_version, 0);
  WideString name, help;
  // Index -1 asks for the texts of the library itself and not of one of its types; null pointers
  // skip the parts that are not wanted.
  ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), com::S_OK);
  EXPECT_EQ(name, u"pro_dorva");
  EXPECT_EQ(help, u"Project1 Library");
  // IAppServer is not counted, because it belongs to the imported library.
  ASSERT_EQ(library->GetTypeInfoCount(), 2u);

  com::ComPtr<com::ITypeInfo> interface_info, class_info, base, default_interface;
  ASSERT_EQ(library->GetTypeInfo(0, interface_info.Put()), com::S_OK);
  ASSERT_EQ(library->GetTypeInfo(1, class_info.Put()), com::S_OK);
  com::TypeAttr attr;
  ASSERT_EQ(interface_info->GetTypeAttr(&attr), com::S_OK);
  EXPECT_EQ(attr.guid, IID_Idorva);
  EXPECT_EQ(attr.kind, com::TKIND_DISPATCH);
  // The sum of dual (0x40), OLE automation (0x100) and dispatchable (0x1000).
  EXPECT_EQ(attr.flags, 0x1140);
  // Only Idorva's own functions count here, while the table size below includes the inherited
  // entries: 16 entries of 4 bytes are 64.
  EXPECT_EQ(attr.funcs, 2);
  EXPECT_EQ(attr.vtable_size, 64);
  // The base resolves through the imported library midas.dll.
  ASSERT_EQ(interface_info->GetImplTypeInfo(0, base.Put()), com::S_OK);
  // attr is reused from here on, so the checks on one type must come before the next GetTypeAttr
  // overwrites it.
  ASSERT_EQ(base->GetTypeAttr(&attr), com::S_OK);
  EXPECT_EQ(attr.guid, IID_IAppServer);

  ASSERT_EQ(class_info->GetTypeAttr(&attr), com::S_OK);
  EXPECT_EQ(attr.guid, CLASS_dorva);
  EXPECT_EQ(attr.kind, com::TKIND_COCLASS);
  EXPECT_EQ(attr.flags, com::TYPEFLAG_FCANCREATE);
  // MEMBERID_NIL selects the texts of the type itself and not those of a member.
  ASSERT_EQ(class_info->GetDocumentation(com::MEMBERID_NIL, &name, &help, nullptr, nullptr),
            com::S_OK);
  EXPECT_EQ(name, u"dorva");
  EXPECT_EQ(help, u"dorva Object");
  std::int32_t impl_flags = 0;
  ASSERT_EQ(class_info->GetImplTypeFlags(0, &impl_flags), com::S_OK);
  EXPECT_EQ(impl_flags, com::IMPLTYPEFLAG_FDEFAULT);
  // Follows the class to its default interface, which must be the type at index 0 of the same
  // library.
  ASSERT_EQ(class_info->GetImplTypeInfo(0, default_interface.Put()), com::S_OK);
  ASSERT_EQ(default_interface->GetTypeAttr(&attr), com::S_OK);
  EXPECT_EQ(attr.guid, IID_Idorva);
}

TEST(DorvaLibrary, OwnFunctionsSitAtEntries14And15WithTheirParameterFlags) {
  com::ComPtr<com::ITypeInfo> info = DorvaInterfaceInfo();
  const struct {
    com::DISPID id;
    int entry;
    std::vector<std::string> names;
  } cases[] = {{1, 14, {"ilja", "data"}}, {3, 15, {"ilja", "ilja1", "out"}}};
  for (const auto& c : cases) {
    const com::FuncDesc* func = nullptr;
    ASSERT_EQ(info->GetFuncDescOfMemId(c.id, &func), com::S_OK);
    // Entry 14 gives offset 56 and entry 15 gives 60.
    EXPECT_EQ(func->vtable_offset, c.entry * 4);
    ASSERT_EQ(func->params.size(), c.names.size());
    for (std::size_t p = 0; p < c.names.size(); ++p) {
      EXPECT_EQ(func->params[p].name, c.names[p]);
      // The last parameter is the result, with out (0x2) and retval (0x8) making 0xA; those before
      // it are plain inputs, 0x1.
      EXPECT_EQ(func->params[p].flags, p + 1 == c.names.size() ? 0xA : 0x1);
    }
  }
  const com::FuncDesc* none = nullptr;
  // Identifier 2 lies between the two functions and belongs to neither, so the lookup has to fail
  // and not return a neighbour.
  EXPECT_EQ(info->GetFuncDescOfMemId(2, &none), com::TYPE_E_ELEMENTNOTFOUND);
}

}  // namespace
}  // namespace pro_dorva_TLB
