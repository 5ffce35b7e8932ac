// CalcMisuBalance, CalcCarryOver and CalcMisuAmounts on real databases: the year check, the
// ledger start, the three carry-over cases and the receivable amounts of one customer row.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "datamodule/misu.h"
#include "datamodule/rd_md.h"
#include "platform/com/exception.h"
#include "tests/support/fbtest.h"

namespace {

// A statement left on a query before a step, to tell whether the step ran one of its own.
constexpr const char* kUntouched = "select 1 as untouched from rdb$database";

// Closings and opening balances of group A, one customer per case.
constexpr const char* kCarryOverData =
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'A', 'c1', 120.25);"
    "insert into makam (ilja, grcd, code, misu) values ('2002-13', 'A', 'c1', 7);"
    "insert into makam (ilja, grcd, code, misu) values ('1999-13', 'A', 'c2000', 77);"
    "insert into makam (ilja, grcd, code, misu) values ('99-13', 'A', 'c0100', 99);"
    "insert into makam (ilja, grcd, code, misu) values ('0099-13', 'A', 'c0100', 1);"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'A', 'cnull', null);"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'A', '000', 55);"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'Z', 'c1', 1000);"
    "insert into r_misu (ilja, grcd, code, kum) values ('2004-03', 'A', 'c1', 10);"
    "insert into r_misu (ilja, grcd, code, kum) values ('2001-07', 'A', 'cother', 33);"
    "insert into r_misu (ilja, grcd, code, kum) values (null, 'A', 'cnullilja', 44);"
    "insert into r_misu (ilja, grcd, code, kum) values ('', 'A', 'cempty', 45);"
    "insert into r_misu (ilja, grcd, code, kum) values ('2004-03', 'A', '000', 66);";

enum class Lookup { kNone, kClosing, kOpeningBalance };

struct CarryOverCase {
  const char* name;
  const char* job_date;
  const char* start;
  const char* code;
  bool position;
  double carry_over;
  Lookup lookup;
};

const CarryOverCase kCarryOverCases[] = {
    // MisuStartDate as a month key: the whole start month and the rest of the year open.
    {"MonthKeyStartFirstDay", "2004-03-01", "2004-03", "c1", true, 10, Lookup::kOpeningBalance},
    {"MonthKeyStartYearEnd", "2004-12-31", "2004-03", "c1", true, 10, Lookup::kOpeningBalance},
    {"MonthKeyStartMonthBefore", "2004-02-28", "2004-03", "c1", false, 0, Lookup::kNone},
    // As a full date the start month's key is a proper prefix of it, so the smaller text.
    {"FullDateStartSameMonth", "2004-03-31", "2004-03-01", "c1", false, 0, Lookup::kNone},
    {"FullDateStartFirstDay", "2004-03-01", "2004-03-01", "c1", false, 0, Lookup::kNone},
    {"FullDateStartNextMonth", "2004-04-01", "2004-03-01", "c1", true, 10, Lookup::kOpeningBalance},
    {"YearBeforeStart", "2003-12-31", "2004-03", "c1", false, 0, Lookup::kNone},
    {"FourCharacterJobDate", "2004", "2004-03", "c1", false, 0, Lookup::kNone},
    // Bytes compare unsigned: a start year of high bytes is greater than any digit year.
    {"HighByteStartYear", "2004-05-31", "\xC0\xC0\xC0\xC0-01", "c1", false, 0, Lookup::kNone},
    // Later years take last year's closing from makam.
    {"EmptyStartTakesClosing", "2004-05-31", "", "c1", true, 120.25, Lookup::kClosing},
    {"ClosingKey1999", "2000-01-10", "", "c2000", true, 77, Lookup::kClosing},
    {"ClosingKeyWithoutLeadingZeros", "0100-06-01", "", "c0100", true, 99, Lookup::kClosing},
    {"NoClosingRow", "2004-05-31", "2003-01", "cnone", true, 0, Lookup::kClosing},
    {"ClosingWithNullBalance", "2004-05-31", "2003-01", "cnull", true, 0, Lookup::kClosing},
    {"GroupCodeClosingByCode", "2004-05-31", "", "000", true, 55, Lookup::kClosing},
    // The opening balance has no date condition; its date must not be empty.
    {"OpeningBalanceOfOtherDate", "2004-05-31", "2004-03", "cother", true, 33,
     Lookup::kOpeningBalance},
    {"OpeningBalanceNullDate", "2004-05-31", "2004-03", "cnullilja", true, 0,
     Lookup::kOpeningBalance},
    {"OpeningBalanceEmptyDate", "2004-05-31", "2004-03", "cempty", true, 0,
     Lookup::kOpeningBalance},
    {"GroupCodeOpeningBalanceByCode", "2004-05-31", "2004-03", "000", true, 66,
     Lookup::kOpeningBalance},
};

void PrintTo(const CarryOverCase& c, std::ostream* os) { *os << c.name; }

class CalcCarryOverTest : public ::testing::TestWithParam<CarryOverCase> {};

TEST_P(CalcCarryOverTest, TakesTheFirstCaseThatApplies) {
  const CarryOverCase& c = GetParam();
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kCarryOverData));
  Tdorva module(fixture.Settings());
  module.listquery3.SetSQL(kUntouched);
  TMisuWork work;
  work.JobDate = c.job_date;
  work.MisuStartDate = c.start;
  work.JunYearMisu = -1;

  EXPECT_EQ(CalcCarryOver(module.listquery3, work, "A", c.code), c.position);
  EXPECT_EQ(work.JunYearMisu, c.carry_over);
  switch (c.lookup) {
    case Lookup::kNone:
      EXPECT_EQ(module.listquery3.SQL(), kUntouched);
      EXPECT_FALSE(module.listquery3.Active());
      break;
    case Lookup::kClosing:
      EXPECT_NE(module.listquery3.SQL().find("makam"), std::string::npos);
      EXPECT_TRUE(module.listquery3.Active());
      break;
    case Lookup::kOpeningBalance:
      EXPECT_NE(module.listquery3.SQL().find("r_misu"), std::string::npos);
      EXPECT_TRUE(module.listquery3.Active());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CalcCarryOverTest, ::testing::ValuesIn(kCarryOverCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct YearCheckCase {
  const char* name;
  const char* job_date;
  const char* message;
};

const YearCheckCase kBadYears[] = {
    {"Empty", "", "'' is not a valid integer value"},
    {"Letters", "abcd-05-31", "'abcd' is not a valid integer value"},
    {"TrailingBlank", "200 -05-31", "'200 ' is not a valid integer value"},
};

void PrintTo(const YearCheckCase& c, std::ostream* os) { *os << c.name; }

class YearCheckTest : public ::testing::TestWithParam<YearCheckCase> {};

TEST_P(YearCheckTest, FailsBeforeAnyStatement) {
  const YearCheckCase& c = GetParam();
  fbtest::TestDatabase fixture;
  Tdorva module(fixture.Settings());
  module.listquery3.SetSQL(kUntouched);
  module.listquery4.SetSQL(kUntouched);
  TMisuWork work;
  work.JobDate = c.job_date;
  work.MisuStartDate = "kept";
  try {
    CalcMisuBalance(module, work, "A", "c1");
    FAIL() << "no error";
  } catch (const com::EConvertError& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
  EXPECT_EQ(work.MisuStartDate, "kept");
  EXPECT_EQ(module.listquery3.SQL(), kUntouched);
  EXPECT_EQ(module.listquery4.SQL(), kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Cases, YearCheckTest, ::testing::ValuesIn(kBadYears),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(YearCheckRuleTest, AcceptsHexadecimalYear) {
  fbtest::TestDatabase fixture;
  Tdorva module(fixture.Settings());
  TMisuWork work;
  work.JobDate = "$7D4-05-31";
  EXPECT_NO_THROW(CalcMisuBalance(module, work, "A", "c1"));
}

struct LedgerStartCase {
  const char* name;
  const char* opening_dates;  // inserts into R_Misu
  const char* start;
};

const LedgerStartCase kLedgerStarts[] = {
    {"NoOpeningBalance", "", ""},
    {"SmallestDate",
     "insert into R_Misu (ilja, grcd, code, kum) values ('2004-03', 'A', 'c1', 1);"
     "insert into R_Misu (ilja, grcd, code, kum) values ('2003-01', 'A', 'c2', 1);"
     "insert into R_Misu (ilja, grcd, code, kum) values ('2004-03', 'A', 'c3', 1);",
     "2003-01"},
    {"NullDateComesFirst",
     "insert into R_Misu (ilja, grcd, code, kum) values ('2004-03', 'A', 'c1', 1);"
     "insert into R_Misu (ilja, grcd, code, kum) values (null, 'A', 'c2', 1);",
     ""},
    {"EmptyDateComesFirst",
     "insert into R_Misu (ilja, grcd, code, kum) values ('2004-03', 'A', 'c1', 1);"
     "insert into R_Misu (ilja, grcd, code, kum) values ('', 'A', 'c2', 1);",
     ""},
};

void PrintTo(const LedgerStartCase& c, std::ostream* os) { *os << c.name; }

class LedgerStartTest : public ::testing::TestWithParam<LedgerStartCase> {};

TEST_P(LedgerStartTest, FirstOfTheDistinctOpeningDates) {
  const LedgerStartCase& c = GetParam();
  fbtest::TestDatabase fixture(fbtest::Options().Sql(c.opening_dates));
  Tdorva module(fixture.Settings());
  TMisuWork work;
  work.JobDate = "2004-05-31";
  work.MisuStartDate = "stale";
  CalcMisuBalance(module, work, "A", "c1");
  EXPECT_EQ(work.MisuStartDate, c.start);
  // The same first row as the distinct values in the database's ascending order.
  const auto distinct = fixture.Rows("select distinct ilja from R_Misu");
  EXPECT_EQ(work.MisuStartDate, distinct.empty() ? "" : distinct[0][0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, LedgerStartTest, ::testing::ValuesIn(kLedgerStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// Sales and receipts for the amounts. Job date 2004-05-31, no ledger start (every row takes
// last year's closing).
constexpr const char* kAmountData =
    // Rounding of the outstanding balance: closings only.
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'R', 'r1', 100.5);"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'R', 'r2', 101.5);"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'R', 'r3', -2.5);"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'R', 'r4', -0.5);"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'R', 'rbig', 1e19);"
    // Group B: the group row's sales are the "G" rows of the group; its receipts are those
    // whose code is "000".
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-02-01', 1, 'B', 'x1', 'G', '2004', 100);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-03-01', 1, 'B', 'x2', 'G', '2004', 50);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-03-02', 1, 'B', '000', 'H', '2004', 7);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-06-01', 1, 'B', 'x1', 'G', '2004', 1000);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2003-12-01', 1, 'B', 'x1', 'G', '2003', 3000);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-01-05', 1, 'B', '0000', 'H', '2004', 20);"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-04-01', 'B', '000', 'T', '2004', 10, 5, 0, 0, 0, '2004-06-30');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-04-02', 'B', 'x1', 'T', '2004', 1000, 0, 0, 0, 0, '');"
    // M/m1: bills by due date, year sums by yun and date.
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-31', 2, 'M', 'm1', 'H', '2004', 1000);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-06-01', 2, 'M', 'm1', 'H', '2004', 5000);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-01-10', 2, 'M', 'm1', 'H', '2003', 300);"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2003-05-01', 'M', 'm1', 'H', '2003', 0, 11.5, 0, 0, 0, '2004-06-01');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-07-01', 'M', 'm1', 'H', '2004', 0, 13, 0, 0, 0, '2004-08-01');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-05-01', 'M', 'm1', 'H', '2004', 0, 17, 0, 0, 0, '2004-05-31');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-05-02', 'M', 'm1', 'H', '2004', 0, 19, 0, 0, 0, '2004-05-30');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-05-31', 'M', 'm1', 'H', '2004', 0.25, 0, null, 1, 2, '');"
    // Group E: amounts whose sums come out differently in double precision than in the
    // extended format, and the edges of the 64-bit balance.
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'E', 'e1', 1e16);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-03-01', 3, 'E', 'e1', 'H', '2004', 1);"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-03-02', 'E', 'e1', 'H', '2004', 1e16, 0, 0, 0, 0, '');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-03-02', 'E', 'e2', 'H', '2004', 1e16, 1, -1e16, 0, 0, '');"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'E', 'e3', 1e16);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-03-01', 4, 'E', 'e3', 'H', '2004', 1);"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-03-02', 'E', 'e3', 'H', '2004', 1e16, 1, 0, 0, 0, '');"
    "insert into makam (ilja, grcd, code, misu) values ('2003-13', 'E', 'e4', 9007199254740992e0);"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2003-05-01', 'E', 'e4', 'H', '2003', 0, 1.00048828125e0, 0, 0, 0, '2004-06-30');"
    "insert into makam (ilja, grcd, code, misu)"
    " values ('2003-13', 'E', 'emin', -power(2e0, 63));"
    "insert into makam (ilja, grcd, code, misu)"
    " values ('2003-13', 'E', 'ehalf', power(2e0, 63));"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-03-01', 5, 'E', 'ehalf', 'H', '2004', -0.5e0);";

struct AmountCase {
  const char* name;
  const char* grcd;
  const char* code;
  double jun_year_misu, year_ipkum, misu_kum, mido_au, sil_misukum;
};

const AmountCase kAmountCases[] = {
    // Halves go to the even neighbour.
    {"RoundHalfDown", "R", "r1", 100.5, 0, 100, 0, 100},
    {"RoundHalfUp", "R", "r2", 101.5, 0, 102, 0, 102},
    {"RoundNegativeHalf", "R", "r3", -2.5, 0, -2, 0, -2},
    {"RoundToPlainZero", "R", "r4", -0.5, 0, 0, 0, 0},
    // 100 + 50 of the group's "G" sales, less the "000" receipt of 15; its bill of 5 is not due.
    {"GroupRow", "B", "000", 0, 15, 135, 5, 140},
    {"OrdinaryRowOfGroup", "B", "x1", 0, 1000, -900, 0, -900},
    {"FourZerosIsNoGroupRow", "B", "0000", 0, 0, 20, 0, 20},
    // Sales 1000 on the job date; receipts 17 + 19 + 0.25 + 1 + 2 (the NULL gi leaves out only
    // itself); bills due on or after the job date 11.5 + 13 + 17, whatever their year or date.
    {"BillsByDueDate", "M", "m1", 0, 39.25, 961, 41.5, 1002.5},
    // In double precision 1e16 + 1 is 1e16: the extended format keeps the sale of 1 in the
    // carry-over plus the sales, and the receipt of 1 among the receipts.
    {"CarryOverPlusSalesInExtendedFormat", "E", "e1", 1e16, 1e16, 1, 0, 1},
    {"ReceiptsSummedInExtendedFormat", "E", "e2", 0, 1, -1, 0, -1},
    // The receipts 1e16 + 1 are stored as the double 1e16 before the balance is formed.
    {"ReceiptsStoredAsDoubleBeforeTheBalance", "E", "e3", 1e16, 1e16, 1, 0, 1},
    // 2^53 + 1.00048828125 is 2^53 + 1 in the extended format, a half that goes to the even
    // 2^53 when stored; added in double precision it would be 2^53 + 2.
    {"OutstandingPlusBillsInExtendedFormat", "E", "e4", 9007199254740992.0, 0, 9007199254740992.0,
     1.00048828125, 9007199254740992.0},
    // The lowest 64-bit integer is a balance like any other.
    {"LowestSixtyFourBitBalance", "E", "emin", -9223372036854775808.0, 0, -9223372036854775808.0, 0,
     -9223372036854775808.0},
};

void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.name; }

class CalcMisuAmountsTest : public ::testing::TestWithParam<AmountCase> {};

TEST_P(CalcMisuAmountsTest, AmountsOfOneRow) {
  const AmountCase& c = GetParam();
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kAmountData));
  Tdorva module(fixture.Settings());
  TMisuWork work;
  work.JobDate = "2004-05-31";
  CalcMisuAmounts(module, c.grcd, c.code, work);
  EXPECT_EQ(work.JunYearMisu, c.jun_year_misu);
  EXPECT_EQ(work.YearIpkum, c.year_ipkum);
  EXPECT_EQ(work.MisuKum, c.misu_kum);
  EXPECT_EQ(std::signbit(work.MisuKum), std::signbit(c.misu_kum)) << "a rounded zero is plain";
  EXPECT_EQ(work.MidoAu, c.mido_au);
  EXPECT_EQ(work.SilMisukum, c.sil_misukum);
}

INSTANTIATE_TEST_SUITE_P(Cases, CalcMisuAmountsTest, ::testing::ValuesIn(kAmountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalcMisuAmountsErrorTest, BalanceBeyondSixtyFourBitsIsInvalidOperation) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kAmountData));
  Tdorva module(fixture.Settings());
  // 1e19; and 2^63 - 0.5, below 2^63 until it is rounded, half to even, to 2^63.
  for (const char* code : {"rbig", "ehalf"}) {
    SCOPED_TRACE(code);
    TMisuWork work;
    work.JobDate = "2004-05-31";
    try {
      CalcMisuAmounts(module, code[0] == 'r' ? "R" : "E", code, work);
      ADD_FAILURE() << "no error, MisuKum " << work.MisuKum;
    } catch (const com::EInvalidOp& e) {
      EXPECT_EQ(e.Message(), "Invalid floating point operation");
    }
  }
}

TEST(CalcMisuAmountsNoPositionTest, ZeroAmountsAndNoStatement) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kAmountData));
  Tdorva module(fixture.Settings());
  module.listquery3.SetSQL(kUntouched);
  TMisuWork work{"2003-12-31", "2004-03", 1, 2, 3, 4, 5};  // amounts of an earlier row
  CalcMisuAmounts(module, "M", "m1", work);
  EXPECT_EQ(work.JunYearMisu, 0);
  EXPECT_EQ(work.YearIpkum, 0);
  EXPECT_EQ(work.MisuKum, 0);
  EXPECT_EQ(work.MidoAu, 0);
  EXPECT_EQ(work.SilMisukum, 0);
  EXPECT_EQ(module.listquery3.SQL(), kUntouched);
}

// Sales and receipts of group S for the sums of a row: a group row "000" and a code "000 " that
// is not one, rows after the job date, of another yun, with NULL, empty and blank-padded values.
constexpr const char* kSumsData =
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-02-01', 1, 'S', 's1', 'G', '2004', 100.25);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-31', 1, 'S', 's1', 'G', '2004', null);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-06-01', 1, 'S', 's1', 'G', '2004', 7);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2003-12-31', 1, 'S', 's2', 'H', '2003', 0.1);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-01-31', 1, 'S', 's2', 'H', null, 0.2);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-03-03', 1, 'S', '000 ', null, '2004', 0.3);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-03-04', 1, 'S', '000', 'G', '2004 ', 0.7);"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-04-01', 'S', '000', 'T', '2004', 10, 5, 0, 0.5, 0, '2004-06-30');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-04-02', 'S', '000 ', 'H', '2004', 1, 2, 3, 4, 5, '2004-05-31');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values (null, 'S', 's1', 'T', '2004', 1000, 0.1, 0, 0, 0, '2004-07-01');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('', 'S', 's1', 'T', '2004', 0.3, 0.7, null, 0, 0, null);"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-05-31', 'S', 's1', null, '2004', 0.1, 0.2, 0.3, 0.4, 0.5, '');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-06-01', 'S', 's2', 'T', '2004', 9, 9, 9, 9, 9, '2004-06-01');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2004-03-01', 'S', 's2', 'H', null, 3, null, 3, 3, 3, '2004-05-31 ');"
    "insert into r_ipkum (ilja, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date)"
    " values ('2003-03-01', 'S', 's2', 'T', '2003', 4, 4, 4, 4, 4, '2005-01-01');";

// Each value of the sums by its own statement: the customer selection of the recomputation's
// statements (a group row: "G" sales, "T" receipts for the last one, not "H" for the year's) and
// the customer code itself for the amounts.
struct OwnStatement {
  const char* customer;
  const char* group;  // the group row's form; null when it is the customer's form
  const char* column;
};

#define JOB "cast(:ilja as varchar(32765) character set none)"
const OwnStatement kOwnStatements[] = {
    {"select min(ilja) as v from r_mast where grcd = :grcd and code = :code and ilja <= " JOB,
     "select min(ilja) as v from r_mast where grcd = :grcd and misu = 'G' and ilja <= " JOB,
     "FirstSaleDate"},
    {"select max(ilja) as v from r_mast where grcd = :grcd and code = :code and ilja <= " JOB,
     "select max(ilja) as v from r_mast where grcd = :grcd and misu = 'G' and ilja <= " JOB,
     "LastSaleDate"},
    {"select sum(hap) as v from r_mast where grcd = :grcd and code = :code and yun = :yun"
     " and ilja <= " JOB,
     "select sum(hap) as v from r_mast where grcd = :grcd and misu = 'G' and yun = :yun"
     " and ilja <= " JOB,
     "YearSales"},
    {"select max(ilja) as v from r_ipkum where grcd = :grcd and code = :code and ilja <= " JOB,
     "select max(ilja) as v from r_ipkum where grcd = :grcd and misu = 'T' and ilja <= " JOB,
     "LastReceiptDate"},
    {"select sum(hyun + au + gi + hal + dea) as v from r_ipkum where grcd = :grcd"
     " and code = :code and yun = :yun and ilja <= " JOB,
     "select sum(hyun + au + gi + hal + dea) as v from r_ipkum where grcd = :grcd"
     " and misu <> 'H' and yun = :yun and ilja <= " JOB,
     "YearReceipts"},
    {"select sum(hyun) as v from r_ipkum where grcd = :grcd and code = :code and ilja <= " JOB
     " and yun = :yun",
     nullptr, "Hyun"},
    {"select sum(au) as v from r_ipkum where grcd = :grcd and code = :code and ilja <= " JOB
     " and yun = :yun",
     nullptr, "Au"},
    {"select sum(gi) as v from r_ipkum where grcd = :grcd and code = :code and ilja <= " JOB
     " and yun = :yun",
     nullptr, "Gi"},
    {"select sum(hal) as v from r_ipkum where grcd = :grcd and code = :code and ilja <= " JOB
     " and yun = :yun",
     nullptr, "Hal"},
    {"select sum(dea) as v from r_ipkum where grcd = :grcd and code = :code and ilja <= " JOB
     " and yun = :yun",
     nullptr, "Dea"},
    {"select sum(au) as v from r_ipkum where grcd = :grcd and code = :code and last_date >= " JOB,
     nullptr, "BillsNotDue"},
};
#undef JOB

TEST(ReadCustomerSumsTest, EachValueIsThatOfItsOwnStatement) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kSumsData));
  Tdorva module(fixture.Settings());
  for (const char* code : {"000", "000 ", "s1", "s2", "none"}) {
    for (const char* job_date : {"2004-05-31", "2004-06-01", "2004-5-9", "2003-12-31"}) {
      SCOPED_TRACE(std::string(code) + " as of " + job_date);
      TMisuWork work;
      work.JobDate = job_date;
      TCustomerSums sums;
      ReadCustomerSums(module.listquery1, work, "S", code, &sums);
      const std::string texts[] = {sums.FirstSaleDate, sums.LastSaleDate, "", sums.LastReceiptDate};
      const double numbers[] = {
          0,       0,       sums.YearSales, 0,        sums.YearReceipts, sums.Hyun,
          sums.Au, sums.Gi, sums.Hal,       sums.Dea, sums.BillsNotDue};
      for (size_t i = 0; i < std::size(kOwnStatements); ++i) {
        const OwnStatement& own = kOwnStatements[i];
        db::TQuery& query = module.listquery2;
        query.SetSQL(own.group && std::string(code) == "000" ? own.group : own.customer);
        query.SetParamText("grcd", "S");
        if (query.SQL().find(":code") != std::string::npos) query.SetParamText("code", code);
        if (query.SQL().find(":yun") != std::string::npos)
          query.SetParamText("yun", std::string(job_date).substr(0, 4));
        query.SetParamText("ilja", job_date);
        query.Open();
        if (i == 0 || i == 1 || i == 3) {
          EXPECT_EQ(texts[i], query.FieldAsString("v")) << own.column;
        } else {
          EXPECT_EQ(numbers[i], query.FieldAsFloat("v")) << own.column;
        }
      }
    }
  }
}

}  // namespace
