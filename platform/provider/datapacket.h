// The data packet codec: the binary form in which rows, changes, failed rows and parameter lists
// travel between a dataset provider and its clients (docs/data-packets.md describes the bytes).
// Owned by the provider layer and shared with the client library, so it knows nothing of the
// database client: it packs db::Value and db::FieldDesc only.
//
// Encode* never fails on well-formed structures. Decode* reads outside input: it checks every
// size and count against the bytes that are left, rejects malformed input with a com::Exception
// whose message begins with kMalformedPacket, never reads out of bounds and never allocates more
// than the input could describe. All functions are pure; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/db/value.h"

namespace provider {

// The beginning of every decoder failure's message.
inline constexpr char kMalformedPacket[] = "Malformed data packet: ";

// The four kinds of packet; the kind is part of the header so a packet of one kind is never
// taken for another.
enum class PacketKind : std::uint8_t {
  kData = 1,
  kChange = 2,
  kError = 3,
  kParams = 4,
};

// The state of one row of a change packet.
enum class RowState : std::uint8_t {
  kInserted = 1,  // new row: changed values only
  kModified = 2,  // original values and changed values
  kDeleted = 3,   // original values only
};

// The direction of a parameter, as a statement or a stored procedure uses it.
enum class ParamType : std::uint8_t {
  kUnknown = 0,
  kInput = 1,
  kOutput = 2,
  kInputOutput = 3,
  kResult = 4,
};

using Row = std::vector<db::Value>;

// Rows of a query, with the description of its columns when it was asked for.
struct DataPacket {
  bool has_metadata = false;
  std::vector<db::FieldDesc> fields;  // empty unless has_metadata
  std::vector<Row> rows;              // with metadata, every row has one value per field
  std::string table_name;             // the optional "TABLE_NAME"; empty when absent
};

// One changed row. A changed value that is std::nullopt is "unchanged": the column keeps its
// original value (modified row) or is not given (inserted row).
struct ChangeRow {
  RowState state = RowState::kModified;
  Row original;                                   // modified and deleted rows: one per field
  std::vector<std::optional<db::Value>> changed;  // inserted and modified rows: one per field
};

// The changes a client sends back: the description of the columns (always present) and the
// changed rows in the client's order.
struct ChangePacket {
  std::vector<db::FieldDesc> fields;
  std::vector<ChangeRow> rows;
  std::string table_name;  // the optional "TABLE_NAME"; empty when absent
};

// One row that could not be applied: its index in the change packet, the failure's message and
// code, and the row itself as the client sent it.
struct ErrorEntry {
  std::uint32_t row_index = 0;
  std::int32_t error_code = 0;
  std::string message;
  ChangeRow row;
};

struct ErrorPacket {
  std::vector<db::FieldDesc> fields;
  std::vector<ErrorEntry> entries;
};

// One parameter of a statement. A data type of std::nullopt means the entry carries none.
struct Param {
  std::string name;
  db::Value value;
  std::optional<db::FieldType> data_type;
  ParamType param_type = ParamType::kUnknown;
};

using ParamList = std::vector<Param>;

bool operator==(const DataPacket& a, const DataPacket& b);
bool operator==(const ChangeRow& a, const ChangeRow& b);
bool operator==(const ChangePacket& a, const ChangePacket& b);
bool operator==(const ErrorEntry& a, const ErrorEntry& b);
bool operator==(const ErrorPacket& a, const ErrorPacket& b);
bool operator==(const Param& a, const Param& b);

std::vector<std::uint8_t> EncodeDataPacket(const DataPacket& packet);

// Writes a data packet straight into one buffer, row after row, for a provider that packs the
// rows of its query as it walks them (no copy of the rows in between). Gives the same bytes as
// EncodeDataPacket of the same rows. Belongs to the thread that made it.
class DataPacketWriter {
 public:
  // `fields` is written only with metadata; `expected_bytes` is reserved up front.
  DataPacketWriter(bool has_metadata, const std::vector<db::FieldDesc>& fields,
                   const std::string& table_name, std::size_t expected_bytes = 0);
  // Starts a row of `values` values; that many Value calls follow.
  void BeginRow(std::size_t values);
  void Value(const db::Value& value);
  // Appends `rows` whole rows already in their packet form (db/row_bytes.h).
  void Rows(std::span<const std::uint8_t> row_bytes, std::uint32_t rows);
  // The bytes so far, for estimating the size of the rest.
  std::size_t Size() const { return bytes_.size(); }
  void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  // Ends the packet (its row count is written) and hands its bytes over.
  std::vector<std::uint8_t> Finish();

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t row_count_at_ = 0;
  std::uint32_t rows_ = 0;
};
std::vector<std::uint8_t> EncodeChangePacket(const ChangePacket& packet);
std::vector<std::uint8_t> EncodeErrorPacket(const ErrorPacket& packet);
std::vector<std::uint8_t> EncodeParamList(const ParamList& params);

DataPacket DecodeDataPacket(std::span<const std::uint8_t> bytes);
ChangePacket DecodeChangePacket(std::span<const std::uint8_t> bytes);
ErrorPacket DecodeErrorPacket(std::span<const std::uint8_t> bytes);
ParamList DecodeParamList(std::span<const std::uint8_t> bytes);

// The kind that a packet's header names; throws like the decoders when the header is malformed.
PacketKind PeekPacketKind(std::span<const std::uint8_t> bytes);

}  // namespace provider
