// The table of the Firebird column types: per type, the describing of a column, the declaring
// and writing of an argument, and the reading of a fetched value; below it the choice of the type
// an argument is sent as.
#include "platform/db/column_types.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/base/check.h"

namespace db {
namespace {

// The lengths of the text forms: "yyyy-mm-dd", "hh:mm:ss.ffff", both with a blank between, and
// a sign, 18 digits and the decimal point.
constexpr int32_t kDateTextLength = 10;
constexpr int32_t kTimeTextLength = 13;
constexpr int32_t kTimestampTextLength = kDateTextLength + 1 + kTimeTextLength;
constexpr int32_t kDecimalTextLength = 20;

// The longest text passed as a VARCHAR argument; longer texts go as a text BLOB.
constexpr size_t kMaxVaryingArgument = 32765;

// The character sets whose texts are UTF-8, with their widest character in bytes.
constexpr unsigned kCharsetUnicodeFss = 3;
constexpr unsigned kCharsetUtf8 = 4;

unsigned BytesPerCharacter(unsigned charset) {
  return charset == kCharsetUtf8 ? 4 : charset == kCharsetUnicodeFss ? 3 : 1;
}

// A CHAR of `characters` characters in UTF-8 as the engine hands it over, padded to its byte
// length: the text with the padding of its own length only.
std::string Utf8CharText(const char* data, unsigned length, unsigned characters) {
  std::string text(data, length);
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  while (count > characters && !text.empty() && text.back() == ' ') {
    text.pop_back();
    --count;
  }
  return text;
}

// A scaled 64-bit numeric as the decimal text of its exact value: raw * 10^scale.
std::string DecimalText(int64_t raw, int scale) {
  // The magnitude as unsigned, so the smallest int64 has one too.
  const uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string digits = std::to_string(magnitude);
  if (scale > 0) {
    digits.append(static_cast<size_t>(scale), '0');
  } else {
    const size_t places = static_cast<size_t>(-scale);
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, 1, '.');
  }
  return raw < 0 ? "-" + digits : digits;
}

// The length a text argument is declared with: a power of two, so the message layout changes
// only when a text grows past it.
unsigned DeclaredTextLength(size_t size) {
  size_t length = 64;
  while (length < size) length *= 2;
  return static_cast<unsigned>(std::min(length, kMaxVaryingArgument));
}

template <typename T>
T Read(const uint8_t* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// An exact numeric of a scale: an integer, or the double of its value.
void AppendScaled(int64_t raw, int scale, FetchSink& sink) {
  if (scale == 0) {
    sink.Integer(raw);
  } else if (scale < 0) {
    // Divided by the exact power of ten, so the value is the double nearest to the decimal
    // (multiplying by an inexact 0.01 would miss it by one unit in the last place).
    sink.Float(static_cast<double>(raw) / std::pow(10.0, -scale));
  } else {
    sink.Float(static_cast<double>(raw) * std::pow(10.0, scale));
  }
}

void AppendText(FetchSink& sink, const char* text) { sink.Text(text, std::strlen(text)); }

// Describing a column.

void DescribeText(unsigned charset, Slot* slot, FieldDesc* field) {
  const unsigned width = BytesPerCharacter(charset);
  field->type = FieldType::kString;
  field->size = static_cast<int32_t>(slot->length / width);
  if (slot->type == SQL_TEXT && width > 1) slot->characters = slot->length / width;
}

void DescribeInteger(unsigned, Slot* slot, FieldDesc* field) {
  field->type = slot->scale == 0 ? FieldType::kInteger : FieldType::kFloat;
  field->size = 8;
}

void DescribeInt64(unsigned, Slot* slot, FieldDesc* field) {
  // Up to 18 digits: with a scale, more than a double holds, so they travel as text.
  field->type = slot->scale == 0 ? FieldType::kInteger : FieldType::kDecimal;
  field->size = slot->scale == 0 ? 8 : kDecimalTextLength;
}

void DescribeFloat(unsigned, Slot*, FieldDesc* field) {
  field->type = FieldType::kFloat;
  field->size = 8;
}

void DescribeTimestamp(unsigned, Slot*, FieldDesc* field) {
  field->type = FieldType::kDateTime;
  field->size = kTimestampTextLength;
}

void DescribeDate(unsigned, Slot*, FieldDesc* field) {
  field->type = FieldType::kDate;
  field->size = kDateTextLength;
}

void DescribeTime(unsigned, Slot*, FieldDesc* field) {
  field->type = FieldType::kTime;
  field->size = kTimeTextLength;
}

void DescribeBlob(unsigned, Slot* slot, FieldDesc* field) {
  field->type = slot->sub_type == 1 ? FieldType::kMemo : FieldType::kBlob;
  field->size = 8;
}

void DescribeNull(unsigned, Slot*, FieldDesc* field) { field->type = FieldType::kString; }

// Reading a fetched value.

void FetchText(const Slot& slot, const uint8_t* data, Firebird::IUtil*, BlobChannel&,
               FetchSink& sink) {
  if (slot.characters != 0) {
    sink.Text(Utf8CharText(reinterpret_cast<const char*>(data), slot.length, slot.characters));
  } else {
    sink.Text(reinterpret_cast<const char*>(data), slot.length);
  }
}

void FetchVarying(const Slot&, const uint8_t* data, Firebird::IUtil*, BlobChannel&,
                  FetchSink& sink) {
  const auto length = Read<uint16_t>(data);
  sink.Text(reinterpret_cast<const char*>(data + sizeof length), length);
}

void FetchShort(const Slot& slot, const uint8_t* data, Firebird::IUtil*, BlobChannel&,
                FetchSink& sink) {
  AppendScaled(Read<int16_t>(data), slot.scale, sink);
}

void FetchLong(const Slot& slot, const uint8_t* data, Firebird::IUtil*, BlobChannel&,
               FetchSink& sink) {
  AppendScaled(Read<int32_t>(data), slot.scale, sink);
}

void FetchInt64(const Slot& slot, const uint8_t* data, Firebird::IUtil*, BlobChannel&,
                FetchSink& sink) {
  const auto v = Read<int64_t>(data);
  if (slot.scale == 0) {
    sink.Integer(v);
  } else {
    sink.Text(DecimalText(v, slot.scale));
  }
}

void FetchBoolean(const Slot&, const uint8_t* data, Firebird::IUtil*, BlobChannel&,
                  FetchSink& sink) {
  sink.Integer(static_cast<int64_t>(*data != 0));
}

void FetchFloat(const Slot&, const uint8_t* data, Firebird::IUtil*, BlobChannel&, FetchSink& sink) {
  sink.Float(static_cast<double>(Read<float>(data)));
}

void FetchDouble(const Slot&, const uint8_t* data, Firebird::IUtil*, BlobChannel&,
                 FetchSink& sink) {
  sink.Float(Read<double>(data));
}

void FetchDate(const Slot&, const uint8_t* data, Firebird::IUtil* util, BlobChannel&,
               FetchSink& sink) {
  unsigned y, m, d;
  util->decodeDate(Read<ISC_DATE>(data), &y, &m, &d);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", y, m, d);
  AppendText(sink, text);
}

void FetchTime(const Slot&, const uint8_t* data, Firebird::IUtil* util, BlobChannel&,
               FetchSink& sink) {
  unsigned h, mi, s, f;
  util->decodeTime(Read<ISC_TIME>(data), &h, &mi, &s, &f);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%04u", h, mi, s, f);
  AppendText(sink, text);
}

void FetchTimestamp(const Slot&, const uint8_t* data, Firebird::IUtil* util, BlobChannel&,
                    FetchSink& sink) {
  const auto stamp = Read<ISC_TIMESTAMP>(data);
  unsigned y, m, d, h, mi, s, f;
  util->decodeDate(stamp.timestamp_date, &y, &m, &d);
  util->decodeTime(stamp.timestamp_time, &h, &mi, &s, &f);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%04u", y, m, d, h, mi, s, f);
  AppendText(sink, text);
}

void FetchBlob(const Slot& slot, const uint8_t* data, Firebird::IUtil*, BlobChannel& blobs,
               FetchSink& sink) {
  Blob bytes = blobs.Read(Read<ISC_QUAD>(data));
  if (slot.sub_type == 1) {
    sink.Text(std::string(bytes.begin(), bytes.end()));
  } else {
    sink.Bytes(std::move(bytes));
  }
}

void FetchNull(const Slot&, const uint8_t*, Firebird::IUtil*, BlobChannel&, FetchSink& sink) {
  sink.Null();
}

// Declaring and writing an argument.

void DeclareInt64(Firebird::IMetadataBuilder* builder, Firebird::CheckStatusWrapper* st,
                  unsigned index, unsigned) {
  builder->setType(st, index, SQL_INT64 | 1);
  builder->setLength(st, index, sizeof(int64_t));
  builder->setScale(st, index, 0);
}

void DeclareDouble(Firebird::IMetadataBuilder* builder, Firebird::CheckStatusWrapper* st,
                   unsigned index, unsigned) {
  builder->setType(st, index, SQL_DOUBLE | 1);
  builder->setLength(st, index, sizeof(double));
}

void DeclareBoolean(Firebird::IMetadataBuilder* builder, Firebird::CheckStatusWrapper* st,
                    unsigned index, unsigned) {
  builder->setType(st, index, SQL_BOOLEAN | 1);
  builder->setLength(st, index, sizeof(FB_BOOLEAN));
}

void DeclareBlob(Firebird::IMetadataBuilder* builder, Firebird::CheckStatusWrapper* st,
                 unsigned index, unsigned sub_type) {
  builder->setType(st, index, SQL_BLOB | 1);
  builder->setLength(st, index, sizeof(ISC_QUAD));
  builder->setSubType(st, index, static_cast<int>(sub_type));
  builder->setCharSet(st, index, 0);
}

void DeclareVarying(Firebird::IMetadataBuilder* builder, Firebird::CheckStatusWrapper* st,
                    unsigned index, unsigned length) {
  builder->setType(st, index, SQL_VARYING | 1);
  builder->setLength(st, index, length);
  builder->setCharSet(st, index, 0);
}

void BindInt64(const Value& v, uint8_t* data, BlobChannel&) {
  std::memcpy(data, &std::get<int64_t>(v), sizeof(int64_t));
}

void BindDouble(const Value& v, uint8_t* data, BlobChannel&) {
  std::memcpy(data, &std::get<double>(v), sizeof(double));
}

// An integer (0 or 1) for a BOOLEAN parameter: the engine takes no number for one.
void BindBoolean(const Value& v, uint8_t* data, BlobChannel&) {
  const FB_BOOLEAN b = std::get<int64_t>(v) != 0 ? FB_TRUE : FB_FALSE;
  std::memcpy(data, &b, sizeof b);
}

void BindVarying(const Value& v, uint8_t* data, BlobChannel&) {
  const std::string& s = std::get<std::string>(v);
  const uint16_t length = static_cast<uint16_t>(s.size());
  std::memcpy(data, &length, sizeof length);
  std::memcpy(data + sizeof length, s.data(), s.size());
}

// A text too long for a VARCHAR, or the bytes of a BLOB.
void BindBlob(const Value& v, uint8_t* data, BlobChannel& blobs) {
  ISC_QUAD id;
  if (const auto* s = std::get_if<std::string>(&v)) {
    id = blobs.Write(reinterpret_cast<const uint8_t*>(s->data()), s->size());
  } else {
    const Blob& b = std::get<Blob>(v);
    id = blobs.Write(b.data(), b.size());
  }
  std::memcpy(data, &id, sizeof id);
}

constexpr const char* kInteger = "an integer";
constexpr const char* kNumber = "a number";
constexpr const char* kDateOrTime = "a date or time";
constexpr const char* kBoolean = "a boolean";
constexpr const char* kOtherValue = "a value of its type";

// type, takes (scale 0, other scales), has_charset, describe, fetch, declare, bind
constexpr ColumnType kColumnTypes[] = {
    {SQL_TEXT, nullptr, nullptr, true, DescribeText, FetchText, nullptr, nullptr},
    {SQL_VARYING, nullptr, nullptr, true, DescribeText, FetchVarying, DeclareVarying, BindVarying},
    {SQL_SHORT, kInteger, kNumber, false, DescribeInteger, FetchShort, nullptr, nullptr},
    {SQL_LONG, kInteger, kNumber, false, DescribeInteger, FetchLong, nullptr, nullptr},
    {SQL_INT64, kInteger, kNumber, false, DescribeInt64, FetchInt64, DeclareInt64, BindInt64},
    {SQL_BOOLEAN, kBoolean, kBoolean, false, DescribeInteger, FetchBoolean, DeclareBoolean,
     BindBoolean},
    {SQL_FLOAT, kNumber, kNumber, false, DescribeFloat, FetchFloat, nullptr, nullptr},
    {SQL_DOUBLE, kNumber, kNumber, false, DescribeFloat, FetchDouble, DeclareDouble, BindDouble},
    {SQL_D_FLOAT, kNumber, kNumber, false, DescribeFloat, FetchDouble, nullptr, nullptr},
    {SQL_TIMESTAMP, kDateOrTime, kDateOrTime, false, DescribeTimestamp, FetchTimestamp, nullptr,
     nullptr},
    {SQL_TYPE_DATE, kDateOrTime, kDateOrTime, false, DescribeDate, FetchDate, nullptr, nullptr},
    {SQL_TYPE_TIME, kDateOrTime, kDateOrTime, false, DescribeTime, FetchTime, nullptr, nullptr},
    {SQL_BLOB, nullptr, nullptr, false, DescribeBlob, FetchBlob, DeclareBlob, BindBlob},
    {SQL_NULL, nullptr, nullptr, false, DescribeNull, FetchNull, nullptr, nullptr},
};

// The row of a type that arguments are sent as.
const ColumnType& Row(unsigned sql_type) {
  const ColumnType* row = FindColumnType(sql_type);
  DORVA_ASSERT(row != nullptr && row->bind != nullptr);
  return *row;
}

}  // namespace

const ColumnType* FindColumnType(unsigned sql_type) {
  for (const ColumnType& row : kColumnTypes)
    if (row.sql_type == sql_type) return &row;
  return nullptr;
}

const char* ValueKind(unsigned type, int scale) {
  const ColumnType* row = FindColumnType(type);
  if (!row) return kOtherValue;
  return scale == 0 ? row->takes : row->takes_scaled;
}

Argument ArgumentFor(const Value& v, unsigned param_type) {
  if (std::holds_alternative<int64_t>(v))
    return {&Row(param_type == SQL_BOOLEAN ? SQL_BOOLEAN : SQL_INT64), 0};
  if (std::holds_alternative<double>(v)) return {&Row(SQL_DOUBLE), 0};
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (s->size() > kMaxVaryingArgument) return {&Row(SQL_BLOB), 1};
    return {&Row(SQL_VARYING), DeclaredTextLength(s->size())};
  }
  if (std::holds_alternative<Blob>(v)) return {&Row(SQL_BLOB), 0};
  return {&Row(SQL_VARYING), 1};
}

}  // namespace db
