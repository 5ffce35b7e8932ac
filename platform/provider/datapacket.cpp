// The data packet codec. The writer appends little-endian fields to a byte vector; the reader
// checks every field against the bytes that are left before it reads or allocates anything.

#include "platform/provider/datapacket.h"

#include <bit>
#include <cstring>
#include <utility>

#include "platform/com/exception.h"
#include "platform/db/row_bytes.h"

namespace provider {
namespace {

// The header that opens a packet takes 8 bytes: these four letters, a two-byte version, one byte
// for the packet kind and one reserved byte that is 0. Writer's first constructor puts it down and
// Reader::Header takes it apart, so a change to the layout has to be made in both, together with
// kHeaderSize.
constexpr std::uint8_t kMagic[4] = {'D', 'P', 'K', 'T'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 8;

using Tag = db::ValueTag;

// Data packet flags.
constexpr std::uint8_t kHasMetadata = 1;

// The fewest bytes that one element of each list can take; a count is checked against them so
// that a huge count in a short input is refused before anything is reserved.
constexpr std::size_t kMinFieldSize = 4 + 1 + 4 + 4 + 4 + 4;
// A NULL is nothing but its tag byte, so no value is shorter than this.
constexpr std::size_t kMinValueSize = 1;
// A data row begins with its four-byte value count, which is all that a row without values holds.
constexpr std::size_t kMinDataRowSize = 4;
// A change row without fields is only its state byte.
constexpr std::size_t kMinChangeRowSize = 1;
// Row index, error code and message length take four bytes each and the smallest change row one,
// 13 in all.
constexpr std::size_t kMinErrorEntrySize = 4 + 4 + 4 + kMinChangeRowSize;
// Name length, data type byte, parameter type byte and a NULL value: 7 bytes. These sums follow
// the order of the encoders below, so a field added to an encoder belongs here too.
constexpr std::size_t kMinParamSize = 4 + 1 + 1 + kMinValueSize;

// Being [[noreturn]], it may end a branch of a function that returns a value, as ValueInto does,
// without a return statement after it.
[[noreturn]] void Malformed(const std::string& what) {
  throw com::Exception(std::string(kMalformedPacket) + what);
}

// ---- writing ----

class Writer {
 public:
  // Appends to `bytes`, beginning with the header of a packet of `kind`.
  Writer(std::vector<std::uint8_t>& bytes, PacketKind kind) : bytes_(bytes) {
    bytes_.insert(bytes_.end(), std::begin(kMagic), std::end(kMagic));
    U16(kVersion);
    U8(static_cast<std::uint8_t>(kind));
    U8(0);
  }
  // Appends to `bytes` as they are.
  explicit Writer(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) { Little(v, 2); }
  void U32(std::uint32_t v) { Little(v, 4); }
  // The cast to 32 bits comes before the widening to 64, so a negative number is not
  // sign-extended: -1 goes out as four FF bytes, which Reader::I32 turns back into -1.
  void I32(std::int32_t v) { Little(static_cast<std::uint32_t>(v), 4); }
  void I64(std::int64_t v) { Little(static_cast<std::uint64_t>(v), 8); }
  // The bit pattern is written, not a rounded form, so a double comes back exactly as it was.
  void F64(double v) { Little(std::bit_cast<std::uint64_t>(v), 8); }
  void Count(std::size_t n) { U32(static_cast<std::uint32_t>(n)); }
  // The length goes in front of the bytes, so a text may hold zero bytes; an empty one is just
  // four zero bytes.
  void Bytes(const void* data, std::size_t size) {
    Count(size);
    Raw(data, size);
  }
  void Str(const std::string& s) { Bytes(s.data(), s.size()); }

  void Value(const db::Value& v) { db::AppendValue(bytes_, v); }
  // Rows already in their packet form.
  void RowBytes(std::span<const std::uint8_t> rows) {
    bytes_.insert(bytes_.end(), rows.begin(), rows.end());
  }

  // The order of the members here is the wire order, and Reader::Fields must read them in the same
  // one.
  void Fields(const std::vector<db::FieldDesc>& fields) {
    Count(fields.size());
    for (const db::FieldDesc& f : fields) {
      Str(f.name);
      U8(static_cast<std::uint8_t>(f.type));
      I32(f.size);
      U32(f.flags);
      Str(f.table);
      Str(f.origin);
    }
  }

  // No value count is written, because the reader takes one value per field of the packet; the
  // lists in use must therefore be exactly as long as the field list. For two columns of which
  // only the second changed, to 5, a modified row is the state byte 2, both original values, the
  // unchanged marker, then the integer 5.
  void Change(const ChangeRow& row) {
    U8(static_cast<std::uint8_t>(row.state));
    if (row.state != RowState::kInserted) {
      for (const db::Value& v : row.original) Value(v);
    }
    if (row.state != RowState::kDeleted) {
      for (const std::optional<db::Value>& v : row.changed) {
        if (v) {
          Value(*v);
        } else {
          // The marker is a bare tag with no data after it. It differs from a NULL value, which
          // sets the column to NULL.
          U8(static_cast<std::uint8_t>(Tag::kUnchanged));
        }
      }
    }
  }

 private:
  void Raw(const void* data, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  void Little(std::uint64_t v, int n) {
    std::uint8_t le[8];
    // PutLittle returns the position after the last byte it wrote, so the difference from le is
    // the number of bytes to append. The buffer of 8 fits the widest number used here.
    Raw(le, static_cast<std::size_t>(db::PutLittle(le, v, n) - le));
  }

  // The vector belongs to the caller and must outlive the Writer. Since a Writer holds nothing
  // else, DataPacketWriter can make a temporary one for each call.
  std::vector<std::uint8_t>& bytes_;
};

// ---- reading ----

class Reader {
 public:
  // Reads the header at once, so the position stands on the first byte of the body when the
  // constructor returns.
  Reader(std::span<const std::uint8_t> bytes, PacketKind expected) : bytes_(bytes) {
    const PacketKind kind = Header();
    if (kind != expected) Malformed("the packet is of another kind");
  }

  // Leaves the position at 0 for a caller that reads the header itself, as PeekPacketKind does.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  PacketKind Header() {
    // Asking for the whole header first keeps the comparison of the four letters within the input
    // and reports a short input as a truncated header.
    Need(kHeaderSize, "header");
    if (std::memcmp(bytes_.data(), kMagic, sizeof kMagic) != 0) Malformed("not a data packet");
    // The comparison looked at the bytes without consuming them, so the position is moved past
    // them here.
    pos_ = sizeof kMagic;
    const std::uint16_t version = U16();
    if (version != kVersion) Malformed("unknown version " + std::to_string(version));
    const std::uint8_t kind = U8();
    if (U8() != 0) Malformed("reserved header byte is not 0");
    if (kind < 1 || kind > 4) Malformed("unknown packet kind " + std::to_string(kind));
    return static_cast<PacketKind>(kind);
  }

  std::uint8_t U8() {
    Need(1, "byte");
    return bytes_[pos_++];
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(Little(8)); }
  double F64() { return std::bit_cast<double>(Little(8)); }

  // A count of elements that take at least min_size bytes each.
  std::size_t Count(std::size_t min_size, const char* what) {
    const std::uint64_t n = U32();
    // The product is formed in 64 bits and cannot wrap for a 32-bit count. With 100 bytes left, 4
    // fields of at least 21 bytes (84) pass, while 5 (105) are refused.
    if (n * min_size > Left()) Malformed(std::string(what) + " count exceeds the packet");
    return static_cast<std::size_t>(n);
  }

  std::string Str(const char* what) {
    const std::uint32_t n = U32();
    Need(n, what);
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return s;
  }

  db::Blob BlobBytes() {
    const std::uint32_t n = U32();
    Need(n, "BLOB");
    db::Blob b(bytes_.begin() + pos_, bytes_.begin() + pos_ + n);
    pos_ += n;
    return b;
  }

  // Reads a value straight into `out` (a packet of many rows reads millions of them, so no value
  // is moved in between); false for the "unchanged" marker, which only allow_unchanged admits.
  bool ValueInto(db::Value& out, bool allow_unchanged) {
    // The tag decides how many bytes follow: none for NULL and the marker, eight for an integer or
    // a double, a length and that many bytes for a text or a BLOB. A tag without a case leaves the
    // switch and is refused after it.
    const std::uint8_t tag = U8();
    switch (static_cast<Tag>(tag)) {
      case Tag::kNull:
        out.emplace<std::monostate>();
        return true;
      case Tag::kInteger:
        out.emplace<std::int64_t>(I64());
        return true;
      case Tag::kFloat:
        out.emplace<double>(F64());
        return true;
      case Tag::kText: {
        const std::uint32_t n = U32();
        Need(n, "text value");
        out.emplace<std::string>(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return true;
      }
      case Tag::kBlob:
        out.emplace<db::Blob>(BlobBytes());
        return true;
      case Tag::kUnchanged:
        // `out` keeps its earlier content here, so a caller must not use it after a false result.
        if (allow_unchanged) return false;
        Malformed("unchanged marker outside the changed values");
    }
    Malformed("unknown value tag " + std::to_string(tag));
  }

  // A value; std::nullopt for the "unchanged" marker, which only allow_unchanged admits.
  std::optional<db::Value> Value(bool allow_unchanged) {
    db::Value value;
    if (!ValueInto(value, allow_unchanged)) return std::nullopt;
    return value;
  }

  // Value(false) throws on the marker instead of returning std::nullopt, so there is always a
  // value to dereference.
  db::Value PlainValue() { return *Value(false); }

  std::vector<db::FieldDesc> Fields() {
    const std::size_t n = Count(kMinFieldSize, "field");
    std::vector<db::FieldDesc> fields(n);
    for (db::FieldDesc& f : fields) {
      f.name = Str("field name");
      f.type = FieldTypeByte(U8());
      f.size = I32();
      f.flags = U32();
      f.table = Str("table name");
      f.origin = Str("origin name");
    }
    return fields;
  }

  // Mirrors Writer::Change. The list that a state does not carry stays empty: `original` for an
  // inserted row, `changed` for a deleted one.
  ChangeRow Change(const std::vector<db::FieldDesc>& fields) {
    ChangeRow row;
    const std::uint8_t state = U8();
    if (state < 1 || state > 3) Malformed("unknown row state " + std::to_string(state));
    row.state = static_cast<RowState>(state);
    // Each row holds one value per field; check the smallest size before reserving.
    const std::size_t per_list = fields.size() * kMinValueSize;
    if (row.state != RowState::kInserted) {
      // Every row reserves room by the field count, so each list is checked on its own; otherwise
      // a short row under a long field list would reserve for values that cannot be there.
      Need(per_list, "original values");
      row.original.reserve(fields.size());
      for (const db::FieldDesc& f : fields) row.original.push_back(Fitting(f, PlainValue()));
    }
    if (row.state != RowState::kDeleted) {
      Need(per_list, "changed values");
      row.changed.reserve(fields.size());
      for (const db::FieldDesc& f : fields) {
        std::optional<db::Value> v = Value(true);
        // Called only for its check, which throws on a mismatch; the returned copy is dropped. An
        // unchanged column has no value to check.
        if (v) Fitting(f, *v);
        row.changed.push_back(std::move(v));
      }
    }
    return row;
  }

  // Called last by each decoder, so that a packet with anything left over is refused as a whole.
  void End() {
    if (pos_ != bytes_.size()) Malformed("trailing bytes after the packet");
  }

  static db::FieldType FieldTypeByte(std::uint8_t t) {
    // Relies on the field types being numbered from 1 to kDecimal without a gap. A type added
    // after kDecimal needs this bound raised.
    if (t < 1 || t > static_cast<std::uint8_t>(db::FieldType::kDecimal)) {
      Malformed("unknown field type " + std::to_string(t));
    }
    return static_cast<db::FieldType>(t);
  }

  // Checks that a value is NULL or of the kind that its field's type holds.
  static const db::Value& Fitting(db::FieldType type, const std::string& name, const db::Value& v) {
    if (db::IsNull(v)) return v;
    bool fits = false;
    if (db::IsTextType(type)) {
      fits = std::holds_alternative<std::string>(v);
    } else if (type == db::FieldType::kInteger) {
      fits = std::holds_alternative<std::int64_t>(v);
    } else if (type == db::FieldType::kFloat) {
      fits = std::holds_alternative<double>(v);
    } else if (type == db::FieldType::kBlob) {
      fits = std::holds_alternative<db::Blob>(v);
    }
    if (!fits) Malformed("value of '" + name + "' does not match its type");
    return v;
  }
  static db::Value Fitting(const db::FieldDesc& f, db::Value v) {
    Fitting(f.type, f.name, v);
    return v;
  }

 private:
  // Cannot wrap below zero, because the position moves forward only after Need has found enough
  // bytes.
  std::size_t Left() const { return bytes_.size() - pos_; }
  // Compares with the bytes left instead of adding to the position, so a huge length cannot
  // overflow the sum.
  void Need(std::uint64_t n, const char* what) {
    if (n > Left()) Malformed(std::string("truncated ") + what);
  }
  std::uint64_t Little(int n) {
    Need(n, "number");
    const std::uint64_t v = db::GetLittle(bytes_.data() + pos_, n);
    pos_ += n;
    return v;
  }

  // A view of the caller's bytes, which must stay alive while the Reader works. Decoded texts and
  // BLOBs are copies and do not depend on it afterwards.
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

bool SameField(const db::FieldDesc& a, const db::FieldDesc& b) {
  return a.name == b.name && a.type == b.type && a.size == b.size && a.flags == b.flags &&
         a.table == b.table && a.origin == b.origin;
}

// Compares position by position, so the same fields in another order are different. db::FieldDesc
// has no operator== of its own, which is why the operators below call this.
bool SameFields(const std::vector<db::FieldDesc>& a, const std::vector<db::FieldDesc>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameField(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const DataPacket& a, const DataPacket& b) {
  // Values are equal only when they hold the same alternative: the integer 1 and the double 1.0
  // differ, and a NaN makes a packet unequal even to its own copy.
  return a.has_metadata == b.has_metadata && SameFields(a.fields, b.fields) && a.rows == b.rows &&
         a.table_name == b.table_name;
}

bool operator==(const ChangeRow& a, const ChangeRow& b) {
  // A std::nullopt in `changed` and a NULL value there are different.
  return a.state == b.state && a.original == b.original && a.changed == b.changed;
}

bool operator==(const ChangePacket& a, const ChangePacket& b) {
  return SameFields(a.fields, b.fields) && a.rows == b.rows && a.table_name == b.table_name;
}

bool operator==(const ErrorEntry& a, const ErrorEntry& b) {
  return a.row_index == b.row_index && a.error_code == b.error_code && a.message == b.message &&
         a.row == b.row;
}

bool operator==(const ErrorPacket& a, const ErrorPacket& b) {
  return SameFields(a.fields, b.fields) && a.entries == b.entries;
}

bool operator==(const Param& a, const Param& b) {
  return a.name == b.name && a.value == b.value && a.data_type == b.data_type &&
         a.param_type == b.param_type;
}

DataPacketWriter::DataPacketWriter(bool has_metadata, const std::vector<db::FieldDesc>& fields,
                                   const std::string& table_name, std::size_t expected_bytes) {
  bytes_.reserve(expected_bytes);
  Writer w(bytes_, PacketKind::kData);
  w.U8(has_metadata ? kHasMetadata : 0);
  w.Str(table_name);
  if (has_metadata) w.Fields(fields);
  // Kept as an offset, since the buffer may move as it grows. Without metadata and with the table
  // name "ABC" it is 8 + 1 + 4 + 3 = 16, and Finish fills bytes 16 to 19.
  row_count_at_ = bytes_.size();
  w.Count(0);  // the row count, written by Finish
}

void DataPacketWriter::BeginRow(std::size_t values) {
  Writer(bytes_).Count(values);
  // Rows are counted here and not in Value, so even a row of no values counts.
  ++rows_;
}

void DataPacketWriter::Value(const db::Value& value) { Writer(bytes_).Value(value); }

// The caller vouches for `rows`: it must be the number of rows in row_bytes, each with its own
// value count in front, because nothing is compared here.
void DataPacketWriter::Rows(std::span<const std::uint8_t> row_bytes, std::uint32_t rows) {
  Writer(bytes_).RowBytes(row_bytes);
  rows_ += rows;
}

std::vector<std::uint8_t> DataPacketWriter::Finish() {
  // Overwrites the placeholder, low byte first: 300 rows become 2C 01 00 00.
  for (int i = 0; i < 4; ++i)
    bytes_[row_count_at_ + i] = static_cast<std::uint8_t>(rows_ >> (8 * i));
  // The buffer is moved out, so the writer must not be used after this.
  return std::move(bytes_);
}

std::vector<std::uint8_t> EncodeDataPacket(const DataPacket& packet) {
  DataPacketWriter w(packet.has_metadata, packet.fields, packet.table_name);
  for (const Row& row : packet.rows) {
    w.BeginRow(row.size());
    for (const db::Value& v : row) w.Value(v);
  }
  return w.Finish();
}

std::vector<std::uint8_t> EncodeChangePacket(const ChangePacket& packet) {
  std::vector<std::uint8_t> bytes;
  Writer w(bytes, PacketKind::kChange);
  w.Str(packet.table_name);
  w.Fields(packet.fields);
  w.Count(packet.rows.size());
  for (const ChangeRow& row : packet.rows) w.Change(row);
  return bytes;
}

std::vector<std::uint8_t> EncodeErrorPacket(const ErrorPacket& packet) {
  std::vector<std::uint8_t> bytes;
  Writer w(bytes, PacketKind::kError);
  w.Fields(packet.fields);
  w.Count(packet.entries.size());
  for (const ErrorEntry& e : packet.entries) {
    w.U32(e.row_index);
    w.I32(e.error_code);
    w.Str(e.message);
    w.Change(e.row);
  }
  return bytes;
}

std::vector<std::uint8_t> EncodeParamList(const ParamList& params) {
  std::vector<std::uint8_t> bytes;
  Writer w(bytes, PacketKind::kParams);
  w.Count(params.size());
  for (const Param& p : params) {
    w.Str(p.name);
    // 0 stands for "no data type", which is free because the field types begin at 1.
    w.U8(p.data_type ? static_cast<std::uint8_t>(*p.data_type) : 0);
    w.U8(static_cast<std::uint8_t>(p.param_type));
    w.Value(p.value);
  }
  return bytes;
}

DataPacket DecodeDataPacket(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, PacketKind::kData);
  DataPacket packet;
  const std::uint8_t flags = r.U8();
  // An unknown flag could change what follows in the packet, so it is refused rather than ignored.
  if ((flags & ~kHasMetadata) != 0) Malformed("unknown data packet flags");
  packet.has_metadata = (flags & kHasMetadata) != 0;
  packet.table_name = r.Str("table name");
  if (packet.has_metadata) packet.fields = r.Fields();
  packet.rows.resize(r.Count(kMinDataRowSize, "row"));
  for (Row& row : packet.rows) {
    const std::size_t n = r.Count(kMinValueSize, "value");
    // Without metadata there is nothing to compare with, and rows may differ in length.
    if (packet.has_metadata && n != packet.fields.size()) {
      Malformed("a row's value count differs from the field count");
    }
    row.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The result needs no check: with the marker not allowed, the call either fills the value or
      // throws.
      r.ValueInto(row[i], false);
      if (packet.has_metadata) {
        Reader::Fitting(packet.fields[i].type, packet.fields[i].name, row[i]);
      }
    }
  }
  r.End();
  return packet;
}

ChangePacket DecodeChangePacket(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, PacketKind::kChange);
  ChangePacket packet;
  packet.table_name = r.Str("table name");
  // The fields have to be read before the rows, whose length and value types follow from them.
  packet.fields = r.Fields();
  packet.rows.resize(r.Count(kMinChangeRowSize, "row"));
  for (ChangeRow& row : packet.rows) row = r.Change(packet.fields);
  r.End();
  return packet;
}

ErrorPacket DecodeErrorPacket(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, PacketKind::kError);
  ErrorPacket packet;
  packet.fields = r.Fields();
  packet.entries.resize(r.Count(kMinErrorEntrySize, "error"));
  for (ErrorEntry& e : packet.entries) {
    e.row_index = r.U32();
    e.error_code = r.I32();
    e.message = r.Str("message");
    e.row = r.Change(packet.fields);
  }
  r.End();
  return packet;
}

ParamList DecodeParamList(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, PacketKind::kParams);
  ParamList params(r.Count(kMinParamSize, "parameter"));
  for (Param& p : params) {
    p.name = r.Str("parameter name");
    const std::uint8_t type = r.U8();
    if (type != 0) p.data_type = Reader::FieldTypeByte(type);
    const std::uint8_t direction = r.U8();
    // The directions run from 0 to 4, and 0 is a valid one, so only the upper end is checked.
    if (direction > 4) Malformed("unknown parameter type " + std::to_string(direction));
    p.param_type = static_cast<ParamType>(direction);
    p.value = r.PlainValue();
    // An entry without a data type may hold a value of any kind.
    if (p.data_type) Reader::Fitting(*p.data_type, p.name, p.value);
  }
  r.End();
  return params;
}

// Looks at the first 8 bytes only, so a result does not mean that the body will decode.
PacketKind PeekPacketKind(std::span<const std::uint8_t> bytes) { return Reader(bytes).Header(); }

}  // namespace provider
