// Variant: the object model's self-describing value (a VARIANT) as late-bound calls, provider
// methods and data packets pass it: EMPTY, NULL, integers, floating-point, currency, date, COM
// string, boolean, error code, byte, one-dimensional arrays of variants and of bytes, and a
// reference to another variant for [out] and [in, out] arguments.
// A Variant is a plain value: copies are independent, except that a ByRef variant points at a
// variant it does not own, and that a byte array made by SharedBytes shares those pieces, which
// nobody changes, with their owner and with its copies. One thread at a time may use a given
// Variant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/widestring.h"

namespace com {

enum VARTYPE : std::uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UI1 = 17,
  VT_I8 = 20,
  // Used only in type descriptions: no value, and a method's HRESULT result.
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

// The two combined types the object model uses.
inline constexpr std::uint16_t kVariantArray = VT_ARRAY | VT_VARIANT;
inline constexpr std::uint16_t kByteArray = VT_ARRAY | VT_UI1;
inline constexpr std::uint16_t kVariantByRef = VT_BYREF | VT_VARIANT;

// The bytes of a byte array in pieces that stay where their owner keeps them (a data packet
// that shares a provider's rows): nothing changes them while `owner` lives.
struct BytePieces {
  std::vector<std::span<const std::uint8_t>> pieces;  // in their order
  std::shared_ptr<const void> owner;                  // keeps the pieces' memory
};

class Variant {
 public:
  Variant() = default;  // VT_EMPTY

  static Variant Null();
  static Variant I2(std::int16_t value);
  static Variant I4(std::int32_t value);
  static Variant I8(std::int64_t value);
  static Variant R4(float value);
  static Variant R8(double value);
  // Currency: a fixed-point amount in units of 1/10000.
  static Variant Cy(std::int64_t units);
  // Date: days since 1899-12-30, the fraction is the time of day.
  static Variant Date(double value);
  static Variant Bstr(WideString value);
  static Variant Bool(bool value);
  static Variant Error(HRESULT value);
  static Variant UI1(std::uint8_t value);
  // VT_ARRAY | VT_VARIANT, lower bound 0.
  static Variant Array(std::vector<Variant> items);
  // VT_ARRAY | VT_UI1, lower bound 0.
  static Variant Bytes(std::vector<std::uint8_t> bytes);
  // VT_ARRAY | VT_UI1 whose bytes are `pieces` one after another, without a copy.
  static Variant SharedBytes(BytePieces pieces);
  // VT_BYREF | VT_VARIANT: the callee reads and writes *target (not owned).
  static Variant ByRef(Variant* target);

  VARTYPE Type() const { return type_; }
  bool IsEmpty() const { return type_ == VT_EMPTY; }
  bool IsNull() const { return type_ == VT_NULL; }

  // Each requires exactly its own type and otherwise throws EOleSysError(DISP_E_TYPEMISMATCH).
  std::int16_t AsI2() const;
  std::int32_t AsI4() const;
  std::int64_t AsI8() const;
  float AsR4() const;
  double AsR8() const;
  std::int64_t AsCy() const;
  double AsDate() const;
  const WideString& AsBstr() const;
  bool AsBool() const;
  HRESULT AsError() const;
  std::uint8_t AsUI1() const;
  const std::vector<Variant>& AsArray() const;
  // A byte array made by SharedBytes is joined into one buffer the first time it is asked.
  const std::vector<std::uint8_t>& AsBytes() const;
  // The pieces of a byte array made by SharedBytes and not joined yet, else null (AsBytes then
  // holds the bytes); for a writer that sends them from where they are.
  const BytePieces* AsPieces() const;
  Variant* AsByRef() const;

  void Clear() { *this = Variant(); }

  // Converts to target (a reference is followed first) into *out, which may be this variant.
  // Numbers (I2, I4, I8, R4, R8, CY, DATE, UI1, BOOL) convert among each other, floating-point
  // values rounding to the nearest integer with halves to even; a value outside the target's
  // range gives DISP_E_OVERFLOW. Numbers convert to and from BSTR ("." as decimal separator,
  // dates as "yyyy-mm-dd[ hh:nn:ss]", booleans as "True"/"False"); EMPTY gives 0, "" or False.
  // VT_VARIANT gives the value itself. NULL converts only to NULL and VT_VARIANT; arrays and
  // ERROR only to their own type and VT_VARIANT; everything else gives DISP_E_TYPEMISMATCH.
  // On failure *out is left as it was.
  HRESULT ChangeType(VARTYPE target, Variant* out) const;

  // Same type and same value (arrays item by item; references by target address).
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  explicit Variant(VARTYPE type) : type_(type) {}

  VARTYPE type_ = VT_EMPTY;
  std::int64_t integer_ = 0;  // I2, I4, I8, CY, BOOL, ERROR, UI1
  double real_ = 0;           // R4, R8, DATE
  WideString text_;           // BSTR
  std::vector<Variant> items_;
  // Mutable: the pieces are joined into bytes_ when first read as one buffer.
  mutable std::vector<std::uint8_t> bytes_;
  mutable std::shared_ptr<const BytePieces> pieces_;
  Variant* ref_ = nullptr;
};

}  // namespace com
