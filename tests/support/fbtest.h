// Test fixture for every test that needs a real database: a fresh embedded Firebird database in
// a temporary folder of its own, built from db/schema.sql (and optional extra SQL), with a
// settings file pointing at it. Nothing global is changed (no environment variable is set); the
// folder and everything in it are removed when the fixture goes.
//
//   fbtest::TestDatabase fixture(fbtest::Options().Sql("insert into r_mast ...;"));
//   Tdorva module(fixture.Settings());
//   EXPECT_EQ(fixture.Scalar("select count(*) from r_mast"), "1");
//
// The fixture holds no connection between its calls, so a child process may open the file (the
// embedded engine lets one process at a time have a database file open).
// A fixture belongs to the thread that made it; fixtures in one process are independent.
#pragma once

#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/settings/settings.h"
#include "tests/support/temp_folder.h"

namespace fbtest {

// What the fixture builds; the setters chain: Options().Sql("insert ...;").Settings("[x]\n").
struct Options {
  bool create_file = true;     // false: only the settings; CreateFile() makes the database later
  bool with_schema = true;     // false: an empty database
  std::string extra_sql;       // statements run after the schema, ";"-separated
  std::string extra_settings;  // INI text appended to the settings file (more sections)
  // A commit trigger refuses the commit of any transaction that would leave a row of r_mast
  // whose bigo is "refuse", with an exception whose text is kRefusedCommitText.
  bool refuse_commits = false;

  Options& NoFile() {
    create_file = false;
    return *this;
  }
  Options& NoSchema() {
    with_schema = false;
    return *this;
  }
  Options& Sql(std::string sql) {
    extra_sql += sql;
    return *this;
  }
  Options& Settings(std::string ini) {
    extra_settings += ini;
    return *this;
  }
  Options& RefuseCommits() {
    refuse_commits = true;
    return *this;
  }
};

inline constexpr char kRefusedCommitText[] = "The commit is refused";

class TestDatabase {
 public:
  explicit TestDatabase(Options options = {});
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // The fixture's own temporary folder; a test may put further files in it.
  const std::string& Folder() const { return folder_.Path(); }
  const std::string& DatabasePath() const { return database_path_; }
  // The settings file: [kasmora] (the alias), [Database1] SERVER NAME = DatabasePath(), and the
  // extra settings. Pass it in PRO_DORVA_CONFIG to a child process.
  const std::string& SettingsPath() const { return settings_path_; }
  // The settings file as loaded, for constructing Tdorva.
  const settings::Settings& Settings() const { return settings_; }

  // Creates the database file (with the schema and extra SQL as the options say).
  void CreateFile();

  // Runs statements (one, or a ";"-separated script) on the fixture's own connection.
  void Exec(const std::string& sql);
  // Runs a query on that connection: every row, every column as text (NULL as "").
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  // The first column of the first row as text ("" without rows).
  std::string Scalar(const std::string& sql);
  // The fixture's connection, for checks that need a query of their own (it stays open until
  // the next Exec, Rows or Scalar, or Checker().Close()).
  db::TDatabase& Checker() { return checker_; }

 private:
  Options options_;
  testsupport::TempFolder folder_;
  std::string database_path_;
  std::string settings_path_;
  settings::Settings settings_;
  db::TDatabase checker_{"Database1"};
};

}  // namespace fbtest
