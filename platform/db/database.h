// TDatabase: one connection of a remote data module to the Firebird database, reached through an
// alias (driver and default connection lines) and the module's own Params. `SERVER NAME` is a
// database file path (the embedded engine opens it in this process) or host:path /
// host/port:path (a Firebird server). The connection opens lazily at the first statement of any
// query, stays open until Close or destruction, and a failed attempt is retried by the next
// statement. Every statement that writes commits on its own (auto-commit; within a
// RetainedCommits scope by commit retaining of one lasting transaction) unless an explicit
// transaction is active (StartTransaction .. Commit/Rollback), in which case it runs inside that
// transaction; outside one, plain queries share a lasting read-only transaction, which sees at
// each statement every change committed before it.
// Transactions are read committed, record version, and do not wait on locks unless the settings
// say WAIT ON LOCKS TRUE. Prepared statements are cached per connection by their text.
// Errors are com::EDatabaseError with the engine's message; the password never appears in one.
// A TDatabase and its queries belong to one thread at a time. ShutdownEngine stops the engine at
// the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/db/value.h"

namespace settings {
class Settings;
}

namespace db {

class TSession;
class TQuery;
class Connection;
struct QueryResult;
struct ConvertedSql;

// The environment variable that may hold the database password.
inline constexpr const char* kPasswordVariable = "PRO_DORVA_DB_PASSWORD";

// The longest statement text, in bytes as the engine receives it, that a database runs by
// default ([server] MaxStatementBytes). A longer text fails before it reaches the engine: the
// engine's parser and compiler recurse along the text, and a text long enough runs the calling
// thread out of stack, which ends the whole process.
inline constexpr std::size_t kDefaultMaxStatementBytes = 65536;
// [server] MaxStatementBytes, the default when absent; SettingsError outside 1024 to 131072.
std::size_t MaxStatementBytes(const settings::Settings& settings);
// The stack a thread needs to run every statement of up to `max_statement_bytes` through the
// embedded engine, as measured on its deepest forms (a long chain of one operator).
std::size_t EngineStackBytes(std::size_t max_statement_bytes);

// Connection lines of Params that a program of its own (a tool, a test) sets: the database, the
// user and the page buffers to ask for.
inline constexpr const char* kServerNameLine = "SERVER NAME";
inline constexpr const char* kUserNameLine = "USER NAME";
inline constexpr const char* kNumBuffersLine = "NUM BUFFERS";

class TDatabase {
 public:
  explicit TDatabase(std::string component_name);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  const std::string& Name() const { return name_; }

  std::string AliasName;
  std::string DatabaseName;
  bool LoginPrompt = false;
  // The module's connection lines in their order (name, value); PASSWORD is never among them.
  std::vector<std::pair<std::string, std::string>> Params;

  void SetSession(TSession* session);
  TSession* Session() const { return session_; }

  // Reads the alias section (named by AliasName) and the module's lines (section named by the
  // component name) with the defaults of the connection settings table, the password from
  // [<component>] PASSWORD FILE or the environment variable kPasswordVariable, and the longest
  // statement text it runs (MaxStatementBytes). A password file that group or others may read,
  // or that cannot be read, raises EDatabaseError naming the file.
  void ConfigureFrom(const settings::Settings& settings);

  // Connects (a no-op when connected); EDatabaseError with the engine's message on failure.
  void Open();
  // Ends an open transaction by rollback, releases the prepared statements, disconnects.
  void Close();
  bool Connected() const;

  void StartTransaction();
  // Ends the transaction either way: a commit that the engine refuses rolls it back and raises
  // EDatabaseError with the engine's message, so the next statements commit on their own again.
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // The effective value of a connection line: the alias's line, replaced by the module's line of
  // the same name; empty when the alias lacks it.
  std::string EffectiveParam(const std::string& name) const;
  // How many statements this database has prepared since it was created (for tests and
  // benchmarks: a statement run again is not prepared again).
  int64_t PrepareCount() const { return prepare_count_; }

 private:
  friend class TQuery;
  friend class TSession;
  friend std::vector<std::string> PrimaryKeyColumns(TDatabase&, const std::string&);
  friend class RetainedCommits;
  // Runs a converted statement with its arguments (one per "?"). With want_rows the statement
  // must return rows and the whole result is fetched into *out (with on_demand, for a plain
  // select outside an explicit transaction, only its first row, the rest by FetchMore);
  // otherwise out->rows_affected is set. Commits on its own unless InTransaction(). A text
  // longer than the database's statement limit fails with EDatabaseError before anything runs.
  void Run(const std::string& component, const ConvertedSql& sql, const std::vector<Value>& args,
           bool want_rows, bool on_demand, QueryResult* out);
  // The next row (or, with `all`, every remaining row) of an on-demand result; false when no
  // row was added.
  bool FetchMore(QueryResult* out, bool all);
  // Ends an on-demand result's cursor early; its fetched rows stay.
  void Discard(QueryResult* out) noexcept;
  // The positional form of a statement text, converted once: the program sets the same few
  // dozen texts again and again. Texts that clients send come and go, so the kept forms are let
  // go when they grow past a bound; a query holds on to the form it uses.
  std::shared_ptr<const ConvertedSql> Converted(const std::string& text);

  std::string name_;
  TSession* session_ = nullptr;
  // Reads the password for one connection attempt; false when none is configured.
  bool ReadPassword(std::string* password) const;

  std::vector<std::pair<std::string, std::string>> alias_lines_;  // from the alias section
  std::string driver_;                                            // the alias's DRIVER
  std::string password_file_;          // [<component>] PASSWORD FILE, empty when not given
  bool password_in_settings_ = false;  // a PASSWORD line, refused at connection
  std::size_t max_statement_bytes_ = kDefaultMaxStatementBytes;
  int64_t prepare_count_ = 0;
  bool retained_commits_ = false;  // within a RetainedCommits scope
  std::unordered_map<std::string, std::shared_ptr<const ConvertedSql>> converted_;
  std::unique_ptr<Connection> connection_;
};

// Within its scope the statements of `database` that write outside an explicit transaction share
// one lasting write transaction, and each is committed with commit retaining when it has run: a
// real commit, seen at once by every other connection and by the database's own later
// statements, without the cost of ending one transaction and starting the next per statement. A
// statement that fails ends that transaction (the statements before it stay committed, the failed
// one changed nothing), and the scope's end, by an exception too, ends it, so it holds back the
// engine's garbage collection no longer than the work within the scope. Scopes do not nest.
class RetainedCommits {
 public:
  explicit RetainedCommits(TDatabase& database);
  ~RetainedCommits();
  RetainedCommits(const RetainedCommits&) = delete;
  RetainedCommits& operator=(const RetainedCommits&) = delete;

 private:
  TDatabase& database_;
};

// The primary key columns of a table, in key order, as the engine stores their names.
std::vector<std::string> PrimaryKeyColumns(TDatabase& database, const std::string& table);

// Stops the database engine's own threads and unloads its plugins, for the end of the process:
// left running, they meet the process's exit while it tears the libraries down. Call it on the
// main thread once no connection is open any more; later connections would start it again. In
// a process that never connected it does nothing.
void ShutdownEngine();

}  // namespace db
