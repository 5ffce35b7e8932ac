// dorva-initdb as a program: a new database from the schema and a data file, never over an
// existing file, and nothing left behind when the data fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/db/database.h"
#include "platform/db/query.h"
#include "tests/support/temp_folder.h"

namespace {

// std::system returns a wait status, not an exit code: a program that exits with 1 gives 256,
// which WEXITSTATUS turns back into 1. An end by signal gives -1, which also counts as a failure.
int RunInitdb(const std::string& args) {
  // The shell splits args at spaces, so a path in it must hold none.
  int status = std::system((std::string(DORVA_INITDB) + " " + args + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InitdbTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the tests can share a file name.
  testsupport::TempFolder folder_;
};

TEST_F(InitdbTest, CreatesTheSchemaAndLoadsTheSampleData) {
  const std::string file = folder_.File("kasmora.fdb");
  ASSERT_EQ(RunInitdb(file + " --data " + DORVA_SAMPLE_SQL), 0);
  db::TDatabase database("Database1");
  database.Params = {{"SERVER NAME", file}, {"NUM BUFFERS", "256"}};
  db::TQuery query("check", database);
  // rdb$database has exactly one row, so the subqueries come back together as a single record.
  query.SetSQL(
      "select (select count(*) from r_hyunjang where code = '000') as groups, "
      "(select count(*) from r_hyunjang where misu = 'T') as members, "
      "(select count(*) from makam where ilja = '2003-13') as closings, "
      "(select min(yun) from r_mast) as first_year, (select max(yun) from r_ipkum) as last_year, "
      "(select sangho from r_hyunjang where grcd = '02' and code = '001') as name "
      "from rdb$database");
  query.Open();
  EXPECT_EQ(query.FieldAsString("groups"), "2");
  EXPECT_EQ(query.FieldAsString("members"), "2");
  EXPECT_EQ(query.FieldAsString("closings"), "4");
  EXPECT_EQ(query.FieldAsString("first_year"), "2003");
  EXPECT_EQ(query.FieldAsString("last_year"), "2004");
  // Firebird keeps unquoted names in upper case, hence 'R_MAST'. An index made on an empty table
  // keeps a statistic of 0 until it is recomputed.
  query.SetSQL(
      "select count(*) as n from rdb$indices where rdb$relation_name = 'R_MAST' and "
      "rdb$statistics > 0");
  query.Open();
  EXPECT_EQ(query.FieldAsString("n"), "3");  // the optimizer sees real selectivities
  query.SetSQL(
      "select (select sangho from r_hyunjang where grcd = '02' and code = '001') "
      "as name from rdb$database");
  query.Open();
  // Compared byte for byte, so a name converted through a wrong character set fails here.
  EXPECT_EQ(query.FieldAsString("name"),
            "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80\xEC\x8B\x9D\xED\x92\x88");
}

TEST_F(InitdbTest, RefusesAnExistingFileAndLeavesItAsItIs) {
  const std::string file = folder_.File("kasmora.fdb");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // program starts.
  std::ofstream(file) << "not a database";
  EXPECT_NE(RunInitdb(file), 0);
  EXPECT_EQ(testsupport::ReadFile(file), "not a database");
}

TEST_F(InitdbTest, FailingDataRemovesTheHalfBuiltDatabase) {
  const std::string file = folder_.File("kasmora.fdb");
  const std::string data = folder_.File("bad.sql");
  // The bad insert comes second, so the load fails only after work on the new file has begun.
  std::ofstream(data) << "insert into r_mast (ilja, seq) values ('2004-01-01', 1);\n"
                         "insert into no_such_table values (1);\n";
  EXPECT_NE(RunInitdb(file + " --data " + data), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_NE(RunInitdb(""), 0);  // no file named: usage
}

}  // namespace
