// FbDirect: the reference side of the benchmarks, a plain attachment through Firebird's own
// client API with no layer of ours between: run a statement with text parameters, fetch a
// result row by row. Used by one thread at a time; errors are std::runtime_error with the
// engine's message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Firebird {
class IAttachment;
class IResultSet;
class IStatus;
class CheckStatusWrapper;
}  // namespace Firebird

namespace bench {

// A text value of a result column; nullopt is NULL.
using Cell = std::optional<std::string>;

class FbDirect {
 public:
  // Attaches to `database` (a file path or host:path) as SYSDBA with `num_buffers` pages cached.
  FbDirect(const std::string& database, int num_buffers);
  ~FbDirect();
  FbDirect(const FbDirect&) = delete;
  FbDirect& operator=(const FbDirect&) = delete;

  // Runs one statement in a transaction of its own (committed), text parameters for its "?".
  void Execute(const std::string& sql, const std::vector<std::string>& params = {});

  // Runs a query in a read-only transaction and hands every row to `row`, each column as text
  // (numbers in their shortest exact decimal form).
  void Query(const std::string& sql, const std::vector<std::string>& params,
             const std::function<void(const std::vector<Cell>&)>& row);

  // Fetches every row of a query without converting anything: the raw cost of the engine and
  // its client API. Returns the rows fetched; `bytes` gets the bytes of data the rows carry.
  int64_t FetchAll(const std::string& sql, const std::vector<std::string>& params, int64_t* bytes);

 private:
  struct Statement;
  std::unique_ptr<Statement> Prepare(const std::string& sql, const std::vector<std::string>& params,
                                     bool read_only);
  Firebird::IResultSet* OpenCursor(Statement& statement);
  [[noreturn]] void Fail();

  Firebird::IStatus* raw_status_;
  std::unique_ptr<Firebird::CheckStatusWrapper> status_;
  Firebird::IAttachment* attachment_ = nullptr;
};

}  // namespace bench
