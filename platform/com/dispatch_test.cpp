// Late-bound calls through a toy interface: ICalc (dual, own library) derives from IStore
// (imported library), which derives from IDispatch (the standard library).
#include "platform/com/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/errorinfo.h"
#include "platform/com/typeinfo.h"

namespace com {
namespace {

// The ids of libraries, interfaces and class all differ in their first field, so a lookup that
// takes one for another cannot pass by chance.
constexpr GUID kStoreLib = {0x11111111, 0, 0, {1, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kCalcLib = {0x22222222, 0, 0, {2, 0, 0, 0, 0, 0, 0, 2}};
constexpr GUID IID_IStore = {0x33333333, 0, 0, {3, 0, 0, 0, 0, 0, 0, 3}};
constexpr GUID IID_ICalc = {0x44444444, 0, 0, {4, 0, 0, 0, 0, 0, 0, 4}};
constexpr GUID CLSID_Calc = {0x55555555, 0, 0, {5, 0, 0, 0, 0, 0, 0, 5}};

// The object behind the interface; the invokers call it.
struct Calc {
  // Counts the methods that really ran. Each method raises it first, so a test that expects a
  // refusal can check that it stayed at 0.
  int calls = 0;
  HRESULT fail_with = S_OK;

  // The size is the key's length plus one for a value that is not Null: "key" with Null gives 3 +
  // 0 = 3.
  HRESULT Store(const WideString& key, const Variant& value, Variant* size) {
    ++calls;
    *size = Variant::I4(static_cast<std::int32_t>(key.size()) + (value.IsNull() ? 0 : 1));
    return S_OK;
  }
  HRESULT Add(std::int32_t a, double b, Variant* sum) {
    ++calls;
    *sum = Variant::R8(a + b);
    return S_OK;
  }
  // Fails the way a real method does: it describes the error in the thread's error information and
  // returns the code in fail_with. That must be a failure code, or DispInvoke would take the call
  // as a success and pass the 99 on.
  HRESULT Fail(const WideString& text, Variant* out) {
    ++calls;
    *out = Variant::I4(99);  // a method that fails must not hand back a value
    ComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(create.Put());
    create->SetGUID(IID_ICalc);
    create->SetSource(u"toy.calc");
    create->SetDescription(text);
    create->SetHelpContext(7);
    ComPtr<IErrorInfo> info;
    create.As(IID_IErrorInfo, &info);
    SetErrorInfo(0, info.Get());
    return fail_with;
  }
  // Reads the counter as a long without checking its type. It relies on DispInvoke having already
  // converted the caller's place to VT_I4, as the declared [in, out] type demands.
  HRESULT Bump(Variant* counter, std::int32_t step) {
    ++calls;
    *counter = Variant::I4(counter->AsI4() + step);
    return S_OK;
  }
};

// DispInvoke hands its interface_ptr to the invoker untouched, so the pointer given there must be
// a Calc*. The calls go straight to the object; the method table offsets below are only described,
// not used to find the method.
Calc* Self(void* p) { return static_cast<Calc*>(p); }

// An invoker gets the arguments in declared order and already converted, so it may read each as
// its declared type. Store has no [out, retval] parameter: its size goes through the reference in
// args[2], and the last parameter is left alone.
HRESULT InvokeStore(void* p, Variant* args, Variant*) {
  return Self(p)->Store(args[0].AsBstr(), args[1], args[2].AsByRef());
}
HRESULT InvokeAdd(void* p, Variant* args, Variant* retval) {
  return Self(p)->Add(args[0].AsI4(), args[1].AsR8(), retval);
}
HRESULT InvokeFail(void* p, Variant* args, Variant* retval) {
  return Self(p)->Fail(args[0].AsBstr(), retval);
}
HRESULT InvokeBump(void* p, Variant* args, Variant*) {
  return Self(p)->Bump(args[0].AsByRef(), args[1].AsI4());
}

// Builds a function description from a method table entry number, which is turned into a byte
// offset: with 4-byte entries, entry 9 stands at offset 36. The fields not set here keep their
// defaults, and those must describe a plain, unrestricted method for DISPATCH_METHOD to reach it.
FuncDesc Method(const char* name, DISPID id, int entry, std::vector<ParamDesc> params,
                Invoker invoker) {
  FuncDesc f;
  f.name = name;
  f.memid = id;
  f.vtable_offset = static_cast<std::int16_t>(entry * kMethodTableEntryBytes);
  f.params = std::move(params);
  f.invoker = invoker;
  return f;
}

constexpr std::uint16_t kIn = PARAMFLAG_FIN;
constexpr std::uint16_t kOut = PARAMFLAG_FOUT;
constexpr std::uint16_t kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr std::uint16_t kVariantPointer = VT_BYREF | VT_VARIANT;

// The description is a function-local static, built on first use and at a fixed address from then
// on. CalcLibrary keeps a pointer to it in its imports, so it must not be a temporary.
const TypeLibData& StoreLibrary() {
  static const TypeLibData lib = [] {
    TypeLibData l;
    l.name = "toystore";
    l.libid = kStoreLib;
    l.major_version = 1;
    l.imports = {{"stdole2.tlb", &StdOleLibrary()}};
    TypeDesc store;
    store.name = "IStore";
    store.kind = TKIND_DISPATCH;
    store.guid = IID_IStore;
    store.flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    store.impl_types = {{IID_IDispatch, 0}};
    // The size counts inherited entries too: three of IUnknown and four of IDispatch fill 0 to 6,
    // so Store takes entry 7 and the table has 8.
    store.vtable_size = 8 * kMethodTableEntryBytes;
    store.funcs = {Method(
        "Store", 100, 7,
        {{"Key", VT_BSTR, kIn}, {"Value", VT_VARIANT, kIn}, {"Size", VT_BYREF | VT_I4, kOut}},
        InvokeStore)};
    l.types = {store};
    return l;
  }();
  return lib;
}

const TypeLibData& CalcLibrary() {
  static const TypeLibData lib = [] {
    TypeLibData l;
    l.name = "toycalc";
    l.libid = kCalcLib;
    l.major_version = 1;
    l.lcid = 0x409;
    l.help_string = "Toy Library";
    // Both libraries are needed: IStore is found in toystore, and the standard one holds the types
    // further down the base chain.
    l.imports = {{"stdole2.tlb", &StdOleLibrary()}, {"toystore.tlb", &StoreLibrary()}};
    TypeDesc calc;
    calc.name = "ICalc";
    calc.kind = TKIND_DISPATCH;
    calc.guid = IID_ICalc;
    calc.major_version = 1;
    calc.flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    calc.help_string = "Dispatch interface for Calc";
    calc.impl_types = {{IID_IStore, 0}};
    // The entries go on from IStore's eight: Add, Fail and Bump take 8, 9 and 10, which makes 11.
    calc.vtable_size = 11 * kMethodTableEntryBytes;
    calc.funcs = {
        Method("Add", 1, 8,
               {{"a", VT_I4, kIn}, {"b", VT_R8, kIn}, {"sum", kVariantPointer, kRetval}},
               InvokeAdd),
        Method("Fail", 3, 9, {{"text", VT_BSTR, kIn}, {"out", kVariantPointer, kRetval}},
               InvokeFail),
        Method("Bump", 4, 10, {{"counter", VT_BYREF | VT_I4, kIn | kOut}, {"step", VT_I4, kIn}},
               InvokeBump),
    };
    TypeDesc coclass;
    coclass.name = "Calc";
    coclass.kind = TKIND_COCLASS;
    coclass.guid = CLSID_Calc;
    coclass.flags = TYPEFLAG_FCANCREATE;
    coclass.help_string = "Calc Object";
    coclass.impl_types = {{IID_ICalc, IMPLTYPEFLAG_FDEFAULT}};
    // The order gives the type indexes the tests use: 0 is the interface ICalc, 1 is the class
    // Calc.
    l.types = {calc, coclass};
    return l;
  }();
  return lib;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTypeLib(CalcLibrary(), library_.Put()), S_OK);
    ASSERT_EQ(library_->GetTypeInfoOfGuid(IID_ICalc, info_.Put()), S_OK);
    // Error information belongs to the thread and would outlast a test. Without this, a failing
    // method that sets none could report what an earlier test left behind.
    SetErrorInfo(0, nullptr);
  }

  // Invokes with arguments given in declared order (reversed here as the caller passes them).
  HRESULT Call(DISPID id, std::vector<Variant> args, std::uint16_t flags = DISPATCH_METHOD,
               std::vector<DISPID> named = {}) {
    // Add with (2, 2.5) becomes rgvarg {2.5, 2}, and MapArguments finds a at index 2 - 1 - 0 = 1.
    // A call with named arguments is not reversed: its args must already stand in rgvarg order.
    // Copying a ByRef argument keeps it pointing at the test's own variable.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    // Named arguments come first in rgvarg, in the order of `named`.
    if (!named.empty()) reversed = args;
    DISPPARAMS params{reversed.data(), named.data(), static_cast<std::uint32_t>(args.size()),
                      static_cast<std::uint32_t>(named.size())};
    // A value that is no possible index, so that a test can tell "not set" from an error at
    // argument 0.
    arg_err_ = UINT32_MAX;
    return DispInvoke(&calc_, info_.Get(), id, flags, &params, &result_, &exception_, &arg_err_);
  }

  ComPtr<ITypeLib> library_;
  ComPtr<ITypeInfo> info_;
  Calc calc_;
  Variant result_;
  EXCEPINFO exception_;
  std::uint32_t arg_err_ = 0;
};

TEST_F(DispatchTest, LibraryAnswersItsAttributesAndTypes) {
  TLibAttr lib_attr;
  ASSERT_EQ(library_->GetLibAttr(&lib_attr), S_OK);
  EXPECT_EQ(lib_attr.libid, kCalcLib);
  EXPECT_EQ(lib_attr.lcid, 0x409u);
  EXPECT_EQ(lib_attr.syskind, SYS_WIN32);
  WideString name, doc;
  ASSERT_EQ(library_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(name, u"toycalc");
  EXPECT_EQ(doc, u"Toy Library");
  ASSERT_EQ(library_->GetDocumentation(1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(name, u"Calc");
  EXPECT_EQ(doc, u"Calc Object");
  EXPECT_EQ(library_->GetTypeInfoCount(), 2u);

  ComPtr<ITypeInfo> missing;
  EXPECT_EQ(library_->GetTypeInfo(2, missing.Put()), TYPE_E_ELEMENTNOTFOUND);
  // Lookup by GUID covers the library's own types, not the imported ones.
  EXPECT_EQ(library_->GetTypeInfoOfGuid(IID_IStore, missing.Put()), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(missing.Get(), nullptr);

  ComPtr<ITypeLib> containing;
  // Starts at a wrong index, so the 0 expected below must have been written by the call.
  std::uint32_t index = 9;
  ASSERT_EQ(info_->GetContainingTypeLib(containing.Put(), &index), S_OK);
  EXPECT_EQ(containing.Get(), library_.Get());
  EXPECT_EQ(index, 0u);
}

TEST_F(DispatchTest, TypeInfoAnswersAttributesFunctionsAndNames) {
  TypeAttr attr;
  ASSERT_EQ(info_->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.guid, IID_ICalc);
  EXPECT_EQ(attr.kind, TKIND_DISPATCH);
  // 0x40 (dual) + 0x100 (OLE automation) + 0x1000 (dispatchable).
  EXPECT_EQ(attr.flags, 0x1140);
  // Only the functions ICalc declares itself are counted, whereas the table size below covers the
  // inherited entries as well: 11 * 4 = 44.
  EXPECT_EQ(attr.funcs, 3);
  EXPECT_EQ(attr.impl_types, 1);
  EXPECT_EQ(attr.vtable_size, 44);
  EXPECT_EQ(attr.lcid, 0x409u);

  const FuncDesc* f = nullptr;
  // This goes by position in the type's own list, not by dispatch identifier: position 1 is Fail,
  // whose identifier is 3.
  ASSERT_EQ(info_->GetFuncDesc(1, &f), S_OK);
  EXPECT_EQ(f->memid, 3);
  EXPECT_EQ(f->vtable_offset, 36);
  EXPECT_EQ(MethodTableEntry(*f), 9);
  // PARAMFLAG_FOUT (2) and PARAMFLAG_FRETVAL (8) together.
  EXPECT_EQ(f->params[1].flags, 0xA);
  EXPECT_EQ(info_->GetFuncDesc(3, &f), TYPE_E_ELEMENTNOTFOUND);

  std::vector<WideString> names;
  // GetNames goes by dispatch identifier and lists the method first, then its parameters, the
  // [out, retval] one included.
  ASSERT_EQ(info_->GetNames(1, &names), S_OK);
  EXPECT_EQ(names, (std::vector<WideString>{u"Add", u"a", u"b", u"sum"}));
  ASSERT_EQ(info_->GetNames(100, &names), S_OK);  // inherited from the imported base
  EXPECT_EQ(names.front(), u"Store");
  EXPECT_EQ(info_->GetNames(2, &names), TYPE_E_ELEMENTNOTFOUND);

  WideString name, doc;
  ASSERT_EQ(info_->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(name, u"ICalc");
  EXPECT_EQ(doc, u"Dispatch interface for Calc");
}

TEST_F(DispatchTest, ImplementedTypesResolveThroughImports) {
  // The base chain ICalc -> IStore (imported) -> IDispatch (standard) -> IUnknown.
  const char16_t* const chain[] = {u"IStore", u"IDispatch", u"IUnknown"};
  ComPtr<ITypeInfo> current = info_;
  for (const char16_t* expected : chain) {
    ComPtr<ITypeInfo> base;
    // The streamed number is the length of the expected name, which is enough to tell the steps
    // apart: 6, 9 and 8.
    ASSERT_EQ(current->GetImplTypeInfo(0, base.Put()), S_OK) << std::u16string(expected).size();
    WideString name;
    base->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    EXPECT_EQ(name, expected);
    current = base;
  }
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(current->GetImplTypeInfo(0, none.Put()), TYPE_E_ELEMENTNOTFOUND);

  ComPtr<ITypeInfo> coclass, default_interface;
  ASSERT_EQ(library_->GetTypeInfoOfGuid(CLSID_Calc, coclass.Put()), S_OK);
  std::int32_t flags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  ASSERT_EQ(coclass->GetImplTypeInfo(0, default_interface.Put()), S_OK);
  // The same object, not just an equal one: the way through the class ends at the type information
  // that the lookup by GUID gave.
  EXPECT_EQ(default_interface.Get(), info_.Get());
  // A class does not inherit its interfaces' functions.
  const FuncDesc* f = nullptr;
  EXPECT_EQ(coclass->GetFuncDescOfMemId(1, &f), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(DispatchTest, TypeInfoKeepsItsLibraryAlive) {
  ComPtr<ITypeInfo> kept = info_;
  // From here on only `kept` holds on to the library. Finding the base still needs the library's
  // imports, so the call below works only if the type information itself keeps them reachable.
  info_.Reset();
  library_.Reset();
  ComPtr<ITypeInfo> base;
  ASSERT_EQ(kept->GetImplTypeInfo(0, base.Put()), S_OK);
  TypeAttr attr;
  ASSERT_EQ(base->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.guid, IID_IStore);
}

TEST_F(DispatchTest, GetIDsOfNamesIgnoresCaseAndGivesParameterPositions) {
  struct Case {
    std::vector<WideString> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  };
  // The first id is the method's identifier, the others are parameter positions: "add", "B", "a"
  // gives 1, then 1 and 0. An unknown parameter leaves its neighbours filled, but after an unknown
  // method no parameter can be found, so all ids are -1.
  const Case cases[] = {
      {{u"Add"}, S_OK, {1}},
      {{u"ADD"}, S_OK, {1}},
      {{u"fAIL"}, S_OK, {3}},
      {{u"add", u"B", u"a"}, S_OK, {1, 1, 0}},
      {{u"store", u"value"}, S_OK, {100, 1}},     // inherited from the base
      {{u"QueryInterface"}, S_OK, {0x60000000}},  // from the standard library
      {{u"Ad"}, DISP_E_UNKNOWNNAME, {-1}},
      {{u"Subtract", u"a"}, DISP_E_UNKNOWNNAME, {-1, -1}},
      {{u"Add", u"c", u"b"}, DISP_E_UNKNOWNNAME, {1, -1, 1}},
      {{u"Add", u"text"}, DISP_E_UNKNOWNNAME, {1, -1}},  // a parameter of another method
  };
  for (const Case& c : cases) {
    // The filler is no id that any case expects, so an entry left unwritten shows up.
    std::vector<DISPID> ids(c.names.size(), 12345);
    EXPECT_EQ(DispGetIDsOfNames(info_.Get(), c.names.data(),
                                static_cast<std::uint32_t>(c.names.size()), ids.data()),
              c.hr);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(DispatchTest, ConvertsArgumentsAndReturnsTheRetvalValue) {
  struct Case {
    std::vector<Variant> args;
    Variant expected;
  };
  // Add takes a long and a double, so each case passes through ChangeType: the texts become 40 and
  // 0.25, an empty value becomes 0, and true becomes -1, which gives 0 + -1 = -1.
  const Case cases[] = {
      {{Variant::I4(2), Variant::R8(2.5)}, Variant::R8(4.5)},
      {{Variant::Bstr(u"40"), Variant::Bstr(u"0.25")}, Variant::R8(40.25)},
      {{Variant::R8(1.5), Variant::I2(1)}, Variant::R8(3)},  // 1.5 rounds to 2
      {{Variant(), Variant::Bool(true)}, Variant::R8(-1)},
  };
  for (const Case& c : cases) {
    result_ = Variant::Bstr(u"old");
    EXPECT_EQ(Call(1, c.args), S_OK);
    EXPECT_EQ(result_, c.expected);
  }
  // Methods may also be called with property-get added, as some clients do.
  EXPECT_EQ(Call(1, {Variant::I4(1), Variant::I4(1)}, DISPATCH_METHOD | DISPATCH_PROPERTYGET),
            S_OK);
  EXPECT_EQ(result_, Variant::R8(2));
}

TEST_F(DispatchTest, NamedArgumentsGoToTheirPositions) {
  // rgvarg[0] is "b" (position 1), rgvarg[1] is "a" (position 0).
  EXPECT_EQ(Call(1, {Variant::R8(0.5), Variant::I4(10)}, DISPATCH_METHOD, {1, 0}), S_OK);
  EXPECT_EQ(result_, Variant::R8(10.5));
  EXPECT_EQ(Call(1, {Variant::R8(0.5), Variant::I4(10)}, DISPATCH_METHOD, {1, 1}),
            DISP_E_PARAMNOTFOUND);
  // The index of the second "1" in the list of names: position 1 was already taken by the first.
  EXPECT_EQ(arg_err_, 1u);
  EXPECT_EQ(Call(1, {Variant::R8(0.5), Variant::I4(10)}, DISPATCH_METHOD, {2, 0}),
            DISP_E_PARAMNOTFOUND);
  // Position 2 would be the [out, retval] parameter, which takes no argument, so only 0 and 1 can
  // be named.
  EXPECT_EQ(arg_err_, 0u);
  EXPECT_EQ(calc_.calls, 1);
}

TEST_F(DispatchTest, OutAndInOutArgumentsPassThroughReferences) {
  // A pure [out] place is passed on without looking at its old value. Were it treated as [in,
  // out], this text would fail to convert to a long.
  Variant size = Variant::Bstr(u"stale");
  EXPECT_EQ(Call(100, {Variant::Bstr(u"key"), Variant::Null(), Variant::ByRef(&size)}), S_OK);
  EXPECT_EQ(size, Variant::I4(3));
  EXPECT_TRUE(result_.IsEmpty());  // Store has no [out, retval]

  Variant counter = Variant::Bstr(u"41");  // converted in place to the declared long
  EXPECT_EQ(Call(4, {Variant::ByRef(&counter), Variant::I2(1)}), S_OK);
  EXPECT_EQ(counter, Variant::I4(42));
}

TEST_F(DispatchTest, RefusesBeforeTheMethodRuns) {
  Variant counter = Variant::Bstr(u"not a number");
  Variant size;
  struct Case {
    const char* what;
    DISPID id;
    std::vector<Variant> args;
    std::uint16_t flags;
    HRESULT hr;
    std::uint32_t arg_err;  // UINT32_MAX: not set
  };
  // The expected index counts in rgvarg, which is reversed: with two arguments, a bad first one is
  // reported as 1 and a bad second one as 0. The checks on identifier, flags and argument count
  // set no index.
  const Case cases[] = {
      {"no such identifier", 2, {}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, UINT32_MAX},
      {"restricted standard member",
       0x60000001,
       {},
       DISPATCH_METHOD,
       DISP_E_MEMBERNOTFOUND,
       UINT32_MAX},
      {"property put of a method",
       1,
       {Variant::I4(1), Variant::I4(1)},
       DISPATCH_PROPERTYPUT,
       DISP_E_MEMBERNOTFOUND,
       UINT32_MAX},
      {"one argument for two",
       1,
       {Variant::I4(1)},
       DISPATCH_METHOD,
       DISP_E_BADPARAMCOUNT,
       UINT32_MAX},
      {"three arguments for two",
       1,
       {Variant::I4(1), Variant::I4(1), Variant::I4(1)},
       DISPATCH_METHOD,
       DISP_E_BADPARAMCOUNT,
       UINT32_MAX},
      {"retval passed as an argument",
       3,
       {Variant::Bstr(u"x"), Variant::ByRef(&size)},
       DISPATCH_METHOD,
       DISP_E_BADPARAMCOUNT,
       UINT32_MAX},
      {"text that is no number",
       1,
       {Variant::I4(1), Variant::Bstr(u"x")},
       DISPATCH_METHOD,
       DISP_E_TYPEMISMATCH,
       0},
      {"null for a long",
       1,
       {Variant::Null(), Variant::I4(1)},
       DISPATCH_METHOD,
       DISP_E_TYPEMISMATCH,
       1},
      {"overflow of a long",
       1,
       {Variant::R8(3e9), Variant::I4(1)},
       DISPATCH_METHOD,
       DISP_E_TYPEMISMATCH,
       1},
      {"array for a text", 3, {Variant::Array({})}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
      {"value for an [out] place",
       100,
       {Variant::Bstr(u"k"), Variant(), Variant::I4(0)},
       DISPATCH_METHOD,
       DISP_E_TYPEMISMATCH,
       0},
      {"null reference",
       4,
       {Variant::ByRef(nullptr), Variant::I4(1)},
       DISPATCH_METHOD,
       DISP_E_TYPEMISMATCH,
       1},
      {"[in, out] value not convertible",
       4,
       {Variant::ByRef(&counter), Variant::I4(1)},
       DISPATCH_METHOD,
       DISP_E_TYPEMISMATCH,
       1},
  };
  for (const Case& c : cases) {
    // Filled before each call because DispInvoke empties the result before its first check, so a
    // refused call must not leave the old value standing.
    result_ = Variant::I4(5);
    EXPECT_EQ(Call(c.id, c.args, c.flags), c.hr) << c.what;
    EXPECT_EQ(arg_err_, c.arg_err) << c.what;
    EXPECT_TRUE(result_.IsEmpty()) << c.what;
  }
  EXPECT_EQ(calc_.calls, 0);
  EXPECT_EQ(counter, Variant::Bstr(u"not a number"));
}

TEST_F(DispatchTest, AcceptedInOutConversionWaitsForTheOtherArguments) {
  // The [in, out] long is accepted, the step after it is not: the place stays as it was.
  Variant counter = Variant::Bstr(u"7");
  // The counter converts to 7 and is put on the pending list; then "x" fails for the step, and
  // DispInvoke returns before it writes any pending value back.
  EXPECT_EQ(Call(4, {Variant::ByRef(&counter), Variant::Bstr(u"x")}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err_, 0u);
  EXPECT_EQ(counter, Variant::Bstr(u"7"));
  EXPECT_EQ(calc_.calls, 0);
}

TEST_F(DispatchTest, FailingMethodGivesExceptionFromErrorInfo) {
  for (HRESULT code : {E_UNEXPECTED, E_FAIL}) {
    calc_.fail_with = code;
    result_ = Variant::Bstr(u"held before");
    // Fail sets no help file, so this text would survive if the exception information were not
    // reset before it is filled.
    exception_.bstrHelpFile = u"stale";
    EXPECT_EQ(Call(3, {Variant::Bstr(u"기간 오류")}), DISP_E_EXCEPTION);
    EXPECT_EQ(exception_.scode, code);
    EXPECT_EQ(exception_.bstrSource, u"toy.calc");
    EXPECT_EQ(exception_.bstrDescription, u"기간 오류");
    EXPECT_EQ(exception_.bstrHelpFile, u"");
    EXPECT_EQ(exception_.dwHelpContext, 7u);
    EXPECT_EQ(exception_.wCode, 0);
    EXPECT_TRUE(result_.IsEmpty());
    // The error information went into the exception information.
    ComPtr<IErrorInfo> left;
    EXPECT_EQ(GetErrorInfo(0, left.Put()), S_FALSE);
  }
}

TEST_F(DispatchTest, FailureWithoutExceptionPlaceKeepsThreadErrorInfo) {
  calc_.fail_with = E_FAIL;
  std::vector<Variant> args = {Variant::Bstr(u"kept")};
  DISPPARAMS params{args.data(), nullptr, 1, 0};
  // With no exception place, DispInvoke does not fetch the error information at all, so it stays
  // on the thread for the caller to read. The result and the argument index may be null as well.
  EXPECT_EQ(DispInvoke(&calc_, info_.Get(), 3, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_EXCEPTION);
  ComPtr<IErrorInfo> left;
  ASSERT_EQ(GetErrorInfo(0, left.Put()), S_OK);
  WideString description;
  left->GetDescription(&description);
  EXPECT_EQ(description, u"kept");
}

TEST_F(DispatchTest, MethodWithoutErrorInfoStillReportsItsCode) {
  // A failing method that set no error information: only the code is known.
  struct Refuser {
    static HRESULT Invoke(void*, Variant*, Variant*) { return E_NOTIMPL; }
  };
  // Declared before the loaded library and its type information, so it is destroyed after them.
  TypeLibData lib;
  lib.name = "bare";
  TypeDesc bare;
  bare.name = "IBare";
  bare.funcs = {Method("Nothing", 1, 7, {}, &Refuser::Invoke)};
  lib.types = {bare};
  ComPtr<ITypeLib> loaded;
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(LoadTypeLib(lib, loaded.Put()), S_OK);
  ASSERT_EQ(loaded->GetTypeInfo(0, info.Put()), S_OK);
  // No arguments and null arrays: MapArguments looks at the arrays only when the counts are above
  // zero.
  DISPPARAMS none{};
  exception_.bstrSource = u"stale";
  // The null interface pointer does no harm here, since the invoker ignores it. SetUp cleared the
  // thread's error information, so only scode gets a value and the stale source is emptied.
  EXPECT_EQ(
      DispInvoke(nullptr, info.Get(), 1, DISPATCH_METHOD, &none, &result_, &exception_, nullptr),
      DISP_E_EXCEPTION);
  EXPECT_EQ(exception_.scode, E_NOTIMPL);
  EXPECT_EQ(exception_.bstrSource, u"");
}

}  // namespace
}  // namespace com
