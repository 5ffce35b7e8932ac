// A connection's prepared statements and what hangs on them (internal to platform/db): the
// cached statement with its output buffer and the input message of its last argument types, the
// open cursor of a result fetched on demand, and the BLOBs of one transaction as the column types
// read and write them. All belong to one connection and its thread.
#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/column_types.h"
#include "platform/db/connection.h"

namespace db {

inline bool ReturnsCursor(unsigned type) {
  return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

// The open cursor of a result fetched on demand.
struct PendingRows {
  CachedStatement* statement = nullptr;
  Firebird::IResultSet* cursor = nullptr;
  Firebird::ITransaction* transaction = nullptr;
  QueryResult* result = nullptr;
  // The statement's arguments, to run it again whole should a later row turn out to write.
  std::vector<Value> args;
};

struct CachedStatement {
  std::string sql;
  Firebird::IStatement* statement = nullptr;
  unsigned type = 0;
  Firebird::IMessageMetadata* out_meta = nullptr;
  std::vector<Slot> columns;
  std::vector<uint8_t> out_buffer;
  std::vector<FieldDesc> fields;
  // For each parameter, what it takes when that is no text or BLOB (see ValueKind), else null.
  std::vector<const char*> param_kinds;
  bool writes = false;                   // a query that changes rows: never run read-only
  std::unique_ptr<PendingRows> pending;  // the open cursor of an on-demand result, if any
  // The input message of the last run, rebuilt when the argument types change.
  Firebird::IMessageMetadata* in_meta = nullptr;
  std::vector<Argument> in_signature;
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

// The BLOBs of one transaction of the connection; a failure throws the engine's message as the
// connection's other calls do.
class Connection::Blobs final : public BlobChannel {
 public:
  Blobs(Connection& connection, Firebird::ITransaction* transaction)
      : connection_(connection), transaction_(transaction) {}
  Blob Read(const ISC_QUAD& id) override;
  ISC_QUAD Write(const uint8_t* bytes, size_t size) override;

 private:
  // Closes a BLOB read or written to its end; after a failure of the transfer or of the close
  // the BLOB is let go and the failure thrown.
  void Close(Firebird::IBlob* blob);

  Connection& connection_;
  Firebird::ITransaction* transaction_;
};

}  // namespace db
