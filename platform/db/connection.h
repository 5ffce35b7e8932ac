// Connection: the Firebird side of a TDatabase (internal to platform/db). It holds the attachment,
// the explicit transaction when one is active, the read-only transaction of plain queries, the
// lasting write transaction of a RetainedCommits scope, the cache of prepared statements keyed by
// their converted text, and the open cursors of results fetched on demand (at most one per
// prepared statement). Owned by one TDatabase and used by its thread only.
#pragma once

#include <signal.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/query.h"
#include "platform/db/value.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace db {

// What a connection attempt needs, already resolved from the settings.
struct ConnectParams {
  std::string server_name;  // file path, host:path or host/port:path
  std::string user_name;
  std::string role_name;
  std::string password;  // sent only when has_password
  bool has_password = false;
  int num_buffers = 0;  // 0: the engine's default
  bool wait_on_locks = false;
  bool read_only = false;
  int max_rows = -1;  // -1: no limit
};

struct CachedStatement;

// Held while the database layer asks the engine for its provider. The first request starts the
// engine, whose client library then puts handlers of its own on SIGTERM and SIGINT: they shut
// the engine down from a thread of the library's while the program is still ending in order, and
// crash the process when that shut-down meets the libraries' teardown at its exit. The program
// decides when the engine stops (ShutdownEngine), so the first start puts back the actions the
// two signals had before it. Starts are one at a time; later requests pass at once.
class EngineStart {
 public:
  EngineStart();
  ~EngineStart();
  EngineStart(const EngineStart&) = delete;
  EngineStart& operator=(const EngineStart&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  bool first_ = false;
  struct sigaction term_ {};
  struct sigaction int_ {};
};

class Connection {
 public:
  // Attaches; throws com::EDatabaseError with the engine's message.
  explicit Connection(const ConnectParams& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void StartTransaction();
  // Ends the explicit transaction; a commit that the engine refuses rolls it back, so the
  // transaction is over either way, and then throws com::EDatabaseError with the engine's message.
  void Commit();
  void Rollback();
  bool InTransaction() const { return explicit_transaction_ != nullptr; }
  // While kept, the statements that write outside an explicit transaction share one lasting
  // write transaction and each ends with its commit retaining; letting go commits and ends it.
  void KeepWriter(bool keep) noexcept;

  // Runs one statement (see TDatabase::Run); `prepares` counts statements prepared. `places`
  // names the parameter of each "?" for the refusal of a text that its parameter cannot hold.
  void Run(const std::string& component, const std::string& sql, const std::vector<Value>& args,
           bool want_rows, bool on_demand, QueryResult* out, int64_t* prepares,
           const std::vector<std::string>& places = {});
  // Fetches the next row of an on-demand result into *out (every remaining row with `all`);
  // false when no row was added. The cursor ends with the last row.
  bool FetchMore(QueryResult* out, bool all, int64_t* prepares);
  // Ends the cursor of an on-demand result early; the rows fetched so far stay in *out.
  void Discard(QueryResult* out) noexcept;

  // The primary key columns of a table (cached per connection).
  std::vector<std::string> PrimaryKey(const std::string& table);

  // True once the engine has reported the connection lost; the owner then drops it.
  bool Broken() const { return broken_; }

 private:
  // Where a plain query reads: in the reader, or in the reader of the last committed versions
  // after a row held by another transaction outlasted the reader's wait; kNo for every other
  // statement, which runs in the explicit, the kept or a transaction of its own.
  enum class ReadIn { kNo, kReader, kLastCommitted };
  void RunOnce(const std::string& component, const std::string& sql, const std::vector<Value>& args,
               bool want_rows, bool on_demand, QueryResult* out, int64_t* prepares, ReadIn read,
               const std::vector<std::string>& places);
  CachedStatement& Prepare(Firebird::ITransaction* transaction, const std::string& sql,
                           int64_t* prepares);
  void Execute(CachedStatement& statement, Firebird::ITransaction* transaction,
               const std::vector<Value>& args, bool want_rows, bool on_demand, QueryResult* out);
  // Fetches the rest of the statement's on-demand result into that result and ends its cursor,
  // so the statement can run again or be let go.
  void Complete(CachedStatement& statement);
  // Completes the on-demand results of every cached statement (errors are thrown after all
  // cursors have ended, unless `quiet`).
  void CompleteAll(bool quiet);
  // Ends a cursor; the result keeps its rows.
  void EndCursor(PendingRows& pending) noexcept;
  void BindArguments(CachedStatement& statement, Firebird::ITransaction* transaction,
                     const std::vector<Value>& args);
  void FetchRow(CachedStatement& statement, Firebird::ITransaction* transaction, QueryResult* out);
  void DescribeFields(CachedStatement& statement, Firebird::ITransaction* transaction,
                      int64_t* prepares);
  // Notes what each parameter of the statement takes: its type, and what a text for it must be.
  void DescribeParams(CachedStatement& statement);
  // Refuses a text argument holding a NUL for a parameter that takes no text (a number, a date):
  // the engine would read the text only up to the NUL.
  void RefuseNulArguments(const CachedStatement& statement, const std::string& component,
                          const std::vector<std::string>& places, const std::vector<Value>& args);
  const std::vector<std::string>& KeyColumns(Firebird::ITransaction* transaction,
                                             const std::string& table, int64_t* prepares);
  Firebird::ITransaction* Begin(bool read_only = false);
  // Rolls back a transaction that failed, keeping the status of the failure; a transaction that
  // cannot even be rolled back (the connection is gone) is let go.
  void RollbackQuietly(Firebird::ITransaction* transaction) noexcept;
  // The read-only read-committed transaction the plain queries share, started when first needed:
  // it reads a row that another transaction is changing once that transaction has ended, waiting
  // a bounded time.
  Firebird::ITransaction* Reader();
  // The read-only transaction that reads the last committed version of a row without waiting,
  // for a plain query whose row was held longer than the reader waits.
  Firebird::ITransaction* LastCommittedReader();
  // Throws com::EDatabaseError with the status's text (and notes a lost connection).
  [[noreturn]] void Fail();

  struct Status;
  // The BLOBs of one of the connection's transactions, for the column types to read and write.
  class Blobs;
  std::unique_ptr<Status> status_;
  ConnectParams params_;
  Firebird::IAttachment* attachment_ = nullptr;
  Firebird::ITransaction* explicit_transaction_ = nullptr;
  Firebird::ITransaction* reader_ = nullptr;
  Firebird::ITransaction* last_committed_reader_ = nullptr;
  // The lasting write transaction while KeepWriter holds it (started at the first write).
  Firebird::ITransaction* writer_ = nullptr;
  bool keep_writer_ = false;
  bool broken_ = false;
  bool read_only_refused_ = false;  // the last failure was a write in a read-only transaction
  bool wait_timed_out_ = false;     // the last failure was a wait for a row that outlasted it
  // Least recently used statement first; the map points into the list.
  std::list<std::unique_ptr<CachedStatement>> lru_;
  std::unordered_map<std::string, std::list<std::unique_ptr<CachedStatement>>::iterator> cache_;
  // Primary key columns by table, read once per connection for the column flags.
  std::unordered_map<std::string, std::vector<std::string>> keys_;
};

}  // namespace db
