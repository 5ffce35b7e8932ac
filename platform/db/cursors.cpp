// A connection's cursors: running a prepared statement, fetching its rows into a result, and the
// cursor of a result fetched on demand, which keeps its read-only transaction open on its
// statement until the last row, its close, or another run of the same statement (which fetches
// the rest into it first).
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/exception.h"
#include "platform/db/connection.h"
#include "platform/db/engine.h"
#include "platform/db/statements.h"

namespace db {

using Firebird::CheckStatusWrapper;
using Firebird::IMessageMetadata;
using Firebird::IStatus;
using Firebird::ITransaction;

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
    const bool waited_out = wait_timed_out_ && pending.transaction == reader_;
    std::vector<Value> args = std::move(pending.args);
    EndCursor(pending);
    if (refused) {
      // A later row wrote (a selectable procedure that changes rows): the read-only transaction
      // changed nothing, so the statement runs again, whole, in a read-write transaction.
      statement.writes = true;
      Run(std::string(), statement.sql, args, true, false, out, prepares);
    } else if (waited_out) {
      // A later row was held longer than the reader waits: the statement runs again, whole,
      // reading the last committed versions.
      RunOnce(std::string(), statement.sql, args, true, false, out, prepares,
              ReadIn::kLastCommitted, {});
    } else {
      throw;
    }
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

namespace {

// The values of a fetched row go into the values of its result.
class ValueSink final : public FetchSink {
 public:
  explicit ValueSink(std::vector<Value>& values) : values_(values) {}
  void Null() override { values_.emplace_back(); }
  void Integer(int64_t v) override { values_.emplace_back(v); }
  void Float(double v) override { values_.emplace_back(v); }
  void Text(const char* data, size_t size) override {
    values_.emplace_back(std::in_place_type<std::string>, data, size);
  }
  void Text(std::string text) override { values_.emplace_back(std::move(text)); }
  void Bytes(Blob bytes) override { values_.emplace_back(std::move(bytes)); }

 private:
  std::vector<Value>& values_;
};

// The values of a fetched row go straight into the row bytes of a result kept in packet form.
class ByteSink final : public FetchSink {
 public:
  explicit ByteSink(PackedRows& rows) : rows_(rows) {}
  void Null() override { rows_.Wrote(PutNull(rows_.Room(1))); }
  void Integer(int64_t v) override { rows_.Wrote(PutInteger(rows_.Room(1 + 8), v)); }
  void Float(double v) override { rows_.Wrote(PutFloat(rows_.Room(1 + 8), v)); }
  void Text(const char* data, size_t size) override {
    rows_.Wrote(PutBytes(rows_.Room(kValueHeadBytes + size), ValueTag::kText, data, size));
  }
  void Text(std::string text) override { Text(text.data(), text.size()); }
  void Bytes(Blob bytes) override {
    rows_.Wrote(PutBytes(rows_.Room(kValueHeadBytes + bytes.size()), ValueTag::kBlob, bytes.data(),
                         bytes.size()));
  }

 private:
  PackedRows& rows_;
};

}  // namespace

void Connection::FetchRow(CachedStatement& statement, ITransaction* transaction, QueryResult* out) {
  const uint8_t* buffer = statement.out_buffer.data();
  Firebird::IUtil* util = Master()->getUtilInterface();
  Blobs blobs(*this, transaction);
  ValueSink values(out->values);
  ByteSink bytes(out->packed_rows);
  FetchSink& sink = out->packed ? static_cast<FetchSink&>(bytes) : values;
  if (out->packed) out->packed_rows.BeginRow(statement.columns.size());
  for (const Slot& slot : statement.columns) {
    int16_t null_flag;
    std::memcpy(&null_flag, buffer + slot.null_offset, sizeof null_flag);
    if (null_flag) {
      sink.Null();
      continue;
    }
    slot.column->fetch(slot, buffer + slot.offset, util, blobs, sink);
  }
  if (out->packed) out->packed_rows.EndRow();
  ++out->row_count;
}

}  // namespace db
