// The database fixture.
#include "tests/support/fbtest.h"

#include <fstream>

#include "db/schema_sql.h"
#include "platform/db/query.h"
#include "platform/db/script.h"

namespace fbtest {
namespace {

// The alias as an installation would define it; the fixture's databases keep a small cache.
constexpr const char* kAliasSection =
    "[kasmora]\n"
    "DRIVER = FIREBIRD\n"
    "SERVER NAME =\n"
    "USER NAME = SYSDBA\n"
    "OPEN MODE = READ/WRITE\n"
    "SQLPASSTHRU MODE = SHARED AUTOCOMMIT\n"
    "MAX ROWS = -1\n"
    "ENABLE BCD = FALSE\n"
    "WAIT ON LOCKS = FALSE\n"
    "ROLE NAME =\n"
    "NUM BUFFERS = 256\n";

}  // namespace

// The settings file has to exist before it is loaded, and checker_ is configured from the loaded
// settings before CreateFile() uses it. With NoFile() the constructor stops there, ready for a
// later CreateFile().
TestDatabase::TestDatabase(Options options) : options_(std::move(options)) {
  database_path_ = folder_.File("test.fdb");
  settings_path_ = folder_.File("pro_dorva.ini");
  {
    // The inner block ends the stream's life, so the text is flushed to disk before LoadFile reads
    // it.
    std::ofstream out(settings_path_);
    out << kAliasSection << "\n[Database1]\nSERVER NAME = " << database_path_
        << "\nUSER NAME = SYSDBA\n\n"
        << options_.extra_settings << "\n";
  }
  settings_ = settings::Settings::LoadFile(settings_path_);
  checker_.AliasName = "kasmora";
  checker_.ConfigureFrom(settings_);
  if (options_.create_file) CreateFile();
}

// The body runs before any member is destroyed, so the connection is closed before folder_ deletes
// the database file.
TestDatabase::~TestDatabase() { checker_.Close(); }

// The trigger goes in last because it reads r_mast, which the schema or, after NoSchema(), the
// extra SQL must have created.
void TestDatabase::CreateFile() {
  db::CreateOptions create;
  create.forced_writes = false;  // a throw-away database: no sync at every commit
  db::CreateDatabase(database_path_, create);
  if (options_.with_schema) db::RunScript(checker_, db::kSchemaSql);
  if (!options_.extra_sql.empty()) db::RunScript(checker_, options_.extra_sql);
  if (options_.refuse_commits) {
    // The trigger's body holds ";", so it is run whole rather than as a script.
    db::TQuery define("define", checker_);
    // The text sits between single quotes, so it must not contain an apostrophe. The exception is
    // created first because the trigger names it.
    define.SetSQL(std::string("create exception refused_commit '") + kRefusedCommitText + "'");
    define.ExecSQL();
    // The check covers every row the transaction sees, not just the rows it changed.
    define.SetSQL(
        "create trigger refuse_commit on transaction commit as begin"
        " if (exists(select 1 from r_mast where bigo = 'refuse')) then exception refused_commit;"
        " end");
    define.ExecSQL();
  }
  db::RecomputeIndexStatistics(checker_);
  checker_.Close();
}

void TestDatabase::Exec(const std::string& sql) {
  db::RunScript(checker_, sql);
  checker_.Close();
}

std::vector<std::vector<std::string>> TestDatabase::Rows(const std::string& sql) {
  db::TQuery query("checker", checker_);
  query.SetSQL(sql);
  query.Open();
  std::vector<std::vector<std::string>> rows;
  for (; !query.Eof(); query.Next()) {
    std::vector<std::string> row;
    for (size_t i = 0; i < query.Fields().size(); ++i)
      row.push_back(db::ValueAsString(query.FieldValue(i)));
    rows.push_back(std::move(row));
  }
  query.Close();
  checker_.Close();
  return rows;
}

// Fetches the whole result through Rows. No rows and a NULL both give "", whereas count(*) over an
// empty table gives "0".
std::string TestDatabase::Scalar(const std::string& sql) {
  auto rows = Rows(sql);
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

}  // namespace fbtest
