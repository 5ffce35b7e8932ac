// The Firebird column types the database layer supports, one row each (internal to platform/db):
// what a column of the type becomes in a result's description (its field type and size), what a
// parameter of the type takes, how an argument sent as the type is declared and written into the
// input message, and how a fetched value is read out of the output message. Describing, binding
// and fetching all look their type up here, so a new type is one new row. The table and its
// functions hold no state, so any thread may use them; the BLOBs they read and write go through
// the channel of the connection whose thread calls them.
#pragma once

#include <firebird/Interface.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/value.h"

namespace db {

struct ColumnType;

// Where a column or argument lies in a message, and how to read it.
struct Slot {
  unsigned type = 0;  // SQL type without the nullable bit
  int scale = 0;
  int sub_type = 0;
  unsigned length = 0;
  unsigned offset = 0;
  unsigned null_offset = 0;
  // A CHAR in a UTF-8 character set: its length in characters, which the engine pads to as many
  // bytes as the widest characters would take; 0 for every other column.
  unsigned characters = 0;
  const ColumnType* column = nullptr;  // a column's row of the table; null for an argument
};

// The BLOBs of one transaction: read whole by their id, written whole into a new one. The
// connection provides it; failures throw com::EDatabaseError.
class BlobChannel {
 public:
  virtual ~BlobChannel() = default;
  virtual Blob Read(const ISC_QUAD& id) = 0;
  virtual ISC_QUAD Write(const uint8_t* bytes, size_t size) = 0;
};

// Where the fetched values of a row go, one call per value: the values of a result, or its row
// bytes (cursors.cpp).
class FetchSink {
 public:
  virtual void Null() = 0;
  virtual void Integer(int64_t v) = 0;
  virtual void Float(double v) = 0;
  virtual void Text(const char* data, size_t size) = 0;
  virtual void Text(std::string text) = 0;
  virtual void Bytes(Blob bytes) = 0;

 protected:
  ~FetchSink() = default;
};

struct ColumnType {
  unsigned sql_type;  // without the nullable bit
  // What a parameter of the type takes, with a scale of 0 and with another, for the refusal of a
  // text holding a NUL: the engine reads such a text up to its NUL. Null for texts and BLOBs,
  // which hold any bytes.
  const char* takes;
  const char* takes_scaled;
  // True when describing a column needs its character set.
  bool has_charset;
  // Describes a column of the type; `charset` is the column's when has_charset, else 0. May note
  // more about the column in its slot.
  void (*describe)(unsigned charset, Slot* slot, FieldDesc* field);
  // Hands the value of a column that is not NULL, read from its place in the output message, to
  // `sink`.
  void (*fetch)(const Slot& slot, const uint8_t* data, Firebird::IUtil* util, BlobChannel& blobs,
                FetchSink& sink);
  // For the types that arguments are sent as, else null: declares argument `index` of the input
  // message as the type (`detail` as Argument holds it), and writes a value that is not NULL into
  // its place.
  void (*declare)(Firebird::IMetadataBuilder* builder, Firebird::CheckStatusWrapper* st,
                  unsigned index, unsigned detail);
  void (*bind)(const Value& v, uint8_t* data, BlobChannel& blobs);
};

// The row of a column type, or null for a type the layer does not support.
const ColumnType* FindColumnType(unsigned sql_type);

// What a parameter of an engine type takes (see ColumnType::takes); a type without a row takes
// "a value of its type".
const char* ValueKind(unsigned type, int scale);

// How an argument is sent: the type its place in the input message is declared as (the engine
// converts it to the type the statement expects) and, for a text, its declared length (1 for
// NULL), for a BLOB its sub-type. The arguments of a run decide the message layout.
struct Argument {
  const ColumnType* type = nullptr;
  unsigned detail = 0;
  bool operator==(const Argument&) const = default;
};

// How `v` is sent to a parameter of `param_type` (0 when the statement's parameters are unknown).
Argument ArgumentFor(const Value& v, unsigned param_type);

}  // namespace db
