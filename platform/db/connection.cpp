// The Firebird side of a connection, over the engine's object-oriented client API. Statements
// are prepared once and kept in a small LRU cache keyed by their converted text; each statement
// keeps its output buffer and the input message layout of its last argument types, so running it
// again allocates nothing but the values it returns. A result fetched on demand keeps its cursor
// and read-only transaction open on its statement until the last row, its close, or another run
// of the same statement (which fetches the rest into it first).
#include "platform/db/connection.h"

#include <firebird/Interface.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/base/check.h"
#include "platform/com/ascii.h"
#include "platform/com/exception.h"

namespace db {

using Firebird::CheckStatusWrapper;
using Firebird::IMessageMetadata;
using Firebird::IStatus;
using Firebird::ITransaction;

namespace {

// Statements kept prepared per connection. The program's own statements are a few dozen texts;
// texts that clients send come and go, so the least recently used ones are let go.
constexpr size_t kMaxCachedStatements = 256;
// The longest text passed as a VARCHAR argument; longer texts go as a text BLOB.
constexpr size_t kMaxVaryingArgument = 32765;
constexpr unsigned kBlobSegment = 32768;

// The lengths of the text forms: "yyyy-mm-dd", "hh:mm:ss.ffff", both with a blank between, and
// a sign, 18 digits and the decimal point.
constexpr int32_t kDateTextLength = 10;
constexpr int32_t kTimeTextLength = 13;
constexpr int32_t kTimestampTextLength = kDateTextLength + 1 + kTimeTextLength;
constexpr int32_t kDecimalTextLength = 20;

constexpr const char* kNoRowsText = "The statement returns no rows to open";
constexpr const char* kUnsupportedColumnText = "Column type not supported: ";
constexpr const char* kKeyColumnsSql =
    "select s.rdb$field_name from rdb$relation_constraints c "
    "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
    "where c.rdb$constraint_type = 'PRIMARY KEY' and c.rdb$relation_name = ? "
    "order by s.rdb$field_position";

Firebird::IMaster* Master() {
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}

// Set once the database layer has asked the engine for its provider, which starts the engine.
std::atomic<bool> engine_started{false};
// Held by the one that starts the engine, while it does.
std::mutex engine_start_mutex;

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
};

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

enum ArgKind : uint32_t {
  kArgNull,
  kArgInteger,
  kArgDouble,
  kArgText,
  kArgBlob,
  kArgTextBlob,
  kArgBoolean,  // an integer (0 or 1) for a BOOLEAN parameter: the engine takes no number for one
};

// The engine's own tables carry no keys the program cares for (and the key lookup reads them).
bool IsSystemTable(const std::string& table) {
  return table.rfind("RDB$", 0) == 0 || table.rfind("MON$", 0) == 0 || table.rfind("SEC$", 0) == 0;
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

bool ReturnsCursor(unsigned type) {
  return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

// The engine's names of tables and columns come padded with blanks (and NULs) to their length.
std::string RightTrim(std::string_view s) {
  return std::string(com::TrimRight(s, std::string_view(" \0", 2)));
}

// What a parameter of an engine type takes, for the refusal of a text holding a NUL: the engine
// reads such a text up to its NUL. Null for texts and BLOBs, which hold any bytes.
const char* ValueKind(unsigned type, int scale) {
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return scale == 0 ? "an integer" : "a number";
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return "a number";
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
      return "a date or time";
    case SQL_BOOLEAN:
      return "a boolean";
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_BLOB:
    case SQL_NULL:
      return nullptr;
    default:
      return "a value of its type";
  }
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

}  // namespace

struct Connection::Status {
  IStatus* raw = Master()->getStatus();
  CheckStatusWrapper wrapper{raw};
  ~Status() { raw->dispose(); }
  bool Failed() const { return (raw->getState() & IStatus::STATE_ERRORS) != 0; }
};

struct CachedStatement;

}  // namespace db

// The open cursor of a result fetched on demand.
struct db::PendingRows {
  CachedStatement* statement = nullptr;
  Firebird::IResultSet* cursor = nullptr;
  ITransaction* transaction = nullptr;
  QueryResult* result = nullptr;
  // The statement's arguments, to run it again whole should a later row turn out to write.
  std::vector<Value> args;
};

namespace db {

struct CachedStatement {
  std::string sql;
  Firebird::IStatement* statement = nullptr;
  unsigned type = 0;
  IMessageMetadata* out_meta = nullptr;
  std::vector<Slot> columns;
  std::vector<uint8_t> out_buffer;
  std::vector<FieldDesc> fields;
  // For each parameter, what it takes when that is no text or BLOB (see ValueKind), else null.
  std::vector<const char*> param_kinds;
  bool writes = false;                   // a query that changes rows: never run read-only
  std::unique_ptr<PendingRows> pending;  // the open cursor of an on-demand result, if any
  // The input message of the last run, rebuilt when the argument types change.
  IMessageMetadata* in_meta = nullptr;
  std::vector<uint32_t> in_signature;
  // The SQL types (without the nullable bit) that the statement's parameters expect.
  std::vector<unsigned> param_types;
  std::vector<Slot> in_slots;
  std::vector<uint8_t> in_buffer;

  CachedStatement() = default;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement() {
    if (in_meta) in_meta->release();
    if (out_meta) out_meta->release();
    if (statement) statement->release();
  }
};

Connection::Connection(const ConnectParams& params)
    : status_(std::make_unique<Status>()), params_(params) {
  const EngineStart engine_start;
  CheckStatusWrapper* st = &status_->wrapper;
  Firebird::IUtil* util = Master()->getUtilInterface();
  Firebird::IXpbBuilder* dpb = util->getXpbBuilder(st, Firebird::IXpbBuilder::DPB, nullptr, 0);
  if (status_->Failed()) Fail();
  if (!params.user_name.empty()) dpb->insertString(st, isc_dpb_user_name, params.user_name.c_str());
  if (params.has_password) dpb->insertString(st, isc_dpb_password, params.password.c_str());
  if (!params.role_name.empty())
    dpb->insertString(st, isc_dpb_sql_role_name, params.role_name.c_str());
  if (params.num_buffers > 0) dpb->insertInt(st, isc_dpb_num_buffers, params.num_buffers);
  // No isc_dpb_lc_ctype: the connection character set stays NONE, so text passes as bytes.
  if (status_->Failed()) {
    dpb->dispose();
    Fail();
  }
  Firebird::IProvider* provider = Master()->getDispatcher();
  attachment_ = provider->attachDatabase(st, params.server_name.c_str(), dpb->getBufferLength(st),
                                         dpb->getBuffer(st));
  dpb->dispose();
  provider->release();
  params_.password.assign(params_.password.size(), '\0');
  params_.password.clear();
  if (status_->Failed()) {
    attachment_ = nullptr;
    Fail();
  }
}

Connection::~Connection() {
  // Results fetched on demand get their remaining rows, so they stay readable after the close.
  CompleteAll(true);
  cache_.clear();
  lru_.clear();
  CheckStatusWrapper* st = &status_->wrapper;
  if (reader_) {
    reader_->commit(st);
    if (status_->Failed()) reader_->release();
  }
  if (explicit_transaction_) {
    explicit_transaction_->rollback(st);
    if (status_->Failed()) explicit_transaction_->release();
  }
  if (attachment_) {
    attachment_->detach(st);
    if (status_->Failed()) attachment_->release();
  }
}

void Connection::Fail() {
  char text[2048];
  Firebird::IUtil* util = Master()->getUtilInterface();
  unsigned length = util->formatStatus(text, sizeof text, status_->raw);
  std::string message(text, std::min<size_t>(length, sizeof text - 1));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\0')) message.pop_back();
  read_only_refused_ = false;
  for (const intptr_t* v = status_->raw->getErrors(); v && *v != isc_arg_end;
       v += (*v == isc_arg_cstring ? 3 : 2)) {
    if (v[0] != isc_arg_gds) continue;
    switch (v[1]) {
      case isc_network_error:
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_lost_db_connection:
      case isc_att_shutdown:
      case isc_shutdown:
        broken_ = true;
        break;
      case isc_read_only_trans:
        read_only_refused_ = true;
        break;
      default:
        break;
    }
  }
  throw com::EDatabaseError(message);
}

ITransaction* Connection::Reader() {
  if (!reader_) reader_ = Begin(true);
  return reader_;
}

ITransaction* Connection::Begin(bool read_only) {
  const unsigned char lock_mode = params_.wait_on_locks ? isc_tpb_wait : isc_tpb_nowait;
  const unsigned char access = params_.read_only || read_only ? isc_tpb_read : isc_tpb_write;
  const unsigned char tpb[] = {isc_tpb_version3, access, isc_tpb_read_committed,
                               isc_tpb_rec_version, lock_mode};
  ITransaction* transaction = attachment_->startTransaction(&status_->wrapper, sizeof tpb, tpb);
  if (status_->Failed()) Fail();
  return transaction;
}

void Connection::StartTransaction() {
  if (explicit_transaction_) throw com::EDatabaseError("A transaction is already active");
  explicit_transaction_ = Begin();
}

void Connection::Commit() {
  if (!explicit_transaction_) throw com::EDatabaseError("No transaction is active");
  ITransaction* transaction = explicit_transaction_;
  explicit_transaction_ = nullptr;
  transaction->commit(&status_->wrapper);
  if (!status_->Failed()) return;
  // A refused commit (a commit trigger's exception, a constraint checked at commit) leaves the
  // transaction open in the engine. It is rolled back, so the connection's later statements
  // commit on their own again instead of running in a transaction that never ends.
  try {
    Fail();
  } catch (...) {
    RollbackQuietly(transaction);
    throw;
  }
}

void Connection::Rollback() {
  if (!explicit_transaction_) throw com::EDatabaseError("No transaction is active");
  ITransaction* transaction = explicit_transaction_;
  explicit_transaction_ = nullptr;
  transaction->rollback(&status_->wrapper);
  if (status_->Failed()) {
    transaction->release();
    Fail();
  }
}

void Connection::Run(const std::string& component, const std::string& sql,
                     const std::vector<Value>& args, bool want_rows, bool on_demand,
                     QueryResult* out, int64_t* prepares, const std::vector<std::string>& places) {
  // A plain query runs in the connection's lasting read-only read-committed transaction: each
  // statement sees every change committed before it, as a transaction of its own would, without
  // the cost of starting and ending one per statement, and such a transaction holds back no
  // garbage collection. A query that turns out to write (a selectable procedure that changes
  // rows) runs again, and from then on, in a read-write transaction of its own; the refused
  // attempt changed nothing.
  for (;;) {
    CachedStatement* known = nullptr;
    if (auto found = cache_.find(sql); found != cache_.end()) known = found->second->get();
    const bool read_only = !explicit_transaction_ && known &&
                           known->type == isc_info_sql_stmt_select && !known->writes;
    try {
      RunOnce(component, sql, args, want_rows, on_demand && read_only, out, prepares, read_only,
              places);
      return;
    } catch (const com::EDatabaseError&) {
      if (!read_only || !read_only_refused_) throw;
      known->writes = true;
    }
  }
}

void Connection::RunOnce(const std::string& component, const std::string& sql,
                         const std::vector<Value>& args, bool want_rows, bool on_demand,
                         QueryResult* out, int64_t* prepares, bool read_only,
                         const std::vector<std::string>& places) {
  if (out->pending) Discard(out);
  ITransaction* transaction = explicit_transaction_;
  if (!transaction) transaction = read_only ? Reader() : Begin();
  const bool own = transaction != explicit_transaction_ && transaction != reader_;
  try {
    CachedStatement& statement = Prepare(transaction, sql, prepares);
    RefuseNulArguments(statement, component, places, args);
    if (want_rows && !ReturnsCursor(statement.type) && statement.columns.empty())
      throw com::EDatabaseError(component + ": " + kNoRowsText);
    Execute(statement, transaction, args, want_rows, on_demand && transaction == reader_, out);
    if (out->pending) {
      out->pending->transaction = transaction;
      return;
    }
    if (statement.type == isc_info_sql_stmt_ddl) {
      // Definitions are not kept prepared: a prepared statement holds its tables in use.
      cache_.erase(sql);
      lru_.remove_if([&](const auto& entry) { return entry->sql == sql; });
    }
    if (own) {
      transaction->commit(&status_->wrapper);
      if (status_->Failed()) Fail();
    }
  } catch (...) {
    if (own) RollbackQuietly(transaction);
    throw;
  }
}

void Connection::RollbackQuietly(ITransaction* transaction) noexcept {
  CheckStatusWrapper spare(Master()->getStatus());
  transaction->rollback(&spare);
  if (spare.getState() & IStatus::STATE_ERRORS) transaction->release();
  spare.dispose();
}

CachedStatement& Connection::Prepare(ITransaction* transaction, const std::string& sql,
                                     int64_t* prepares) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) {
    lru_.splice(lru_.end(), lru_, found->second);
    return **found->second;
  }
  CheckStatusWrapper* st = &status_->wrapper;
  auto entry = std::make_unique<CachedStatement>();
  entry->sql = sql;
  entry->statement = attachment_->prepare(st, transaction, 0, sql.c_str(), SQL_DIALECT_V6,
                                          Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  if (status_->Failed()) Fail();
  ++*prepares;
  entry->type = entry->statement->getType(st);
  if (status_->Failed()) Fail();
  if (entry->type == isc_info_sql_stmt_ddl) {
    // Let go of every prepared statement first, so none holds the tables the definition changes.
    CompleteAll(false);
    cache_.clear();
    lru_.clear();
  }
  entry->out_meta = entry->statement->getOutputMetadata(st);
  if (status_->Failed()) Fail();
  DescribeFields(*entry, transaction, prepares);
  DescribeParams(*entry);
  if (cache_.size() >= kMaxCachedStatements) {
    Complete(*lru_.front());
    cache_.erase(lru_.front()->sql);
    lru_.pop_front();
  }
  lru_.push_back(std::move(entry));
  auto it = std::prev(lru_.end());
  cache_.emplace(sql, it);
  return **it;
}

void Connection::DescribeParams(CachedStatement& statement) {
  CheckStatusWrapper* st = &status_->wrapper;
  IMessageMetadata* meta = statement.statement->getInputMetadata(st);
  if (status_->Failed()) Fail();
  const unsigned count = meta->getCount(st);
  for (unsigned i = 0; i < count && !status_->Failed(); ++i) {
    const unsigned type = meta->getType(st, i) & ~1u;
    statement.param_types.push_back(type);
    statement.param_kinds.push_back(ValueKind(type, meta->getScale(st, i)));
  }
  meta->release();
  if (status_->Failed()) Fail();
}

void Connection::RefuseNulArguments(const CachedStatement& statement, const std::string& component,
                                    const std::vector<std::string>& places,
                                    const std::vector<Value>& args) {
  for (size_t i = 0; i < args.size() && i < statement.param_kinds.size(); ++i) {
    const char* kind = statement.param_kinds[i];
    const auto* text = std::get_if<std::string>(&args[i]);
    if (kind == nullptr || text == nullptr) continue;
    const std::string name =
        i < places.size() ? ":" + places[i] : "parameter " + std::to_string(i + 1);
    RefuseNul(*text, component + ": the text for " + name,
              std::string(", which ") + kind + " cannot hold");
  }
}

void Connection::DescribeFields(CachedStatement& statement, ITransaction* transaction,
                                int64_t* prepares) {
  CheckStatusWrapper* st = &status_->wrapper;
  IMessageMetadata* meta = statement.out_meta;
  const unsigned count = meta->getCount(st);
  if (status_->Failed()) Fail();
  statement.out_buffer.assign(meta->getMessageLength(st), 0);
  for (unsigned i = 0; i < count; ++i) {
    Slot slot;
    slot.type = meta->getType(st, i) & ~1u;
    slot.scale = meta->getScale(st, i);
    slot.sub_type = meta->getSubType(st, i);
    slot.length = meta->getLength(st, i);
    slot.offset = meta->getOffset(st, i);
    slot.null_offset = meta->getNullOffset(st, i);
    FieldDesc field;
    field.name = Text(meta->getAlias(st, i));
    field.table = RightTrim(Text(meta->getRelation(st, i)));
    field.origin = RightTrim(Text(meta->getField(st, i)));
    if (!meta->isNullable(st, i)) field.flags |= kFieldRequired;
    if (status_->Failed()) Fail();
    switch (slot.type) {
      case SQL_TEXT:
      case SQL_VARYING: {
        const unsigned width = BytesPerCharacter(meta->getCharSet(st, i));
        if (status_->Failed()) Fail();
        field.type = FieldType::kString;
        field.size = static_cast<int32_t>(slot.length / width);
        if (slot.type == SQL_TEXT && width > 1) slot.characters = slot.length / width;
        break;
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_BOOLEAN:
        field.type = slot.scale == 0 ? FieldType::kInteger : FieldType::kFloat;
        field.size = 8;
        break;
      case SQL_INT64:
        // Up to 18 digits: with a scale, more than a double holds, so they travel as text.
        field.type = slot.scale == 0 ? FieldType::kInteger : FieldType::kDecimal;
        field.size = slot.scale == 0 ? 8 : kDecimalTextLength;
        break;
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        field.type = FieldType::kFloat;
        field.size = 8;
        break;
      case SQL_TIMESTAMP:
        field.type = FieldType::kDateTime;
        field.size = kTimestampTextLength;
        break;
      case SQL_TYPE_DATE:
        field.type = FieldType::kDate;
        field.size = kDateTextLength;
        break;
      case SQL_TYPE_TIME:
        field.type = FieldType::kTime;
        field.size = kTimeTextLength;
        break;
      case SQL_BLOB:
        field.type = slot.sub_type == 1 ? FieldType::kMemo : FieldType::kBlob;
        field.size = 8;
        break;
      case SQL_NULL:
        field.type = FieldType::kString;
        break;
      default:
        throw com::EDatabaseError(kUnsupportedColumnText + field.name);
    }
    if (field.table.empty() || field.origin.empty()) {
      field.flags |= kFieldReadOnly;
    } else if (!IsSystemTable(field.table)) {
      for (const std::string& key : KeyColumns(transaction, field.table, prepares))
        if (key == field.origin) field.flags |= kFieldKey;
    }
    DORVA_ASSERT(slot.offset + slot.length <= statement.out_buffer.size() &&
                 slot.null_offset + sizeof(int16_t) <= statement.out_buffer.size());
    statement.columns.push_back(slot);
    statement.fields.push_back(std::move(field));
  }
}

const std::vector<std::string>& Connection::KeyColumns(ITransaction* transaction,
                                                       const std::string& table,
                                                       int64_t* prepares) {
  auto found = keys_.find(table);
  if (found != keys_.end()) return found->second;
  QueryResult result;
  CachedStatement& statement = Prepare(transaction, kKeyColumnsSql, prepares);
  Execute(statement, transaction, {Value(table)}, true, false, &result);
  std::vector<std::string> keys;
  for (const Value& v : result.values) keys.push_back(RightTrim(std::get<std::string>(v)));
  return keys_.emplace(table, std::move(keys)).first->second;
}

std::vector<std::string> Connection::PrimaryKey(const std::string& table) {
  std::string name = com::AsciiUpper(table);
  if (!name.empty() && name.front() == '"' && name.back() == '"' && name.size() >= 2)
    name = table.substr(1, table.size() - 2);  // a quoted name is stored as written
  int64_t prepares = 0;
  ITransaction* transaction = explicit_transaction_ ? explicit_transaction_ : Begin();
  const bool own = transaction != explicit_transaction_;
  try {
    std::vector<std::string> keys = KeyColumns(transaction, name, &prepares);
    if (own) {
      transaction->commit(&status_->wrapper);
      if (status_->Failed()) Fail();
    }
    return keys;
  } catch (...) {
    if (own) RollbackQuietly(transaction);
    throw;
  }
}

void Connection::BindArguments(CachedStatement& statement, ITransaction* transaction,
                               const std::vector<Value>& args) {
  CheckStatusWrapper* st = &status_->wrapper;
  // The argument types decide the message layout; the engine converts them to the types the
  // statement expects.
  std::vector<uint32_t> signature;
  signature.reserve(args.size());
  for (const Value& v : args) {
    uint32_t kind = kArgNull, length = 0;
    if (std::holds_alternative<int64_t>(v)) {
      const size_t i = signature.size();
      const bool boolean =
          i < statement.param_types.size() && statement.param_types[i] == SQL_BOOLEAN;
      kind = boolean ? kArgBoolean : kArgInteger;
    } else if (std::holds_alternative<double>(v)) {
      kind = kArgDouble;
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      kind = s->size() > kMaxVaryingArgument ? kArgTextBlob : kArgText;
      if (kind == kArgText) length = DeclaredTextLength(s->size());
    } else if (std::holds_alternative<Blob>(v)) {
      kind = kArgBlob;
    }
    signature.push_back(kind << 24 | length);
  }
  if (signature != statement.in_signature || !statement.in_meta) {
    Firebird::IMetadataBuilder* builder = Master()->getMetadataBuilder(st, args.size());
    if (status_->Failed()) Fail();
    for (unsigned i = 0; i < args.size(); ++i) {
      const uint32_t kind = signature[i] >> 24;
      switch (kind) {
        case kArgInteger:
          builder->setType(st, i, SQL_INT64 | 1);
          builder->setLength(st, i, sizeof(int64_t));
          builder->setScale(st, i, 0);
          break;
        case kArgDouble:
          builder->setType(st, i, SQL_DOUBLE | 1);
          builder->setLength(st, i, sizeof(double));
          break;
        case kArgBoolean:
          builder->setType(st, i, SQL_BOOLEAN | 1);
          builder->setLength(st, i, sizeof(FB_BOOLEAN));
          break;
        case kArgBlob:
        case kArgTextBlob:
          builder->setType(st, i, SQL_BLOB | 1);
          builder->setLength(st, i, sizeof(ISC_QUAD));
          builder->setSubType(st, i, kind == kArgTextBlob ? 1 : 0);
          builder->setCharSet(st, i, 0);
          break;
        default:
          builder->setType(st, i, SQL_VARYING | 1);
          builder->setLength(st, i, kind == kArgText ? (signature[i] & 0xFFFFFF) : 1);
          builder->setCharSet(st, i, 0);
          break;
      }
    }
    IMessageMetadata* meta = builder->getMetadata(st);
    builder->release();
    if (status_->Failed()) Fail();
    if (statement.in_meta) statement.in_meta->release();
    statement.in_meta = meta;
    statement.in_signature = std::move(signature);
    statement.in_slots.assign(args.size(), Slot{});
    for (unsigned i = 0; i < args.size(); ++i) {
      statement.in_slots[i].offset = meta->getOffset(st, i);
      statement.in_slots[i].null_offset = meta->getNullOffset(st, i);
    }
    statement.in_buffer.assign(meta->getMessageLength(st), 0);
    if (status_->Failed()) Fail();
  }
  uint8_t* buffer = statement.in_buffer.data();
  for (size_t i = 0; i < args.size(); ++i) {
    const Slot& slot = statement.in_slots[i];
    const Value& v = args[i];
    int16_t null_flag = IsNull(v) ? -1 : 0;
    DORVA_ASSERT(slot.null_offset + sizeof null_flag <= statement.in_buffer.size() &&
                 slot.offset < statement.in_buffer.size());
    std::memcpy(buffer + slot.null_offset, &null_flag, sizeof null_flag);
    uint8_t* data = buffer + slot.offset;
    if (const auto* n = std::get_if<int64_t>(&v);
        n && statement.in_signature[i] >> 24 == kArgBoolean) {
      const FB_BOOLEAN b = *n != 0 ? FB_TRUE : FB_FALSE;
      std::memcpy(data, &b, sizeof b);
    } else if (n) {
      std::memcpy(data, n, sizeof *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      std::memcpy(data, d, sizeof *d);
    } else if (const auto* s = std::get_if<std::string>(&v);
               s && s->size() <= kMaxVaryingArgument) {
      const uint16_t length = static_cast<uint16_t>(s->size());
      std::memcpy(data, &length, sizeof length);
      std::memcpy(data + sizeof length, s->data(), s->size());
    } else if (!IsNull(v)) {
      const uint8_t* bytes;
      size_t size;
      if (s) {
        bytes = reinterpret_cast<const uint8_t*>(s->data());
        size = s->size();
      } else {
        const Blob& b = std::get<Blob>(v);
        bytes = b.data();
        size = b.size();
      }
      ISC_QUAD id;
      Firebird::IBlob* blob = attachment_->createBlob(st, transaction, &id, 0, nullptr);
      if (status_->Failed()) Fail();
      for (size_t done = 0; done < size && !status_->Failed();) {
        unsigned part = static_cast<unsigned>(std::min<size_t>(kBlobSegment, size - done));
        blob->putSegment(st, part, bytes + done);
        done += part;
      }
      if (status_->Failed()) {
        blob->release();
        Fail();
      }
      blob->close(st);
      if (status_->Failed()) {
        blob->release();
        Fail();
      }
      std::memcpy(data, &id, sizeof id);
    }
  }
}

void Connection::Execute(CachedStatement& statement, ITransaction* transaction,
                         const std::vector<Value>& args, bool want_rows, bool on_demand,
                         QueryResult* out) {
  CheckStatusWrapper* st = &status_->wrapper;
  // The statement has one cursor: another result still open on it gets its rows first.
  if (statement.pending) Complete(statement);
  IMessageMetadata* in_meta = nullptr;
  void* in_buffer = nullptr;
  if (!args.empty()) {
    BindArguments(statement, transaction, args);
    in_meta = statement.in_meta;
    in_buffer = statement.in_buffer.data();
  }
  out->Clear();
  if (want_rows) out->fields = statement.fields;
  if (ReturnsCursor(statement.type)) {
    Firebird::IResultSet* cursor =
        statement.statement->openCursor(st, transaction, in_meta, in_buffer, statement.out_meta, 0);
    if (status_->Failed()) Fail();
    if (want_rows) {
      while (params_.max_rows <= 0 || out->row_count < params_.max_rows) {
        int fetched = cursor->fetchNext(st, statement.out_buffer.data());
        if (fetched != IStatus::RESULT_OK) break;
        FetchRow(statement, transaction, out);
        if (on_demand && (params_.max_rows <= 0 || out->row_count < params_.max_rows)) {
          auto pending = std::make_unique<PendingRows>();
          pending->statement = &statement;
          pending->cursor = cursor;
          pending->result = out;
          pending->args = args;
          out->pending = pending.get();
          statement.pending = std::move(pending);
          return;
        }
      }
      if (status_->Failed()) {
        cursor->release();
        Fail();
      }
    }
    cursor->close(st);
    if (status_->Failed()) {
      cursor->release();
      Fail();
    }
    return;
  }
  const bool has_output = !statement.columns.empty();
  statement.statement->execute(st, transaction, in_meta, in_buffer,
                               has_output ? statement.out_meta : nullptr,
                               has_output ? statement.out_buffer.data() : nullptr);
  if (status_->Failed()) Fail();
  out->rows_affected = static_cast<int64_t>(statement.statement->getAffectedRecords(st));
  if (status_->Failed()) Fail();
  if (want_rows && has_output) FetchRow(statement, transaction, out);
}

bool Connection::FetchMore(QueryResult* out, bool all, int64_t* prepares) {
  PendingRows& pending = *out->pending;
  CachedStatement& statement = *pending.statement;
  CheckStatusWrapper* st = &status_->wrapper;
  const int had = out->row_count;
  bool more = true;
  try {
    while (params_.max_rows <= 0 || out->row_count < params_.max_rows) {
      if (pending.cursor->fetchNext(st, statement.out_buffer.data()) != IStatus::RESULT_OK) {
        if (status_->Failed()) Fail();
        more = false;
        break;
      }
      FetchRow(statement, pending.transaction, out);
      if (!all) break;
    }
  } catch (const com::EDatabaseError&) {
    const bool refused = read_only_refused_;
    std::vector<Value> args = std::move(pending.args);
    EndCursor(pending);
    if (!refused) throw;
    // A later row wrote (a selectable procedure that changes rows): the read-only transaction
    // changed nothing, so the statement runs again, whole, in a read-write transaction.
    statement.writes = true;
    Run(std::string(), statement.sql, args, true, false, out, prepares);
    return out->row_count > had;
  }
  if (!more || (params_.max_rows > 0 && out->row_count >= params_.max_rows)) {
    EndCursor(pending);
    // A failed commit of a read-only transaction changes nothing already read.
  }
  return out->row_count > had;
}

void Connection::Discard(QueryResult* out) noexcept {
  if (out->pending) EndCursor(*out->pending);
}

void Connection::EndCursor(PendingRows& pending) noexcept {
  CheckStatusWrapper spare(Master()->getStatus());
  pending.cursor->close(&spare);
  if (spare.getState() & IStatus::STATE_ERRORS) pending.cursor->release();
  spare.dispose();
  pending.result->pending = nullptr;
  pending.statement->pending.reset();  // destroys `pending`
}

void Connection::Complete(CachedStatement& statement) {
  if (!statement.pending) return;
  int64_t prepares = 0;
  FetchMore(statement.pending->result, true, &prepares);
  if (statement.pending) EndCursor(*statement.pending);
}

void Connection::CompleteAll(bool quiet) {
  std::exception_ptr failure;
  for (auto& entry : lru_) {
    if (!entry->pending) continue;
    try {
      Complete(*entry);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure && !quiet) std::rethrow_exception(failure);
}

void Connection::FetchRow(CachedStatement& statement, ITransaction* transaction, QueryResult* out) {
  const uint8_t* buffer = statement.out_buffer.data();
  Firebird::IUtil* util = Master()->getUtilInterface();
  for (const Slot& slot : statement.columns) {
    int16_t null_flag;
    std::memcpy(&null_flag, buffer + slot.null_offset, sizeof null_flag);
    if (null_flag || slot.type == SQL_NULL) {
      out->values.emplace_back();
      continue;
    }
    const uint8_t* data = buffer + slot.offset;
    auto scaled = [&](int64_t raw) {
      if (slot.scale == 0) {
        out->values.emplace_back(raw);
      } else if (slot.scale < 0) {
        // Divided by the exact power of ten, so the value is the double nearest to the decimal
        // (multiplying by an inexact 0.01 would miss it by one unit in the last place).
        out->values.emplace_back(static_cast<double>(raw) / std::pow(10.0, -slot.scale));
      } else {
        out->values.emplace_back(static_cast<double>(raw) * std::pow(10.0, slot.scale));
      }
    };
    char text[32];
    switch (slot.type) {
      case SQL_TEXT:
        if (slot.characters != 0) {
          out->values.emplace_back(
              Utf8CharText(reinterpret_cast<const char*>(data), slot.length, slot.characters));
        } else {
          out->values.emplace_back(std::in_place_type<std::string>,
                                   reinterpret_cast<const char*>(data), slot.length);
        }
        break;
      case SQL_VARYING: {
        uint16_t length;
        std::memcpy(&length, data, sizeof length);
        out->values.emplace_back(std::in_place_type<std::string>,
                                 reinterpret_cast<const char*>(data + sizeof length), length);
        break;
      }
      case SQL_SHORT: {
        int16_t v;
        std::memcpy(&v, data, sizeof v);
        scaled(v);
        break;
      }
      case SQL_LONG: {
        int32_t v;
        std::memcpy(&v, data, sizeof v);
        scaled(v);
        break;
      }
      case SQL_INT64: {
        int64_t v;
        std::memcpy(&v, data, sizeof v);
        if (slot.scale == 0) {
          out->values.emplace_back(v);
        } else {
          out->values.emplace_back(DecimalText(v, slot.scale));
        }
        break;
      }
      case SQL_BOOLEAN:
        out->values.emplace_back(static_cast<int64_t>(*data != 0));
        break;
      case SQL_FLOAT: {
        float v;
        std::memcpy(&v, data, sizeof v);
        out->values.emplace_back(static_cast<double>(v));
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double v;
        std::memcpy(&v, data, sizeof v);
        out->values.emplace_back(v);
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE date;
        std::memcpy(&date, data, sizeof date);
        unsigned y, m, d;
        util->decodeDate(date, &y, &m, &d);
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", y, m, d);
        out->values.emplace_back(std::string(text));
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME time;
        std::memcpy(&time, data, sizeof time);
        unsigned h, mi, s, f;
        util->decodeTime(time, &h, &mi, &s, &f);
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.%04u", h, mi, s, f);
        out->values.emplace_back(std::string(text));
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP stamp;
        std::memcpy(&stamp, data, sizeof stamp);
        unsigned y, m, d, h, mi, s, f;
        util->decodeDate(stamp.timestamp_date, &y, &m, &d);
        util->decodeTime(stamp.timestamp_time, &h, &mi, &s, &f);
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%04u", y, m, d, h, mi, s,
                      f);
        out->values.emplace_back(std::string(text));
        break;
      }
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, data, sizeof id);
        CheckStatusWrapper* st = &status_->wrapper;
        Firebird::IBlob* blob = attachment_->openBlob(st, transaction, &id, 0, nullptr);
        if (status_->Failed()) Fail();
        Blob bytes;
        std::vector<uint8_t> segment(kBlobSegment);
        for (;;) {
          unsigned got = 0;
          int result = blob->getSegment(st, kBlobSegment, segment.data(), &got);
          if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT) break;
          bytes.insert(bytes.end(), segment.begin(), segment.begin() + got);
        }
        if (status_->Failed()) {
          blob->release();
          Fail();
        }
        blob->close(st);
        if (status_->Failed()) {
          blob->release();
          Fail();
        }
        if (slot.sub_type == 1) {
          out->values.emplace_back(std::string(bytes.begin(), bytes.end()));
        } else {
          out->values.emplace_back(std::move(bytes));
        }
        break;
      }
      default:
        out->values.emplace_back();
        break;
    }
  }
  ++out->row_count;
}

EngineStart::EngineStart() {
  if (engine_started.load()) return;
  lock_ = std::unique_lock<std::mutex>(engine_start_mutex);
  if (engine_started.load()) {
    lock_.unlock();
    return;
  }
  first_ = true;
  sigaction(SIGTERM, nullptr, &term_);
  sigaction(SIGINT, nullptr, &int_);
  engine_started.store(true);
}

EngineStart::~EngineStart() {
  if (!first_) return;
  sigaction(SIGTERM, &term_, nullptr);
  sigaction(SIGINT, &int_, nullptr);
}

void ShutdownEngine() {
  // An engine that no connection started has nothing to stop; asking it for its provider now
  // would start it, with a thread of its own, just as the process ends.
  if (!engine_started.load()) return;
  Firebird::IProvider* provider = Master()->getDispatcher();
  Firebird::IStatus* status = Master()->getStatus();
  Firebird::CheckStatusWrapper wrapper(status);
  // Connections still open would be cut off after this many milliseconds.
  constexpr unsigned kShutdownTimeoutMs = 5000;
  provider->shutdown(&wrapper, kShutdownTimeoutMs, fb_shutrsn_app_stopped);
  provider->release();
  status->dispose();
}

}  // namespace db
