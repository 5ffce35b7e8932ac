// Creating a database file and running a script of statements on a connection: what
// dorva-initdb and the test fixtures use to build a database from db/schema.sql and a data file.
// Any thread may call these, each with its own TDatabase.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

class TDatabase;

struct CreateOptions {
  std::string user_name = "SYSDBA";
  std::optional<std::string> password;  // not sent when absent (embedded engine as root)
  int page_size = 8192;
  bool forced_writes = true;  // false only for throw-away databases (tests)
};

// Creates a new, empty database (character set NONE) at `server_name`, a file path or
// host:path. An existing database is never overwritten: the engine's error is raised as
// com::EDatabaseError.
void CreateDatabase(const std::string& server_name, const CreateOptions& options);

// Splits a script at ";" outside quoted literals and comments; empty statements and those that
// are only comments are left out.
std::vector<std::string> SplitStatements(std::string_view script);

// Runs every statement of the script in order, each committing on its own; a "COMMIT" line is
// passed over. A failing statement raises com::EDatabaseError with its ordinal and the engine's
// message.
void RunScript(TDatabase& database, std::string_view script);

// Recomputes the selectivity of every index of the database's own tables. Indexes made on empty
// tables carry no useful statistics, and the optimizer then prefers the wrong index (the key of
// r_mast over its customer index, say); run this after loading data.
void RecomputeIndexStatistics(TDatabase& database);

}  // namespace db
