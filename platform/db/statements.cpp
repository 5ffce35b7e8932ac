// A connection's prepared statements: a small LRU cache keyed by their converted text, the
// description of their columns and parameters (through the table of column types) with the key
// columns of their tables, and the input message of their arguments. Each statement keeps its
// output buffer and the input message layout of its last argument types, so running it again
// allocates nothing but the values it returns.
#include "platform/db/statements.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/check.h"
#include "platform/com/ascii.h"
#include "platform/com/exception.h"
#include "platform/db/column_types.h"
#include "platform/db/connection.h"
#include "platform/db/engine.h"

namespace db {

using Firebird::CheckStatusWrapper;
using Firebird::IMessageMetadata;
using Firebird::ITransaction;

namespace {

// Statements kept prepared per connection. The program's own statements are a few dozen texts;
// texts that clients send come and go, so the least recently used ones are let go.
constexpr size_t kMaxCachedStatements = 256;

constexpr const char* kUnsupportedColumnText = "Column type not supported: ";
constexpr const char* kKeyColumnsSql =
    "select s.rdb$field_name from rdb$relation_constraints c "
    "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
    "where c.rdb$constraint_type = 'PRIMARY KEY' and c.rdb$relation_name = ? "
    "order by s.rdb$field_position";

// The engine's own tables carry no keys the program cares for (and the key lookup reads them).
bool IsSystemTable(const std::string& table) {
  return table.rfind("RDB$", 0) == 0 || table.rfind("MON$", 0) == 0 || table.rfind("SEC$", 0) == 0;
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// The engine's names of tables and columns come padded with blanks (and NULs) to their length.
std::string RightTrim(std::string_view s) {
  return std::string(com::TrimRight(s, std::string_view(" \0", 2)));
}

}  // namespace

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
    slot.column = FindColumnType(slot.type);
    if (!slot.column) throw com::EDatabaseError(kUnsupportedColumnText + field.name);
    unsigned charset = 0;
    if (slot.column->has_charset) {
      charset = meta->getCharSet(st, i);
      if (status_->Failed()) Fail();
    }
    slot.column->describe(charset, &slot, &field);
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

void Connection::BindArguments(CachedStatement& statement, ITransaction* transaction,
                               const std::vector<Value>& args) {
  CheckStatusWrapper* st = &status_->wrapper;
  // The argument types decide the message layout; the engine converts them to the types the
  // statement expects.
  std::vector<Argument> signature;
  signature.reserve(args.size());
  for (const Value& v : args) {
    const size_t i = signature.size();
    signature.push_back(
        ArgumentFor(v, i < statement.param_types.size() ? statement.param_types[i] : 0));
  }
  if (signature != statement.in_signature || !statement.in_meta) {
    Firebird::IMetadataBuilder* builder = Master()->getMetadataBuilder(st, args.size());
    if (status_->Failed()) Fail();
    for (unsigned i = 0; i < args.size(); ++i)
      signature[i].type->declare(builder, st, i, signature[i].detail);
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
  Blobs blobs(*this, transaction);
  uint8_t* buffer = statement.in_buffer.data();
  for (size_t i = 0; i < args.size(); ++i) {
    const Slot& slot = statement.in_slots[i];
    const Value& v = args[i];
    int16_t null_flag = IsNull(v) ? -1 : 0;
    DORVA_ASSERT(slot.null_offset + sizeof null_flag <= statement.in_buffer.size() &&
                 slot.offset < statement.in_buffer.size());
    std::memcpy(buffer + slot.null_offset, &null_flag, sizeof null_flag);
    if (!IsNull(v)) statement.in_signature[i].type->bind(v, buffer + slot.offset, blobs);
  }
}

}  // namespace db
