// The remote data module's IAppServer methods and the dataset provider's work: fetching rows in
// packets with the fetch restart, running statements, parameters, row requests, and applying
// change packets with generated statements.

#include "platform/provider/provider.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/com/ascii.h"
#include "platform/com/exception.h"
#include "platform/db/database.h"
#include "platform/db/sql_lexer.h"
#include "platform/db/sql_params.h"
#include "platform/regional/codepage.h"

namespace provider {
namespace {

// The rows a packet is sized by before room for the rest of it is reserved.
constexpr std::int32_t kSizingRows = 64;

// ---- identifiers ----

bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// Letters, digits, "_" and "$", beginning with a letter: a name that cannot carry SQL.
bool IsIdentifier(std::string_view s) {
  return !s.empty() && IsIdentifierStart(s[0]) && std::all_of(s.begin(), s.end(), IsIdentifierChar);
}

// The name as the database stores it: a quoted identifier as written, any other in capitals.
// std::nullopt when the token is not an identifier.
std::optional<std::string> StoredName(std::string_view token) {
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    std::string_view inner = token.substr(1, token.size() - 2);
    if (IsIdentifier(inner)) return std::string(inner);
    return std::nullopt;
  }
  if (IsIdentifier(token)) return com::AsciiUpper(token);
  return std::nullopt;
}

std::string Quoted(const std::string& stored_name) { return '"' + stored_name + '"'; }

// ---- values and packets ----

const std::vector<std::uint8_t>& PacketBytes(const com::Variant& v, const char* what) {
  if (v.Type() != com::kByteArray) {
    throw com::Exception(std::string(kMalformedPacket) + what + " " + kNotAPacket);
  }
  return v.AsBytes();
}

std::optional<db::FieldType> TypeOfValue(const db::Value& v) {
  switch (v.index()) {
    case 1:
      return db::FieldType::kInteger;
    case 2:
      return db::FieldType::kFloat;
    case 3:
      return db::FieldType::kString;
    case 4:
      return db::FieldType::kBlob;
    default:
      return std::nullopt;
  }
}

bool HasParam(const db::TQuery& query, const std::string& name) {
  for (const db::ParamInfo& p : query.Params()) {
    if (db::SameName(p.name, name)) return true;
  }
  return false;
}

Row CurrentRow(const db::TQuery& query) {
  Row row;
  row.reserve(query.Fields().size());
  for (std::size_t i = 0; i < query.Fields().size(); ++i) row.push_back(query.FieldValue(i));
  return row;
}

// Walks the query's rows and puts it back where it stood.
class PositionKeeper {
 public:
  explicit PositionKeeper(db::TQuery& query)
      : query_(query), rec_no_(query.RecNo()), eof_(query.Eof()) {}
  ~PositionKeeper() {
    if (!query_.Active() || rec_no_ == 0) return;
    query_.First();
    for (int i = 1; i < rec_no_; ++i) query_.Next();
    if (eof_) query_.Next();
  }

 private:
  db::TQuery& query_;
  int rec_no_;
  bool eof_;
};

// ---- applying changes ----

// A column of the change packet that belongs to the table the changes go to.
struct UpdateColumn {
  std::size_t index;   // in the change packet's fields and values
  std::string quoted;  // its quoted identifier
  bool blob;           // BLOB columns never serve to find a row
};

// Raised for a statement that changed more than one row; the request's transaction is then
// rolled back at once.
struct TooManyRecords {};

// The change packet's columns as the update table sees them.
struct UpdateColumns {
  std::vector<UpdateColumn> writable;  // the table's own columns
  // Per field of the change packet: why a changed value of it cannot be written, empty when it
  // can. Such a column is neither set nor used to find a row.
  std::vector<std::string> refusals;
};

UpdateColumns ColumnsOf(const std::vector<db::FieldDesc>& fields, const std::string& table) {
  UpdateColumns columns;
  columns.refusals.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const db::FieldDesc& f = fields[i];
    if ((f.flags & db::kFieldReadOnly) != 0) {
      columns.refusals[i] = kCannotWriteColumn + f.name + kColumnReadOnly;
      continue;
    }
    if (!f.table.empty() && f.table != table) {
      columns.refusals[i] = kCannotWriteColumn + f.name + kColumnOfAnotherTable + f.table +
                            kNotFromUpdateTable + table;
      continue;
    }
    const std::string name = f.origin.empty() ? com::AsciiUpper(f.name) : f.origin;
    if (!IsIdentifier(name)) throw com::Exception(kBadIdentifier + name);
    columns.writable.push_back({i, Quoted(name), db::IsBlobType(f.type)});
  }
  return columns;
}

// Every changed value must reach the table: one that cannot fails the row, instead of vanishing
// from a change reported as saved. A new row's NULL loses nothing where it is not written (the
// row holds nothing there either), so a client may send a whole row of a join as an insert.
void CheckChangesWritable(const UpdateColumns& columns, const ChangeRow& row) {
  for (std::size_t i = 0; i < row.changed.size(); ++i) {
    if (!row.changed[i] || columns.refusals[i].empty()) continue;
    if (row.state == RowState::kInserted && db::IsNull(*row.changed[i])) continue;
    throw com::EDatabaseError(columns.refusals[i]);
  }
}

class Statement {
 public:
  std::string Bind(db::Value value) {
    std::string name = "p" + std::to_string(args_.size());
    args_.emplace_back(name, std::move(value));
    return ":" + name;
  }
  void Run(db::TQuery& query, const std::string& sql) {
    query.SetSQL(sql);
    for (auto& [name, value] : args_) query.SetParam(name, value);
    query.ExecSQL();
  }

 private:
  std::vector<std::pair<std::string, db::Value>> args_;
};

// "WHERE" and the old values of every column but BLOBs; a NULL old value is matched with
// IS NULL, as "=" never matches NULL.
std::string WhereAll(const std::vector<UpdateColumn>& columns, const ChangeRow& row,
                     Statement* statement) {
  std::string where;
  for (const UpdateColumn& c : columns) {
    if (c.blob) continue;
    where += where.empty() ? " WHERE " : " AND ";
    const db::Value& old = row.original[c.index];
    where += db::IsNull(old) ? c.quoted + " IS NULL" : c.quoted + " = " + statement->Bind(old);
  }
  if (where.empty()) throw com::EDatabaseError(kNoKeySpecified);
  return where;
}

void ApplyRow(db::TQuery& query, const std::string& table, const UpdateColumns& update,
              const ChangeRow& row) {
  const std::vector<UpdateColumn>& columns = update.writable;
  if (row.state != RowState::kDeleted) CheckChangesWritable(update, row);
  Statement statement;
  std::string sql;
  switch (row.state) {
    case RowState::kInserted: {
      std::string names, values;
      for (const UpdateColumn& c : columns) {
        if (!row.changed[c.index]) continue;
        names += (names.empty() ? "" : ", ") + c.quoted;
        values += (values.empty() ? "" : ", ") + statement.Bind(*row.changed[c.index]);
      }
      if (names.empty()) throw com::EDatabaseError(kNothingToWrite);
      sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
      statement.Run(query, sql);
      return;
    }
    case RowState::kModified: {
      std::string sets;
      for (const UpdateColumn& c : columns) {
        if (!row.changed[c.index]) continue;
        sets +=
            (sets.empty() ? "" : ", ") + c.quoted + " = " + statement.Bind(*row.changed[c.index]);
      }
      if (sets.empty()) throw com::EDatabaseError(kNothingToWrite);
      sql = "UPDATE " + table + " SET " + sets + WhereAll(columns, row, &statement);
      break;
    }
    case RowState::kDeleted:
      sql = "DELETE FROM " + table + WhereAll(columns, row, &statement);
      break;
  }
  statement.Run(query, sql);
  if (query.RowsAffected() == 0) throw com::EDatabaseError(kRecordChanged);
  if (query.RowsAffected() > 1) throw TooManyRecords{};
}

// A failed row carries the code its failure would give the whole call.
std::int32_t ErrorCodeOf(const com::Exception& e) {
  return static_cast<std::int32_t>(com::FailureResultOf(e));
}

com::Variant* Emptied(com::Variant* result, com::Variant* scratch) {
  com::Variant* out = result ? result : scratch;
  out->Clear();
  return out;
}

}  // namespace

// ---- TRemoteDataModule ----

TDataSetProvider& TRemoteDataModule::FindProvider(const std::string& name) const {
  db::RefuseNul(name, "The provider name");
  for (TDataSetProvider* p : providers_) {
    if (db::SameName(p->Name(), name)) {
      if (p->Exported) return *p;
      break;
    }
  }
  throw com::Exception(kProviderNotExported + name);
}

TDataSetProvider& TRemoteDataModule::Lookup(const com::WideString& name) const {
  return FindProvider(regional::ToAnsi(name));
}

void TRemoteDataModule::AS_ApplyUpdates(const com::WideString& ProviderName,
                                        const com::Variant& Delta, std::int32_t MaxErrors,
                                        std::int32_t* ErrorCount, com::Variant* /*OwnerData*/,
                                        com::Variant* result) {
  com::Variant scratch;
  com::Variant* out = Emptied(result, &scratch);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  *out = Lookup(ProviderName).ApplyUpdates(Delta, MaxErrors, ErrorCount);
}

void TRemoteDataModule::AS_GetRecords(const com::WideString& ProviderName, std::int32_t Count,
                                      std::int32_t* RecsOut, std::int32_t Options,
                                      const com::WideString& CommandText, com::Variant* Params,
                                      com::Variant* /*OwnerData*/, com::Variant* result) {
  com::Variant scratch;
  com::Variant* out = Emptied(result, &scratch);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  TDataSetProvider& provider = Lookup(ProviderName);
  *out = provider.GetRecords(Count, RecsOut, Options, regional::ToAnsi(CommandText), Params);
}

void TRemoteDataModule::AS_DataRequest(const com::WideString& ProviderName,
                                       const com::Variant& Data, com::Variant* result) {
  com::Variant scratch;
  com::Variant* out = Emptied(result, &scratch);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  *out = Lookup(ProviderName).DataRequest(Data);
}

void TRemoteDataModule::AS_GetProviderNames(com::Variant* result) {
  com::Variant scratch;
  com::Variant* out = Emptied(result, &scratch);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::vector<std::string> names;
  for (const TDataSetProvider* p : providers_) {
    if (p->Exported) names.push_back(p->Name());
  }
  if (names.empty()) {
    *out = com::Variant::Null();
    return;
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return com::AsciiUpper(a) < com::AsciiUpper(b);
  });
  std::vector<com::Variant> items;
  for (const std::string& name : names)
    items.push_back(com::Variant::Bstr(regional::FromAnsi(name)));
  *out = com::Variant::Array(std::move(items));
}

void TRemoteDataModule::AS_GetParams(const com::WideString& ProviderName,
                                     com::Variant* /*OwnerData*/, com::Variant* result) {
  com::Variant scratch;
  com::Variant* out = Emptied(result, &scratch);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  *out = Lookup(ProviderName).GetParams();
}

void TRemoteDataModule::AS_RowRequest(const com::WideString& ProviderName, const com::Variant& Row,
                                      std::int32_t RequestType, com::Variant* /*OwnerData*/,
                                      com::Variant* result) {
  com::Variant scratch;
  com::Variant* out = Emptied(result, &scratch);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  *out = Lookup(ProviderName).RowRequest(Row, RequestType);
}

void TRemoteDataModule::AS_Execute(const com::WideString& ProviderName,
                                   const com::WideString& CommandText, com::Variant* Params,
                                   com::Variant* /*OwnerData*/) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  TDataSetProvider& provider = Lookup(ProviderName);
  provider.Execute(regional::ToAnsi(CommandText), Params);
}

// ---- TDataSetProvider ----

TDataSetProvider::TDataSetProvider(std::string component_name, TRemoteDataModule& owner,
                                   db::TQuery& data_set, TProviderOptions options)
    : DataSet(&data_set), Options(options), name_(std::move(component_name)), owner_(owner) {
  owner_.providers_.push_back(this);
}

TDataSetProvider::~TDataSetProvider() {
  auto& list = owner_.providers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

db::TQuery& TDataSetProvider::Query() const {
  if (DataSet == nullptr) throw com::EDatabaseError(name_ + ": Missing DataSet property");
  return *DataSet;
}

void TDataSetProvider::TakeCommandText(const std::string& command_text) {
  if (command_text.empty()) return;
  if ((Options & poAllowCommandText) == 0) throw com::Exception(kCommandTextNotAllowed);
  Query().SetSQL(command_text);
}

void TDataSetProvider::TakeParams(const com::Variant* params) {
  if (params == nullptr || params->IsEmpty()) return;
  db::TQuery& query = Query();
  ParamList list;
  if (params->Type() == com::kByteArray) list = DecodeParamList(params->AsBytes());
  if (!list.empty()) {
    // The list replaces the query's parameters: those it does not name are unbound, and names
    // that the statement lacks have no place to go.
    query.ClearParams();
    for (Param& p : list) {
      if (HasParam(query, p.name)) query.SetParam(p.name, std::move(p.value));
    }
  }
  query.Close();
}

// A statement's parameters are all input parameters, so there are never output parameters to
// hand back.
void TDataSetProvider::SetOutputParams(com::Variant* params) const {
  if (params != nullptr) *params = com::Variant::Null();
}

void TDataSetProvider::OpenIfClosed() {
  db::TQuery& query = Query();
  if (query.Active()) return;
  query.Open();
  opened_by_provider_ = true;
}

void TDataSetProvider::CloseIfOpenedByProvider() {
  if (!opened_by_provider_) return;
  Query().Close();
  opened_by_provider_ = false;
}

void TDataSetProvider::FetchRestart() {
  CloseIfOpenedByProvider();
  db::TQuery& query = Query();
  if (query.Active()) query.First();
}

// Up to `count` rows from the current row (-1: all that remain); the query ends on the first row
// not sent, so the next request goes on from there.
com::Variant TDataSetProvider::PackRows(std::int32_t count, bool with_metadata,
                                        std::int32_t* packed) {
  db::TQuery& query = Query();
  const std::vector<db::FieldDesc>& fields = query.Fields();
  DataPacketWriter writer(with_metadata, fields, "");
  *packed = 0;
  if (const db::PackedRows* rows = query.Packed()) {
    // The rows are kept in their packet form: the packet is its head and the rows' own bytes,
    // which it shares with the query instead of copying them.
    const int first = query.RecNo() - 1;
    const int take = query.Eof() ? 0
                     : count < 0 ? rows->Rows() - first
                                 : std::min(count, rows->Rows() - first);
    struct Packet {
      std::vector<std::uint8_t> head;
      std::shared_ptr<const void> rows;
    };
    auto packet = std::make_shared<Packet>();
    com::BytePieces pieces;
    rows->Pieces(first, take, [&](std::span<const std::uint8_t> piece, int in_piece) {
      pieces.pieces.push_back(piece);
      writer.Rows({}, static_cast<std::uint32_t>(in_piece));
    });
    packet->head = writer.Finish();
    packet->rows = rows->Share();
    pieces.pieces.insert(pieces.pieces.begin(), std::span<const std::uint8_t>(packet->head));
    pieces.owner = std::move(packet);
    *packed = take;
    query.MoveBy(take);
    return com::Variant::SharedBytes(std::move(pieces));
  }
  const std::size_t start = writer.Size();
  while ((count < 0 || *packed < count) && !query.Eof()) {
    writer.BeginRow(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) writer.Value(query.FieldValue(i));
    ++*packed;
    if (*packed == kSizingRows) {
      // The first rows tell the size of the others: reserve for the rest at once instead of
      // growing the buffer again and again. The rest is what the result still holds, so a
      // Count far beyond it asks for no more room.
      std::int64_t left = std::int64_t{query.RecordCount()} - query.RecNo();
      if (count >= 0) left = std::min<std::int64_t>(left, count - *packed);
      if (left > 0) {
        const std::size_t per_row = (writer.Size() - start) / kSizingRows;
        writer.Reserve(writer.Size() + static_cast<std::size_t>(left) * per_row * 9 / 8);
      }
    }
    query.Next();
  }
  return com::Variant::Bytes(writer.Finish());
}

com::Variant TDataSetProvider::GetRecords(std::int32_t count, std::int32_t* recs_out,
                                          std::int32_t options, const std::string& command_text,
                                          com::Variant* params) {
  std::int32_t packed = 0;
  if (recs_out != nullptr) *recs_out = 0;
  TakeCommandText(command_text);
  TakeParams(params);
  com::Variant result;
  if ((options & grReset) != 0) {
    FetchRestart();
    if (count == 0) {
      SetOutputParams(params);
      return result;
    }
  }
  try {
    OpenIfClosed();
    result = PackRows(count, (options & grMetaData) != 0 || count == 0, &packed);
    if (packed != count) FetchRestart();
  } catch (...) {
    FetchRestart();
    throw;
  }
  if (recs_out != nullptr) *recs_out = packed;
  SetOutputParams(params);
  return result;
}

void TDataSetProvider::Execute(const std::string& command_text, com::Variant* params) {
  TakeCommandText(command_text);
  TakeParams(params);
  db::TQuery& query = Query();
  if (query.Active()) throw com::EDatabaseError(query.Name() + ": " + kDataSetOpen);
  query.ExecSQL();
  SetOutputParams(params);
}

com::Variant TDataSetProvider::GetParams() const {
  ParamList list;
  for (const db::ParamInfo& p : Query().Params()) {
    list.push_back({p.name, p.value, TypeOfValue(p.value), ParamType::kInput});
  }
  if (list.empty()) return com::Variant::Null();
  return com::Variant::Bytes(EncodeParamList(list));
}

com::Variant TDataSetProvider::RowRequest(const com::Variant& row, std::int32_t request_type) {
  // The query is opened first, so a provider without a statement fails as any request does.
  struct CloseAfterwards {
    TDataSetProvider* provider;
    ~CloseAfterwards() { provider->CloseIfOpenedByProvider(); }
  } close_afterwards{this};
  OpenIfClosed();
  const DataPacket request = DecodeDataPacket(PacketBytes(row, "Row"));
  if (!request.has_metadata || request.rows.empty()) throw com::Exception(kNoRowInRequest);
  if ((request_type & (rrCurrentValues | rrBlobs)) == 0) return com::Variant::Null();

  db::TQuery& query = Query();
  const std::vector<db::FieldDesc>& fields = query.Fields();

  // The query's columns that find the row, each with the value the request gives it.
  const bool by_key = (request_type & rrCurrentValues) != 0;
  std::vector<std::pair<std::size_t, const db::Value*>> match;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool finds =
        by_key ? (fields[i].flags & db::kFieldKey) != 0 : !db::IsBlobType(fields[i].type);
    if (!finds) continue;
    const db::Value* given = nullptr;
    for (std::size_t j = 0; j < request.fields.size(); ++j) {
      if (db::SameName(request.fields[j].name, fields[i].name)) given = &request.rows[0][j];
    }
    if (given != nullptr) {
      match.emplace_back(i, given);
    } else if (by_key) {
      throw com::EDatabaseError(kRecordChanged);
    }
  }
  if (by_key && match.empty()) throw com::EDatabaseError(kNoKeySpecified);
  if (match.empty()) throw com::EDatabaseError(kRecordChanged);

  PositionKeeper keep(query);
  for (query.First(); !query.Eof(); query.Next()) {
    const bool same = std::all_of(match.begin(), match.end(), [&](const auto& m) {
      return query.FieldValue(m.first) == *m.second;
    });
    if (same) return com::Variant::Bytes(EncodeDataPacket({true, fields, {CurrentRow(query)}, ""}));
  }
  throw com::EDatabaseError(kRecordChanged);
}

com::Variant TDataSetProvider::DataRequest(const com::Variant& /*data*/) {
  return com::Variant::Null();
}

std::string TDataSetProvider::UpdateTable(const ChangePacket& changes) const {
  const std::string token = changes.table_name.empty()
                                ? std::string(db::FirstTableAfterFrom(Query().SQL()))
                                : changes.table_name;
  if (token.empty()) throw com::Exception(kNoUpdateTable);
  std::optional<std::string> stored = StoredName(token);
  if (!stored) throw com::Exception(kBadIdentifier + token);
  return *stored;
}

com::Variant TDataSetProvider::ApplyUpdates(const com::Variant& delta, std::int32_t max_errors,
                                            std::int32_t* error_count) {
  if (error_count != nullptr) *error_count = 0;
  // -1 sets no limit; a limit below it counts as 0, so failed rows never leave the other rows
  // of the request committed.
  const bool no_limit = max_errors == -1;
  const std::size_t limit = max_errors < 0 ? 0 : static_cast<std::size_t>(max_errors);
  const ChangePacket changes = DecodeChangePacket(PacketBytes(delta, "Delta"));
  const std::string table = UpdateTable(changes);
  const UpdateColumns columns = ColumnsOf(changes.fields, table);
  db::TDatabase& database = Query().Database();
  database.Open();
  const bool own_transaction = !database.InTransaction();
  if (own_transaction) database.StartTransaction();

  // The failed rows by their index; a row index appears once.
  std::vector<std::optional<ErrorEntry>> failed(changes.rows.size());
  std::size_t failures = 0;
  bool rolled_back = false;
  auto fail = [&](std::size_t i, std::int32_t code, std::string message) {
    failed[i] =
        ErrorEntry{static_cast<std::uint32_t>(i), code, std::move(message), changes.rows[i]};
    ++failures;
  };
  try {
    db::TQuery resolver(name_, database);
    const std::string quoted_table = Quoted(table);
    for (std::size_t i = 0; i < changes.rows.size(); ++i) {
      try {
        ApplyRow(resolver, quoted_table, columns, changes.rows[i]);
      } catch (const TooManyRecords&) {
        database.Rollback();
        rolled_back = true;
        fail(i, com::E_UNEXPECTED, kTooManyRecords);
        // Nothing of the request stays written: every other row fails with it.
        for (std::size_t j = 0; j < changes.rows.size(); ++j) {
          if (!failed[j]) fail(j, com::E_UNEXPECTED, kRequestRolledBack);
        }
        break;
      } catch (const com::Exception& e) {
        fail(i, ErrorCodeOf(e), e.Message());
        if (!no_limit && failures > limit) break;
      }
    }
    if (own_transaction && !rolled_back) {
      // A commit that the database refuses ends the transaction too, and fails the request.
      if (no_limit || failures <= limit) {
        database.Commit();
      } else {
        database.Rollback();
      }
    }
  } catch (...) {
    if (own_transaction && database.InTransaction()) database.Rollback();
    throw;
  }
  if (error_count != nullptr) *error_count = static_cast<std::int32_t>(failures);
  if (failures == 0) return com::Variant::Null();
  ErrorPacket errors{changes.fields, {}};
  for (std::optional<ErrorEntry>& e : failed) {
    if (e) errors.entries.push_back(std::move(*e));
  }
  return com::Variant::Bytes(EncodeErrorPacket(errors));
}

}  // namespace provider
