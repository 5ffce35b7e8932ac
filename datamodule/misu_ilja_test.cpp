// misu_ilja on real databases: the reset, the walk of the ledger, the group rows and the
// write-back, checked column by column against values worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodule/rd_md.h"
#include "platform/com/exception.h"
#include "platform/com/variant.h"
#include "platform/regional/regional.h"
#include "platform/settings/settings.h"
#include "tests/support/fbtest.h"

namespace {

using Row = std::vector<std::string>;

// The ledger key and the fourteen written columns, in the order of the write-back.
constexpr const char* kLedgerSql =
    "select grcd, code, sil_misukum, misu_kum, mido_au, jun_year_misu, year_maechul, year_sukum,"
    " pan_bu, sukum_bu, first_sale_date, last_sale_date, last_sukum_date, job_date, sil_receive,"
    " oemae_receive from r_hyunjang order by grcd, code, misu";

// A ledger row whose summary columns all hold "kept", to show that nothing touched it.
std::string LedgerRowKept(const char* grcd, const char* code, const char* misu) {
  const std::string flag = misu ? std::string("'") + misu + "'" : "null";
  return std::string(
             "insert into r_hyunjang (grcd, code, misu, kawn_sa, grcd_name, sil_misukum,"
             " misu_kum, jun_year_misu, year_maechul, year_sukum, pan_bu, sukum_bu,"
             " first_sale_date, last_sale_date, last_sukum_date, job_date, sil_receive,"
             " oemae_receive, mido_au) values ('") +
         grcd + "', '" + code + "', " + flag +
         ", 'k', 'n', 'kept', 'kept', 'kept', 'kept', 'kept', 'kept', 'kept', 'kept', 'kept',"
         " 'kept', 'kept', 'kept', 'kept', 'kept');";
}

Row Kept(const char* grcd, const char* code) {
  Row row{grcd, code};
  row.resize(16, "kept");
  return row;
}

Row Reset(const char* grcd, const char* code) {
  return {grcd, code, "0", "0", "0", "0", "0", "0", "0", "0", "", "", "", "", "0", "0"};
}

// Ledger rows: two customers of group A; group B with its group row "000" and members "101"
// and "102" flagged "T", "102" sorting before the group row (account manager k1 before k2);
// and a "G" row of group C that is never walked.
const std::string kScenarioData =
    "insert into r_hyunjang (grcd, code, misu, kawn_sa, grcd_name)"
    " values ('A', '001', 'H', 'k1', 'Alpha');"
    "insert into r_hyunjang (grcd, code, misu, kawn_sa, grcd_name)"
    " values ('A', '002', 'H', 'k1', 'Alpha');"
    "insert into r_hyunjang (grcd, code, misu, kawn_sa, grcd_name)"
    " values ('B', '000', 'H', 'k2', 'Beta');"
    "insert into r_hyunjang (grcd, code, misu, kawn_sa, grcd_name)"
    " values ('B', '101', 'T', 'k2', 'Beta');"
    "insert into r_hyunjang (grcd, code, misu, kawn_sa, grcd_name)"
    " values ('B', '102', 'T', 'k1', 'Beta');" +
    LedgerRowKept("C", "201", "G") +
    // Sales over 2004 and 2005, one of A/001 after the last job date.
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-06-10', 1, 'A', '001', 'H', '2004', 400);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2005-01-15', 1, 'A', '001', 'H', '2005', 300);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2005-03-20', 1, 'A', '001', 'H', '2005', 200);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2005-04-05', 1, 'A', '001', 'H', '2005', 900);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-11-30', 1, 'B', '101', 'G', '2004', 100);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2005-02-10', 1, 'B', '102', 'G', '2005', 250);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2005-03-31', 2, 'B', '101', 'G', '2005', 150);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2005-03-01', 1, 'B', '101', 'H', '2005', 80);"
    // Receipts: A/001 has a bill due 2005-05-31 and a receipt without its "other" amount; the
    // group row's receipts carry code "000" and two bills not yet due.
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2005-02-01', 'A', '001', 'H', '2005', 100, 200, 0, 10, 0, '2005-05-31');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2005-03-10', 'A', '001', 'H', '2005', 50, 0, null, 0, 0, '');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-12-20', 'A', '001', 'H', '2004', 300, 0, 0, 0, 0, '');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2005-03-31', 'A', '002', 'H', '2005', 20, 0, 0, 0, 0, '');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2005-03-05', 'B', '000', 'T', '2005', 60, 40, 0, 0, 0, '2005-04-30');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-10-01', 'B', '000', 'T', '2004', 0, 200, 0, 0, 0, '2005-06-30');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2005-01-20', 'B', '101', 'T', '2005', 30, 0, 0, 0, 0, '');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2005-03-15', 'B', '102', 'H', '2005', 10, 0, 0, 0, 5, '');"
    // The ledger starts in January 2004 with opening balances; 2004 is closed at year end.
    "insert into R_Misu (ilja, grcd, code, kum) values ('2004-01', 'A', '001', 1000);"
    "insert into R_Misu (ilja, grcd, code, kum) values ('2004-01', 'A', '002', 500);"
    "insert into R_Misu (ilja, grcd, code, kum) values ('2004-01', 'B', '000', 70);"
    "insert into makam (ilja, grcd, code, misu) values ('2004-13', 'A', '001', 300.5);"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'A', '001', 999);"
    "insert into makam (ilja, grcd, code, misu) values ('2004-13', 'B', '000', null);"
    "insert into makam (ilja, grcd, code, misu) values ('2004-13', 'B', '101', 50);";

struct ScenarioCall {
  const char16_t* job_date;
  std::vector<Row> ledger;  // in kLedgerSql order
};

// Worked out by hand. Columns: grcd, code, sil_misukum, misu_kum, mido_au, jun_year_misu,
// year_maechul, year_sukum, pan_bu, sukum_bu, first_sale_date, last_sale_date,
// last_sukum_date, job_date, sil_receive, oemae_receive.
const ScenarioCall kScenario[] = {
    // 2004-12-31: the start year; balances come from the opening balances.
    {u"2004-12-31",
     {
         // 1000 + 400 - 300 = 1100, plus the bill of 200 due in 2005; one sale covers neither.
         {"A", "001", "1300", "1100", "200", "1000", "400", "300", "205", "12", "2004-06-10",
          "2004-06-10", "2004-12-20", "2004-12-31", "205", "205"},
         {"A", "002", "500", "500", "0", "500", "0", "0", "0", "0", "", "", "", "2004-12-31", "0",
          "0"},
         Reset("B", "000"),
         // Walked after its group row: its own values. The one sale covers 100 exactly.
         {"B", "101", "100", "100", "0", "0", "100", "0", "32", "0", "2004-11-30", "2004-11-30", "",
          "2004-12-31", "32", "32"},
         // Walked before its group row: the group row's values. 70 + 100 - 200 = -30.
         {"B", "102", "210", "-30", "240", "70", "100", "200", "32", "92", "2004-11-30",
          "2004-11-30", "2004-10-01", "2004-12-31", "32", "0"},
         Kept("C", "201"),
     }},
    // 2005-03-31: balances come from the 2004 year-end closing.
    {u"2005-03-31",
     {
         // round(300.5 + 500 - 360) = 440 (half to even); year_sukum leaves out the receipt
         // whose gi is NULL. 640 needs the oldest sale, 440 is covered on 2005-01-15.
         {"A", "001", "640", "440", "200", "300.5", "500", "310", "12", "22", "2004-06-10",
          "2005-03-20", "2005-03-10", "2005-03-31", "295", "76"},
         {"A", "002", "-20", "-20", "0", "0", "0", "20", "0", "1", "", "", "2005-03-31",
          "2005-03-31", "0", "0"},
         Reset("B", "000"),
         {"B", "101", "250", "250", "0", "50", "230", "30", "1", "71", "2004-11-30", "2005-03-31",
          "2005-01-20", "2005-03-31", "122", "122"},
         // The group: "G" sales 250 + 150, "000" receipts 100, bills 40 + 200, "T" receipts
         // for the last receipt date, all but "H" receipts for year_sukum.
         {"B", "102", "540", "300", "240", "0", "400", "130", "1", "27", "2004-11-30", "2005-03-31",
          "2005-03-05", "2005-03-31", "122", "50"},
         Kept("C", "201"),
     }},
};

TEST(MisuIljaScenarioTest, LedgerOfTwoGroupsOverTwoYears) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kScenarioData));
  Tdorva module(fixture.Settings());
  for (const ScenarioCall& call : kScenario) {
    SCOPED_TRACE(std::string(call.ledger[0][13]));
    com::Variant data = com::Variant::I4(7);
    module.misu_ilja(call.job_date, &data);
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_EQ(fixture.Rows(kLedgerSql), call.ledger);
  }
}

TEST(MisuIljaScenarioTest, StatementTextsDoNotCarryValues) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kScenarioData));
  Tdorva module(fixture.Settings());
  // One date of each kind of carry-over (opening balance, closing) prepares every statement.
  module.misu_ilja(u"2004-12-31", nullptr);
  module.misu_ilja(u"2005-03-31", nullptr);
  const int64_t prepared = module.Database1.PrepareCount();
  // Other dates and other results, the same statements: every value is a bound parameter.
  module.misu_ilja(u"2004-11-30", nullptr);
  module.misu_ilja(u"2005-02-28", nullptr);
  EXPECT_EQ(module.Database1.PrepareCount(), prepared);
}

// Edge cases of one call on 2004-05-31.
const std::string kEdgeData =
    LedgerRowKept("E", "g1", "G") + LedgerRowKept("E", "n1", nullptr) +
    LedgerRowKept("E", "e1", "H") + LedgerRowKept("E", "d1", "H") + LedgerRowKept("E", "k2", "H") +
    LedgerRowKept("E", "k2", "H") + LedgerRowKept("F", "0000", "H") +
    LedgerRowKept("F", "000 ", "H") +
    // d1: a sale on the job date and one after it; a sale of the year dated in another yun;
    // a receipt whose gi is NULL, one of another yun.
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-31', 1, 'E', 'd1', 'H', '2004', 10);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-06-01', 1, 'E', 'd1', 'H', '2004', 1000);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-01', 1, 'E', 'd1', 'H', '2003', 100);"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-05-10', 'E', 'd1', 'H', '2004', 5, 6, null, 7, 8, '');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-05-11', 'E', 'd1', 'H', '2004', 1, 1, 1, 1, 1, '');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-05-12', 'E', 'd1', 'H', '2003', 1, 0, 0, 0, 0, '');"
    // k2: two ledger rows share the key.
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-15', 1, 'E', 'k2', 'H', '2004', 30);"
    // F: group sales that only a group row would see.
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-20', 1, 'F', 'x', 'G', '2004', 40);";

TEST(MisuIljaEdgeTest, WalkResetAndWriteBack) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kEdgeData));
  Tdorva module(fixture.Settings());
  com::Variant data = com::Variant::I4(7);
  module.misu_ilja(u"2004-05-31", &data);
  EXPECT_TRUE(data.IsEmpty());

  const std::vector<Row> expected = {
      // 10 - (5+6+7+8 + 5) = -21; year_sukum only the full row (5) and only yun 2004;
      // the sale on the job date gives pan_bu 1.
      {"E", "d1", "-21", "-21", "0", "0", "10", "5", "1", "20", "2004-05-01", "2004-05-31",
       "2004-05-12", "2004-05-31", "0", "0"},
      // Without sales or receipts: empty dates, day counts 0.
      {"E", "e1", "0", "0", "0", "0", "0", "0", "0", "0", "", "", "", "2004-05-31", "0", "0"},
      Kept("E", "g1"),
      {"E", "k2", "30", "30", "0", "0", "30", "0", "17", "0", "2004-05-15", "2004-05-15", "",
       "2004-05-31", "17", "17"},
      {"E", "k2", "30", "30", "0", "0", "30", "0", "17", "0", "2004-05-15", "2004-05-15", "",
       "2004-05-31", "17", "17"},
      Kept("E", "n1"),
      // Neither is a group row: they see no group sales and are written themselves.
      {"F", "000 ", "0", "0", "0", "0", "0", "0", "0", "0", "", "", "", "2004-05-31", "0", "0"},
      {"F", "0000", "0", "0", "0", "0", "0", "0", "0", "0", "", "", "", "2004-05-31", "0", "0"},
  };
  EXPECT_EQ(fixture.Rows(kLedgerSql), expected);
}

// Restores the default regional settings when a test has changed them.
struct RegionalSettings {
  explicit RegionalSettings(const char* ini) {
    regional::Load(settings::Settings::Parse(ini, "regional.ini"));
  }
  ~RegionalSettings() { regional::Load(settings::Settings()); }
};

TEST(MisuIljaEdgeTest, AmountsUseTheDecimalSeparatorInForce) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(
      "insert into r_hyunjang (grcd, code, misu) values ('A', '001', 'H');"
      "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'A', '001', 12.5);"
      "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
      " values ('2003-05-01', 'A', '001', 'H', '2003', 0, 0.25, 0, 0, 0, '2004-06-30');"));
  RegionalSettings comma("[regional]\nDecimalSeparator = ,\n");
  Tdorva module(fixture.Settings());
  module.misu_ilja(u"2004-05-31", nullptr);
  EXPECT_EQ(fixture.Rows("select sil_misukum, misu_kum, mido_au, jun_year_misu from r_hyunjang"),
            (std::vector<Row>{{"12,25", "12", "0,25", "12,5"}}));
}

TEST(MisuIljaFailureTest, YearNotAnIntegerStopsAfterTheReset) {
  fbtest::TestDatabase fixture(
      fbtest::Options().Sql(LedgerRowKept("A", "001", "H") + LedgerRowKept("A", "002", "G")));
  Tdorva module(fixture.Settings());
  com::Variant data = com::Variant::I4(7);
  try {
    module.misu_ilja(u"abcd-05-31", &data);
    FAIL() << "no error";
  } catch (const com::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abcd' is not a valid integer value");
  }
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_EQ(fixture.Rows(kLedgerSql), (std::vector<Row>{Reset("A", "001"), Kept("A", "002")}));
}

TEST(MisuIljaFailureTest, BadSaleDateEndsTheCallAtItsRow) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(
      "insert into r_hyunjang (grcd, code, misu, kawn_sa) values ('A', '001', 'H', 'k1');"
      "insert into r_hyunjang (grcd, code, misu, kawn_sa) values ('A', '002', 'H', 'k2');"
      "insert into r_hyunjang (grcd, code, misu, kawn_sa) values ('A', '003', 'H', 'k3');"
      "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
      " values ('2004-02-30', 1, 'A', '002', 'H', '2004', 10);"));
  Tdorva module(fixture.Settings());
  try {
    module.misu_ilja(u"2004-05-31", nullptr);
    FAIL() << "no error";
  } catch (const com::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'2004-02-30' is not a valid date");
  }
  EXPECT_EQ(fixture.Rows("select code, job_date from r_hyunjang order by code"),
            (std::vector<Row>{{"001", "2004-05-31"}, {"002", ""}, {"003", ""}}));
}

// A write-back that fails ends the call at its row: the rows written before it stay committed,
// its own write-back changes none of the rows it would write, and the call leaves no write
// transaction open. Here the second customer's key also names a ledger row flagged "G", which the
// reset leaves alone and another client holds locked.
TEST(MisuIljaFailureTest, ALockedRowEndsTheCallAtItsWriteBack) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(
      "insert into r_hyunjang (grcd, code, misu, kawn_sa) values ('A', '001', 'H', 'k1');"
      "insert into r_hyunjang (grcd, code, misu, kawn_sa) values ('A', '002', 'H', 'k2');"
      "insert into r_hyunjang (grcd, code, misu, kawn_sa) values ('A', '003', 'H', 'k3');" +
      LedgerRowKept("A", "002", "G")));
  Tdorva holder(fixture.Settings());
  holder.Database1.StartTransaction();
  holder.listquery2.SetSQL("update r_hyunjang set job_date = 'held' where misu = 'G'");
  holder.listquery2.ExecSQL();
  Tdorva module(fixture.Settings());
  try {
    module.misu_ilja(u"2004-05-31", nullptr);
    FAIL() << "no error";
  } catch (const com::EDatabaseError& e) {
    EXPECT_NE(e.Message().find("update conflicts with concurrent update"), std::string::npos)
        << e.Message();
  }
  holder.Database1.Rollback();
  EXPECT_EQ(
      fixture.Rows("select code, misu, job_date from r_hyunjang order by code, misu"),
      (std::vector<Row>{
          {"001", "H", "2004-05-31"}, {"002", "G", "kept"}, {"002", "H", ""}, {"003", "H", ""}}));
  EXPECT_EQ(fixture.Scalar("select count(*) from mon$transactions"
                           " where mon$read_only = 0 and mon$attachment_id <> current_connection"),
            "0");
  // The next call of the same module writes every row.
  module.misu_ilja(u"2004-05-31", nullptr);
  EXPECT_EQ(fixture.Rows("select code, misu, job_date from r_hyunjang order by code, misu"),
            (std::vector<Row>{{"001", "H", "2004-05-31"},
                              {"002", "G", "2004-05-31"},
                              {"002", "H", "2004-05-31"},
                              {"003", "H", "2004-05-31"}}));
}

// A job date longer than the date columns is still compared as a text: a sale on the date
// sorts before "2004-05-31 10:00", whose parse then fails at the first day count; a customer
// that needs no day count is written with the job date as it came.
TEST(MisuIljaFailureTest, JobDateLongerThanTheDateColumns) {
  const char16_t* const kJobDate = u"2004-05-31 10:00";
  struct Case {
    const char* what;
    std::string data;
    const char* error;  // nullptr: the call succeeds
    std::vector<Row> ledger;
  };
  const std::string ledger_row =
      "insert into r_hyunjang (grcd, code, misu) values ('A', '001', 'H');";
  const Case cases[] = {
      {"a sale on the job date",
       ledger_row + "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
                    " values ('2004-05-31', 1, 'A', '001', 'H', '2004', 10);",
       "'2004-05-31 10:00' is not a valid date",
       {Reset("A", "001")}},
      {"no day count needed",
       ledger_row +
           "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
           " values ('2004-06-01', 'A', '001', 'H', '2004', 0, 25, 0, 0, 0, '2004-06-30');",
       nullptr,
       {{"A", "001", "25", "0", "25", "0", "0", "0", "0", "0", "", "", "", "2004-05-31 10:00", "0",
         "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fbtest::TestDatabase fixture(fbtest::Options().Sql(c.data));
    Tdorva module(fixture.Settings());
    try {
      module.misu_ilja(kJobDate, nullptr);
      EXPECT_EQ(c.error, nullptr);
    } catch (const com::Exception& e) {
      EXPECT_EQ(e.Message(), c.error ? c.error : "no error");
    }
    EXPECT_EQ(fixture.Rows(kLedgerSql), c.ledger);
  }
}

// Compared as a text, a job date that goes on past a NUL character would select the rows of
// another date, and it would be written into the ledger so: it is refused before the reset.
TEST(MisuIljaFailureTest, DateHoldingANulCharacterIsRefusedBeforeTheReset) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(LedgerRowKept("A", "001", "H")));
  Tdorva module(fixture.Settings());
  try {
    module.misu_ilja(std::u16string(u"2004-05-31\0 x", 13), nullptr);
    FAIL() << "no error";
  } catch (const com::Exception& e) {
    EXPECT_EQ(e.Message(), "The date holds a NUL character at offset 10");
  }
  EXPECT_EQ(fixture.Rows(kLedgerSql), (std::vector<Row>{Kept("A", "001")}));
}

TEST(MisuIljaFailureTest, EmptyLedgerSucceeds) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(LedgerRowKept("A", "001", "G")));
  Tdorva module(fixture.Settings());
  com::Variant data = com::Variant::Bstr(u"left over");
  module.misu_ilja(u"not a date", &data);
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_EQ(fixture.Rows(kLedgerSql), (std::vector<Row>{Kept("A", "001")}));
}

}  // namespace
