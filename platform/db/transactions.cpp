// A connection's transactions: the explicit one a module starts and ends, the lasting read-only
// one that plain queries share and the one that reads last committed versions, the lasting write
// one of a RetainedCommits scope, and the one a statement of its own commits; running a statement
// in the right one, and again in another when a query turns out to write or meets a row held too
// long.
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ascii.h"
#include "platform/com/exception.h"
#include "platform/db/connection.h"
#include "platform/db/engine.h"
#include "platform/db/statements.h"

namespace db {

using Firebird::CheckStatusWrapper;
using Firebird::IStatus;
using Firebird::ITransaction;

namespace {

constexpr const char* kNoRowsText = "The statement returns no rows to open";

// How long a plain query waits for a row that another transaction is changing: the program's own
// writers hold a row for one call, which under load can take seconds (the engine checks the wait
// about once a second); a row held longer is read as its last committed version.
constexpr int kReaderWaitSeconds = 5;

}  // namespace

ITransaction* Connection::Reader() {
  // Reading the version before a change, as read committed with record versions does, the
  // engine (Firebird 3) now and then skips a row without an error when the change commits and
  // the older versions are cleaned up while the statement reads the row. Read without record
  // versions, a row being changed is read once its writer has ended, so a selection has every
  // row whose key no transaction changed.
  if (reader_) return reader_;
  CheckStatusWrapper* st = &status_->wrapper;
  Firebird::IXpbBuilder* tpb =
      Master()->getUtilInterface()->getXpbBuilder(st, Firebird::IXpbBuilder::TPB, nullptr, 0);
  if (status_->Failed()) Fail();
  for (const unsigned char tag :
       {isc_tpb_read, isc_tpb_read_committed, isc_tpb_no_rec_version, isc_tpb_wait})
    tpb->insertTag(st, tag);
  if (!params_.wait_on_locks) tpb->insertInt(st, isc_tpb_lock_timeout, kReaderWaitSeconds);
  if (!status_->Failed())
    reader_ = attachment_->startTransaction(st, tpb->getBufferLength(st), tpb->getBuffer(st));
  tpb->dispose();
  if (status_->Failed()) {
    reader_ = nullptr;
    Fail();
  }
  return reader_;
}

ITransaction* Connection::LastCommittedReader() {
  if (!last_committed_reader_) last_committed_reader_ = Begin(true);
  return last_committed_reader_;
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

void Connection::KeepWriter(bool keep) noexcept {
  keep_writer_ = keep;
  if (keep || !writer_) return;
  // Every statement of it has committed already: the commit only ends it.
  ITransaction* transaction = std::exchange(writer_, nullptr);
  CheckStatusWrapper spare(Master()->getStatus());
  transaction->commit(&spare);
  if (spare.getState() & IStatus::STATE_ERRORS) RollbackQuietly(transaction);
  spare.dispose();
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

void Connection::RollbackQuietly(ITransaction* transaction) noexcept {
  CheckStatusWrapper spare(Master()->getStatus());
  transaction->rollback(&spare);
  if (spare.getState() & IStatus::STATE_ERRORS) transaction->release();
  spare.dispose();
}

void Connection::Run(const std::string& component, const std::string& sql,
                     const std::vector<Value>& args, bool want_rows, bool on_demand,
                     QueryResult* out, int64_t* prepares, const std::vector<std::string>& places) {
  // A plain query runs in the connection's lasting read-only read-committed transaction (the
  // reader), from its first run on: each statement sees every change committed before it, as a
  // transaction of its own would, without the cost of starting and ending one per statement, and
  // such a transaction holds back no garbage collection. A query whose row was held longer than
  // the reader waits runs again in the reader of the last committed versions. A query that turns
  // out to write (a selectable procedure that changes rows) runs again, and from then on, in a
  // read-write transaction of its own; the refused attempt changed nothing.
  if (!explicit_transaction_ && cache_.find(sql) == cache_.end()) Prepare(Reader(), sql, prepares);
  for (ReadIn read = ReadIn::kReader;;) {
    CachedStatement* known = nullptr;
    if (auto found = cache_.find(sql); found != cache_.end()) known = found->second->get();
    if (explicit_transaction_ || !known || known->type != isc_info_sql_stmt_select || known->writes)
      read = ReadIn::kNo;
    try {
      RunOnce(component, sql, args, want_rows, on_demand && read != ReadIn::kNo, out, prepares,
              read, places);
      return;
    } catch (const com::EDatabaseError&) {
      if (read == ReadIn::kNo) throw;
      if (read_only_refused_) {
        known->writes = true;
      } else if (read == ReadIn::kReader && wait_timed_out_) {
        read = ReadIn::kLastCommitted;
      } else {
        throw;
      }
    }
  }
}

void Connection::RunOnce(const std::string& component, const std::string& sql,
                         const std::vector<Value>& args, bool want_rows, bool on_demand,
                         QueryResult* out, int64_t* prepares, ReadIn read,
                         const std::vector<std::string>& places) {
  if (out->pending) Discard(out);
  ITransaction* transaction = explicit_transaction_;
  if (!transaction && read == ReadIn::kReader) transaction = Reader();
  if (!transaction && read == ReadIn::kLastCommitted) transaction = LastCommittedReader();
  // A commit retaining is a real commit, seen at once by every other transaction, without the
  // cost of ending a transaction and starting the next.
  if (!transaction && keep_writer_) transaction = writer_ ? writer_ : (writer_ = Begin());
  if (!transaction) transaction = Begin();
  const bool retained = transaction == writer_;
  const bool own = transaction != explicit_transaction_ && transaction != reader_ &&
                   transaction != last_committed_reader_ && !retained;
  try {
    CachedStatement& statement = Prepare(transaction, sql, prepares);
    RefuseNulArguments(statement, component, places, args);
    if (want_rows && !ReturnsCursor(statement.type) && statement.columns.empty())
      throw com::EDatabaseError(component + ": " + kNoRowsText);
    Execute(statement, transaction, args, want_rows, on_demand && read != ReadIn::kNo, out);
    if (out->pending) {
      out->pending->transaction = transaction;
      return;
    }
    if (statement.type == isc_info_sql_stmt_ddl) {
      // Definitions are not kept prepared: a prepared statement holds its tables in use.
      cache_.erase(sql);
      lru_.remove_if([&](const auto& entry) { return entry->sql == sql; });
    }
    if (own) transaction->commit(&status_->wrapper);
    if (retained) transaction->commitRetaining(&status_->wrapper);
    if ((own || retained) && status_->Failed()) Fail();
  } catch (...) {
    // A failed statement's changes are undone with it; the lasting transaction ends too, so
    // nothing of the statement is committed by a later one, and the next write starts anew.
    if (retained) writer_ = nullptr;
    if (own || retained) RollbackQuietly(transaction);
    throw;
  }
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

}  // namespace db
