// The data module as a container on real embedded databases: components and their names, the
// module's own session and connection, lazy connection and its retry, and destruction.
#include "datamodule/rd_md.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/com/exception.h"
#include "tests/support/fbtest.h"

namespace {

using ::testing::MatchesRegex;

// Cuts off the nine characters of "Session1_" and parses the rest, so "Session1_12" gives 12. The
// prefix itself is not checked: a name shorter than it makes substr throw, and one with no number
// after it makes stoi throw.
int SessionNumber(const Tdorva& module) {
  return std::stoi(module.Session1.SessionName().substr(std::string("Session1_").size()));
}

TEST(TdorvaTest, ComponentsCarryTheirNamesAndTheConnectionSettings) {
  fbtest::TestDatabase fixture;
  Tdorva module(fixture.Settings());
  // Parallel to names below: index i pairs a query with its expected name, so an entry added to
  // one array needs its partner at the same place in the other.
  const db::TQuery* queries[] = {&module.Query1,     &module.Query2,     &module.Query3,
                                 &module.Listquery,  &module.listquery1, &module.listquery2,
                                 &module.listquery3, &module.listquery4};
  const char* names[] = {"Query1",     "Query2",     "Query3",     "Listquery",
                         "listquery1", "listquery2", "listquery3", "listquery4"};
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(queries[i]->Name(), names[i]);
    EXPECT_EQ(&queries[i]->Database(), &module.Database1);
    EXPECT_EQ(queries[i]->SQL(), "");
  }
  EXPECT_EQ(module.Database1.AliasName, "kasmora");
  EXPECT_EQ(module.Database1.DatabaseName, "ksm");
  EXPECT_FALSE(module.Database1.LoginPrompt);
  // The path comes from the fixture's settings, which shows that the constructor passed them on to
  // Database1.
  EXPECT_EQ(module.Database1.EffectiveParam("SERVER NAME"), fixture.DatabasePath());
  EXPECT_EQ(module.Database1.Session(), &module.Session1);
  EXPECT_TRUE(module.Session1.Active());
  EXPECT_FALSE(module.Database1.Connected());  // the connection waits for the first statement
}

TEST(TdorvaTest, EachModuleHasItsOwnSessionAndConnection) {
  fbtest::TestDatabase fixture(
      fbtest::Options().Sql("insert into r_mast (ilja, seq, hap) values ('2004-01-01', 1, 1);"
                            "insert into r_mast (ilja, seq, hap) values ('2004-01-02', 1, 2);"));
  auto first = std::make_unique<Tdorva>(fixture.Settings());
  auto second = std::make_unique<Tdorva>(fixture.Settings());
  EXPECT_THAT(first->Session1.SessionName(), MatchesRegex("Session1_[0-9]+"));
  EXPECT_NE(first->Session1.SessionName(), second->Session1.SessionName());

  first->Query2.SetSQL("select ilja from r_mast order by ilja");
  first->Query2.Open();
  // Steps from 2004-01-01 to 2004-01-02. The position is read back after the second module has
  // opened its own Query2, so a cursor shared between the modules would show up here.
  first->Query2.Next();
  second->Query2.SetSQL("select ilja from r_mast where ilja > '2004-01-01'");
  second->Query2.Open();
  EXPECT_EQ(first->Query2.RecordCount(), 2);
  EXPECT_EQ(first->Query2.FieldAsString("ilja"), "2004-01-02");
  EXPECT_EQ(second->Query2.RecordCount(), 1);

  // An uncommitted change of one module is not seen by the other: separate connections.
  first->Database1.StartTransaction();
  first->listquery1.SetSQL("delete from r_mast");
  first->listquery1.ExecSQL();
  second->listquery1.SetSQL("select count(*) as n from r_mast");
  second->listquery1.Open();
  EXPECT_EQ(second->listquery1.FieldAsString("n"), "2");
  // Puts both rows back and ends the transaction before the first module is destroyed below.
  first->Database1.Rollback();

  // Numbers are never given out again, even after a module is gone.
  const int highest = std::max(SessionNumber(*first), SessionNumber(*second));
  // Destroyed before the third module is made, so that its number could be reused if numbers were
  // recycled. With 4 and 5 taken, the third must get at least 6, although 4 is free again.
  first.reset();
  Tdorva third(fixture.Settings());
  EXPECT_GT(SessionNumber(third), highest);
  // The second module's result set, opened before the first module went away, is still readable.
  EXPECT_EQ(second->Query2.FieldAsString("ilja"), "2004-01-02");
}

TEST(TdorvaTest, MissingColumnNamesTheQueryAndTheColumn) {
  fbtest::TestDatabase fixture;
  Tdorva module(fixture.Settings());
  module.listquery1.SetSQL("select min(ilja) as milja from R_mast where grcd = :grcd");
  module.listquery1.SetParamText("grcd", "01");
  // An aggregate without GROUP BY yields one row even when nothing matches. Its min is then NULL,
  // which FieldAsString returns as an empty string, so an empty value is distinct from the missing
  // column tried next.
  module.listquery1.Open();
  EXPECT_EQ(module.listquery1.FieldAsString("milja"), "");
  try {
    module.listquery1.FieldAsString("xilja");
    // Reached when nothing was thrown; without it the test would pass silently in that case.
    FAIL() << "no error";
  } catch (const com::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "listquery1: Field 'xilja' not found");
  }
}

TEST(TdorvaTest, FailedFirstConnectionFailsThatCallAndALaterCallConnects) {
  fbtest::TestDatabase fixture(fbtest::Options().NoFile());
  // Construction succeeds without a database file because it does not connect.
  Tdorva module(fixture.Settings());
  module.Listquery.SetSQL("select count(*) as n from r_hyunjang");
  EXPECT_THROW(module.Listquery.Open(), com::EDatabaseError);
  EXPECT_FALSE(module.Database1.Connected());
  fixture.CreateFile();
  // Opened again without another SetSQL: the statement text survives the failed attempt.
  module.Listquery.Open();
  EXPECT_TRUE(module.Database1.Connected());
  EXPECT_EQ(module.Listquery.FieldAsString("n"), "0");
}

TEST(TdorvaTest, DestructionEndsTheConnectionSoTheFileIsFreeForOthers) {
  fbtest::TestDatabase fixture;
  {
    // The inner scope runs the destructor before the checks below, while the fixture and its
    // database still exist.
    Tdorva module(fixture.Settings());
    module.Query2.SetSQL("select * from r_mast");
    module.Query2.Open();
    module.Database1.StartTransaction();  // an open transaction is rolled back, not left behind
    module.listquery1.SetSQL("insert into r_mast (ilja, seq) values ('2004-01-01', 1)");
    module.listquery1.ExecSQL();
  }
  EXPECT_EQ(fixture.Scalar("select count(*) from r_mast"), "0");
  // Leaves out the connection running this count and system attachments, so that zero means the
  // module's own attachment is gone.
  EXPECT_EQ(fixture.Scalar("select count(*) from mon$attachments where mon$attachment_id <> "
                           "current_connection and mon$remote_process is null and "
                           "mon$user = 'SYSDBA' and mon$system_flag = 0"),
            "0");
}

}  // namespace
