// The values and column descriptions that travel between the database layer and the data
// packets: a field value is NULL, a 64-bit integer, a double, an 8-bit text (bytes in the ANSI
// code page, passed through unchanged) or a BLOB. Header only, so that the data packet codec
// and its clients can use it without linking the database client.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace db {

using Blob = std::vector<std::uint8_t>;

// std::monostate is NULL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// The engine's date and time forms keep its full precision, 1/10,000 of a second, so a value
// read and sent back as an original value finds its row again.
enum class FieldType : std::uint8_t {
  kString = 1,    // CHAR (with its padding), VARCHAR: Value holds std::string
  kInteger = 2,   // SMALLINT, INTEGER, BIGINT, BOOLEAN (0 or 1): std::int64_t
  kFloat = 3,     // FLOAT, DOUBLE PRECISION, NUMERIC and DECIMAL of up to 9 digits: double
  kDateTime = 4,  // TIMESTAMP: std::string "yyyy-mm-dd hh:mm:ss.ffff"
  kMemo = 5,      // BLOB SUB_TYPE TEXT: std::string
  kBlob = 6,      // any other BLOB: Blob
  kDate = 7,      // DATE: std::string "yyyy-mm-dd"
  kTime = 8,      // TIME: std::string "hh:mm:ss.ffff"
  kDecimal = 9,   // NUMERIC and DECIMAL stored in 64 bits (10 to 18 digits, and the sums of
                  // numerics): std::string with every digit ("-12345678901234.5678"), which a
                  // double could not hold
};

inline bool IsBlobType(FieldType t) { return t == FieldType::kMemo || t == FieldType::kBlob; }

// The types whose values are texts.
inline bool IsTextType(FieldType t) {
  return t == FieldType::kString || t == FieldType::kDateTime || t == FieldType::kMemo ||
         t == FieldType::kDate || t == FieldType::kTime || t == FieldType::kDecimal;
}

// Flags of a column description.
enum FieldFlags : std::uint32_t {
  kFieldRequired = 1,  // NOT NULL
  kFieldReadOnly = 2,  // computed or an expression
  kFieldKey = 4,       // part of the table's primary key
};

struct FieldDesc {
  std::string name;  // result column name (alias), as the engine reports it
  FieldType type = FieldType::kString;
  std::int32_t size = 0;  // characters for text, bytes for others
  std::uint32_t flags = 0;
  std::string table;   // table the column comes from, empty for expressions
  std::string origin;  // the column's name in that table
};

}  // namespace db
