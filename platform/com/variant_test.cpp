/*
 * Checks the variant through its public interface: factories and accessors, equality, Clear, and
 * above all ChangeType. Most conversion tests are tables of source, target type, expected result
 * code and expected value, which CheckConversions runs row by row. That helper compares with
 * operator== and also verifies that a failed conversion leaves its output alone, so the tables
 * rely on the equality tested before them. Show uses ChangeType to render values for failure
 * messages, so its text depends on the code under test.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/com/exception.h"

namespace com {
namespace {

// Readable rendering of a variant for failure messages.
std::string Show(const Variant& v) {
  Variant text;
  std::string shown = "vt=" + std::to_string(v.Type());
  // A value without a text form, such as NULL, shows its type number alone.
  if (Succeeded(v.ChangeType(VT_BSTR, &text))) {
    for (char16_t c : text.AsBstr()) shown += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return shown;
}

// Limit values such as -32768 and INT64_MAX catch a field or cast that is too narrow, and the
// Korean text shows that units beyond ASCII pass through unchanged.
TEST(VariantValues, FactoriesSetTypeAndAccessorsReadBack) {
  std::vector<Variant> items = {Variant::I4(1), Variant::Bstr(u"a")};
  Variant target = Variant::I4(7);
  EXPECT_EQ(Variant().Type(), VT_EMPTY);
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_EQ(Variant::I2(-32768).AsI2(), -32768);
  EXPECT_EQ(Variant::I4(INT32_MIN).AsI4(), INT32_MIN);
  EXPECT_EQ(Variant::I8(INT64_MAX).AsI8(), INT64_MAX);
  EXPECT_EQ(Variant::R4(1.5f).AsR4(), 1.5f);
  EXPECT_EQ(Variant::R8(0.1).AsR8(), 0.1);
  EXPECT_EQ(Variant::Cy(-12345).AsCy(), -12345);
  EXPECT_EQ(Variant::Date(45000.25).AsDate(), 45000.25);
  EXPECT_EQ(Variant::Bstr(u"일자").AsBstr(), u"일자");
  EXPECT_TRUE(Variant::Bool(true).AsBool());
  EXPECT_EQ(Variant::Error(E_FAIL).AsError(), E_FAIL);
  EXPECT_EQ(Variant::UI1(255).AsUI1(), 255);
  EXPECT_EQ(Variant::Array(items).Type(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(Variant::Array(items).AsArray(), items);
  EXPECT_EQ(Variant::Bytes({1, 2, 3}).Type(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(Variant::Bytes({1, 2, 3}).AsBytes(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(Variant::ByRef(&target).Type(), VT_BYREF | VT_VARIANT);
  EXPECT_EQ(Variant::ByRef(&target).AsByRef(), &target);
}

TEST(VariantValues, AccessorOfAnotherTypeIsATypeMismatch) {
  // No entry is an I4. I2, I8 and UI1 hold 1, which an int32_t could represent, so the test shows
  // that accessors go by type and do not convert.
  const Variant values[] = {Variant(),        Variant::Null(),      Variant::I2(1),
                            Variant::I8(1),   Variant::R4(1),       Variant::Cy(1),
                            Variant::Date(1), Variant::Bool(false), Variant::Error(0),
                            Variant::UI1(1),  Variant::Bytes({1}),  Variant::Bstr(u"1")};
  for (const Variant& v : values) {
    try {
      v.AsI4();
      // Reached when AsI4 did not throw. A try block replaces EXPECT_THROW so that the handler can
      // check the error code.
      ADD_FAILURE() << Show(v);
    } catch (const EOleSysError& e) {
      EXPECT_EQ(e.ErrorCode(), DISP_E_TYPEMISMATCH);
    }
  }
  EXPECT_THROW(Variant::I4(1).AsBstr(), EOleSysError);
  EXPECT_THROW(Variant::Bytes({}).AsArray(), EOleSysError);
  EXPECT_THROW(Variant::Array({}).AsBytes(), EOleSysError);
}

TEST(VariantValues, EqualityNeedsTypeAndValue) {
  // Both targets are EMPTY and thus equal, so the last check holds only if references compare by
  // address.
  Variant a_target, b_target;
  EXPECT_EQ(Variant::I4(5), Variant::I4(5));
  EXPECT_NE(Variant::I4(5), Variant::I2(5));
  // Both hold the same double; the type alone tells them apart.
  EXPECT_NE(Variant::R8(5), Variant::Date(5));
  EXPECT_NE(Variant::Bstr(u"a"), Variant::Bstr(u"A"));
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_NE(Variant(), Variant::Null());
  EXPECT_EQ(Variant::Array({Variant::I4(1), Variant::Null()}),
            Variant::Array({Variant::I4(1), Variant::Null()}));
  EXPECT_NE(Variant::Array({Variant::I4(1)}), Variant::Array({Variant::I4(2)}));
  EXPECT_NE(Variant::Bytes({1}), Variant::Bytes({1, 0}));
  EXPECT_NE(Variant::ByRef(&a_target), Variant::ByRef(&b_target));
}

TEST(VariantValues, ClearEmptiesAnyValue) {
  Variant v = Variant::Array({Variant::Bstr(u"x")});
  v.Clear();
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(v, Variant());
}

// One table row. Failing rows give {} as the expected value, which is not looked at.
struct Conversion {
  Variant from;
  VARTYPE to;
  HRESULT hr;
  Variant expected;  // when hr is S_OK
};

void CheckConversions(const std::vector<Conversion>& cases) {
  for (const Conversion& c : cases) {
    // No row expects this text, so a write to out during a failed conversion shows up. Each row
    // starts with a fresh copy and cannot influence the next.
    const Variant marker = Variant::Bstr(u"untouched");
    Variant out = marker;
    HRESULT hr = c.from.ChangeType(c.to, &out);
    EXPECT_EQ(hr, c.hr) << Show(c.from) << " -> vt " << c.to;
    if (c.hr == S_OK) {
      EXPECT_EQ(out, c.expected) << Show(c.from) << " -> " << Show(out);
    } else {
      EXPECT_EQ(out, marker) << "a failed conversion changed its output";
    }
  }
}

TEST(VariantChangeType, NumbersAmongEachOther) {
  // Currency rows are in units: Cy(25000) is 2.5 and gives 2, while Cy(-25001) is just past -2.5
  // and gives -3. INT64_MAX / 1000 fits an I8 but not once multiplied by 10000. True overflows a
  // UI1 because it converts as -1.
  CheckConversions({
      {Variant::I4(300), VT_I2, S_OK, Variant::I2(300)},
      {Variant::I4(32767), VT_I2, S_OK, Variant::I2(32767)},
      {Variant::I4(32768), VT_I2, DISP_E_OVERFLOW, {}},
      {Variant::I4(-32769), VT_I2, DISP_E_OVERFLOW, {}},
      {Variant::I4(256), VT_UI1, DISP_E_OVERFLOW, {}},
      {Variant::I4(-1), VT_UI1, DISP_E_OVERFLOW, {}},
      {Variant::I8(INT64_C(2147483648)), VT_I4, DISP_E_OVERFLOW, {}},
      {Variant::I8(INT64_C(-2147483648)), VT_I4, S_OK, Variant::I4(INT32_MIN)},
      {Variant::I2(-5), VT_I8, S_OK, Variant::I8(-5)},
      {Variant::UI1(200), VT_R8, S_OK, Variant::R8(200)},
      // Floating-point to integer rounds to nearest, halves to even.
      {Variant::R8(2.5), VT_I4, S_OK, Variant::I4(2)},
      {Variant::R8(3.5), VT_I4, S_OK, Variant::I4(4)},
      {Variant::R8(-2.5), VT_I4, S_OK, Variant::I4(-2)},
      {Variant::R8(2.4999), VT_I4, S_OK, Variant::I4(2)},
      {Variant::R8(-0.6), VT_I2, S_OK, Variant::I2(-1)},
      {Variant::R8(2147483647.4), VT_I4, S_OK, Variant::I4(INT32_MAX)},
      {Variant::R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
      {Variant::R8(9.3e18), VT_I8, DISP_E_OVERFLOW, {}},
      {Variant::R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
      {Variant::R8(1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {Variant::R8(0.5), VT_R4, S_OK, Variant::R4(0.5f)},
      {Variant::R4(0.25f), VT_R8, S_OK, Variant::R8(0.25)},
      {Variant::Date(45000.75), VT_R8, S_OK, Variant::R8(45000.75)},
      {Variant::R8(45000.75), VT_DATE, S_OK, Variant::Date(45000.75)},
      {Variant::R8(3e6), VT_DATE, DISP_E_OVERFLOW, {}},
      // Currency keeps four decimals exactly.
      {Variant::Cy(25000), VT_I4, S_OK, Variant::I4(2)},
      {Variant::Cy(35000), VT_I4, S_OK, Variant::I4(4)},
      {Variant::Cy(-25001), VT_I4, S_OK, Variant::I4(-3)},
      {Variant::Cy(12345), VT_R8, S_OK, Variant::R8(1.2345)},
      {Variant::I4(7), VT_CY, S_OK, Variant::Cy(70000)},
      {Variant::R8(1.23456), VT_CY, S_OK, Variant::Cy(12346)},
      {Variant::I8(INT64_MAX / 1000), VT_CY, DISP_E_OVERFLOW, {}},
      {Variant::R8(1e16), VT_CY, DISP_E_OVERFLOW, {}},
      // Booleans: true is -1, any non-zero number is true.
      {Variant::Bool(true), VT_I4, S_OK, Variant::I4(-1)},
      {Variant::Bool(true), VT_UI1, DISP_E_OVERFLOW, {}},
      {Variant::Bool(false), VT_R8, S_OK, Variant::R8(0)},
      {Variant::R8(0.1), VT_BOOL, S_OK, Variant::Bool(true)},
      {Variant::I4(0), VT_BOOL, S_OK, Variant::Bool(false)},
      {Variant::Cy(1), VT_BOOL, S_OK, Variant::Bool(true)},
  });
}

// INT64_MIN appears as an integer and as a currency because its magnitude does not fit an int64.
// The text 9223372036854775808 is one past INT64_MAX; it is read as a real, so the result is an
// overflow and not a mismatch.
TEST(VariantChangeType, TextsAndNumbers) {
  // The refused texts fail for different reasons: "0x10", "inf" and "1,5" contain characters
  // outside the permitted set, while "--1" has permitted ones but forms no number. The rows with a
  // NUL pass an explicit length, since a string built from the bare literal would end there.
  CheckConversions({
      {Variant::I4(-42), VT_BSTR, S_OK, Variant::Bstr(u"-42")},
      {Variant::I8(INT64_MIN), VT_BSTR, S_OK, Variant::Bstr(u"-9223372036854775808")},
      {Variant::R8(1234.5), VT_BSTR, S_OK, Variant::Bstr(u"1234.5")},
      {Variant::R8(0.1 + 0.2), VT_BSTR, S_OK, Variant::Bstr(u"0.3")},
      {Variant::R8(1e20), VT_BSTR, S_OK, Variant::Bstr(u"1E+20")},
      {Variant::R4(0.1f), VT_BSTR, S_OK, Variant::Bstr(u"0.1")},
      {Variant::Cy(-12500), VT_BSTR, S_OK, Variant::Bstr(u"-1.25")},
      {Variant::Cy(30000), VT_BSTR, S_OK, Variant::Bstr(u"3")},
      {Variant::Cy(INT64_MIN), VT_BSTR, S_OK, Variant::Bstr(u"-922337203685477.5808")},
      {Variant::Bool(true), VT_BSTR, S_OK, Variant::Bstr(u"True")},
      {Variant::Bool(false), VT_BSTR, S_OK, Variant::Bstr(u"False")},
      {Variant::Bstr(u"123"), VT_I4, S_OK, Variant::I4(123)},
      {Variant::Bstr(u"  -7 "), VT_I2, S_OK, Variant::I2(-7)},
      {Variant::Bstr(u"12.5"), VT_I4, S_OK, Variant::I4(12)},
      {Variant::Bstr(u"1e3"), VT_I4, S_OK, Variant::I4(1000)},
      {Variant::Bstr(u"9223372036854775807"), VT_I8, S_OK, Variant::I8(INT64_MAX)},
      {Variant::Bstr(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, {}},
      {Variant::Bstr(u"70000"), VT_I2, DISP_E_OVERFLOW, {}},
      {Variant::Bstr(u"0.25"), VT_R8, S_OK, Variant::R8(0.25)},
      {Variant::Bstr(u"1.2345"), VT_CY, S_OK, Variant::Cy(12345)},
      {Variant::Bstr(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"   "), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"12a"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"1,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"--1"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"일"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"true"), VT_BOOL, S_OK, Variant::Bool(true)},
      {Variant::Bstr(u"FALSE"), VT_BOOL, S_OK, Variant::Bool(false)},
      {Variant::Bstr(u"0"), VT_BOOL, S_OK, Variant::Bool(false)},
      {Variant::Bstr(u"-1"), VT_BOOL, S_OK, Variant::Bool(true)},
      {Variant::Bstr(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(std::u16string(u"true\0x", 6)), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(std::u16string(u"12\0", 3)), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(std::u16string(u"2004-01-12\0x", 12)), VT_DATE, DISP_E_TYPEMISMATCH, {}},
  });
}

// Day 0 and both ends of the range pin the calendar arithmetic; 2958466 is the first day beyond
// it. Day 60 is 1900-02-28, because 1900-01-01 is day 2.
TEST(VariantChangeType, DatesAndTexts) {
  // For -1.25 the whole part is the day and 0.25 the time, so it reads 06:00 on 1899-12-29, not
  // 18:00 on the day before. The same pair is checked from text to date.
  CheckConversions({
      {Variant::Date(0), VT_BSTR, S_OK, Variant::Bstr(u"1899-12-30")},
      {Variant::Date(2), VT_BSTR, S_OK, Variant::Bstr(u"1900-01-01")},
      {Variant::Date(60), VT_BSTR, S_OK, Variant::Bstr(u"1900-02-28")},
      {Variant::Date(45351), VT_BSTR, S_OK, Variant::Bstr(u"2024-02-29")},
      {Variant::Date(45351.5), VT_BSTR, S_OK, Variant::Bstr(u"2024-02-29 12:00:00")},
      {Variant::Date(-1.25), VT_BSTR, S_OK, Variant::Bstr(u"1899-12-29 06:00:00")},
      {Variant::Date(-657434), VT_BSTR, S_OK, Variant::Bstr(u"0100-01-01")},
      {Variant::Date(2958465), VT_BSTR, S_OK, Variant::Bstr(u"9999-12-31")},
      {Variant::Date(2958466), VT_BSTR, DISP_E_OVERFLOW, {}},
      {Variant::Bstr(u"2024-02-29"), VT_DATE, S_OK, Variant::Date(45351)},
      {Variant::Bstr(u"2024-02-29 18:00"), VT_DATE, S_OK, Variant::Date(45351.75)},
      {Variant::Bstr(u"1899-12-29 06:00:00"), VT_DATE, S_OK, Variant::Date(-1.25)},
      {Variant::Bstr(u"2023-02-29"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"2024-13-01"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"2024-04-31"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"2024-01-01 24:00"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"2024-01-01x"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"01/02/2024"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
  });
}

// EMPTY converts like zero or an empty text, whereas NULL refuses even VT_EMPTY and yields only
// itself.
TEST(VariantChangeType, EmptyNullErrorArraysAndVariant) {
  const Variant array = Variant::Array({Variant::I4(1)});
  const Variant bytes = Variant::Bytes({9});
  // Arrays are copied whole or not at all: bytes do not become an array of variants, and a single
  // I4 does not become a byte array.
  CheckConversions({
      {Variant(), VT_I4, S_OK, Variant::I4(0)},
      {Variant(), VT_R8, S_OK, Variant::R8(0)},
      {Variant(), VT_BSTR, S_OK, Variant::Bstr(u"")},
      {Variant(), VT_BOOL, S_OK, Variant::Bool(false)},
      {Variant::I4(3), VT_EMPTY, S_OK, Variant()},
      {Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {Variant::Null(), VT_EMPTY, DISP_E_TYPEMISMATCH, {}},
      {Variant::Null(), VT_VARIANT, S_OK, Variant::Null()},
      {Variant::Null(), VT_NULL, S_OK, Variant::Null()},
      {Variant::I4(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {Variant::Error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant::Error(E_FAIL), VT_ERROR, S_OK, Variant::Error(E_FAIL)},
      {Variant::I4(1), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
      {array, VT_VARIANT, S_OK, array},
      {array, static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT), S_OK, array},
      {array, VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {bytes, VT_I4, DISP_E_TYPEMISMATCH, {}},
      {bytes, static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT), DISP_E_TYPEMISMATCH, {}},
      {Variant::I4(1), static_cast<VARTYPE>(VT_ARRAY | VT_UI1), DISP_E_TYPEMISMATCH, {}},
      {Variant::Bstr(u"x"), VT_VARIANT, S_OK, Variant::Bstr(u"x")},
  });
}

TEST(VariantChangeType, FollowsReferences) {
  Variant target = Variant::Bstr(u"15");
  Variant chained = Variant::ByRef(&target);
  Variant cycle;
  // Assigned after its declaration, since the reference needs the variant's address. The row's
  // copy points at this variant, which points at itself, so the walk ends at the depth limit.
  cycle = Variant::ByRef(&cycle);
  // ByRef(&chained) takes two steps to reach the text "15". VT_VARIANT gives that text and not the
  // reference.
  CheckConversions({
      {Variant::ByRef(&target), VT_I4, S_OK, Variant::I4(15)},
      {Variant::ByRef(&target), VT_VARIANT, S_OK, Variant::Bstr(u"15")},
      {Variant::ByRef(&chained), VT_I2, S_OK, Variant::I2(15)},
      {Variant::ByRef(nullptr), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {cycle, VT_I4, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, OutputMayBeTheSource) {
  Variant v = Variant::Bstr(u"2.5");
  // Source and output are the same object, so the text has to be read before the result replaces
  // it.
  EXPECT_EQ(v.ChangeType(VT_R8, &v), S_OK);
  EXPECT_EQ(v, Variant::R8(2.5));
  // A null output is reported by a result code, not by throwing.
  EXPECT_EQ(v.ChangeType(VT_I4, nullptr), E_POINTER);
}

}  // namespace
}  // namespace com
