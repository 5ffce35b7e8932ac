// BalanceAge on real databases: the customer's sales up to the job date, newest first, set
// against a balance.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "datamodule/misu.h"
#include "datamodule/rd_md.h"
#include "platform/com/exception.h"
#include "tests/support/fbtest.h"

namespace {

// r_mast: ilja, seq, grcd, code, misu, yun, hap. Every customer's sales are its own case.
constexpr const char* kSales =
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-20', 1, 'A', 'a1', 'H', '2004', 60);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-10', 1, 'A', 'a1', 'H', '2004', 50);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-06-01', 1, 'A', 'a1', 'H', '2004', 999);"
    // a2: a newest sale of exactly 100
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-20', 2, 'A', 'a2', 'H', '2004', 100);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-10', 2, 'A', 'a2', 'H', '2004', 50);"
    // a3: a sale without an amount between the two
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-20', 3, 'A', 'a3', 'H', '2004', 60);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-15', 3, 'A', 'a3', 'H', '2004', null);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-10', 3, 'A', 'a3', 'H', '2004', 50);"
    // a4: a credit note (negative amount) as the newest line
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-25', 4, 'A', 'a4', 'H', '2004', -20);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-20', 4, 'A', 'a4', 'H', '2004', 60);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-10', 4, 'A', 'a4', 'H', '2004', 100);"
    // a5: only a sale after the job date
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-06-02', 5, 'A', 'a5', 'H', '2004', 10);"
    // group B: the "G" rows count for its group row, whatever their code; its own "H" row not
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-21', 6, 'B', 'x1', 'G', '2004', 70);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-11', 6, 'B', 'x2', 'G', '2004', 40);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-30', 6, 'B', '000', 'H', '2004', 500);"
    // c1: a sale whose date sorts before a job date written without leading zeros
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-12-01', 7, 'A', 'c1', 'H', '2004', 100);"
    // bd: a covering sale whose date does not exist
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-02-30', 8, 'A', 'bd', 'H', '2004', 100);"
    // p60: 2^60 + 1 is 2^60 in double precision, so a balance of 2^60 is covered by the
    // second sale once the running balance is stored as a double after the first one.
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-30', 9, 'A', 'p60', 'H', '2004', -1);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-20', 9, 'A', 'p60', 'H', '2004', 1152921504606846976);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-10', 9, 'A', 'p60', 'H', '2004', 5);"
    // p53: 2^53 + 1.00048828125 is 2^53 + 1 in the extended format, stored as the even 2^53;
    // subtracted in double precision it would be 2^53 + 2.
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-30', 10, 'A', 'p53', 'H', '2004', -1.00048828125e0);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-20', 10, 'A', 'p53', 'H', '2004', 9007199254740992);"
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
    " values ('2004-05-10', 10, 'A', 'p53', 'H', '2004', 5);";

struct AgeCase {
  const char* name;
  const char* grcd;
  const char* code;
  const char* job_date;
  double balance;
  int32_t age;
};

// Ages worked out by hand: from 2004-05-10 to 2004-05-31 is 22 days, from 2004-05-20 is 12,
// from 2004-05-11 is 21.
const AgeCase kAgeCases[] = {
    {"SecondRowCovers", "A", "a1", "2004-05-31", 100, 22},
    {"NothingCoversTakesOldestSale", "A", "a1", "2004-05-31", 500, 22},
    {"ReachingZeroStopsOnThatRow", "A", "a1", "2004-05-31", 60, 12},
    {"ZeroBalance", "A", "a1", "2004-05-31", 0, 0},
    {"NegativeBalance", "A", "a1", "2004-05-31", -5, 0},
    {"FractionLeftTakesNextRow", "A", "a2", "2004-05-31", 100.5, 22},
    {"ExactCoverByNewestSale", "A", "a2", "2004-05-31", 100, 12},
    {"NullAmountLeavesBalance", "A", "a3", "2004-05-31", 100, 22},
    {"NegativeAmountRaisesBalance", "A", "a4", "2004-05-31", 50, 22},
    {"NoSaleUpToJobDate", "A", "a5", "2004-05-31", 100, 0},
    {"GroupRowTakesGroupSales", "B", "000", "2004-05-31", 100, 21},
    {"CoveringSaleAfterJobDate", "A", "c1", "2004-5-9", 50, 0},
    {"RunningBalanceStoredAsDouble", "A", "p60", "2004-05-31", 1152921504606846976.0, 12},
    {"RunningBalanceFormedInExtendedFormat", "A", "p53", "2004-05-31", 9007199254740992.0, 12},
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

class BalanceAgeTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(BalanceAgeTest, AgeCountsFromCoveringSale) {
  const AgeCase& c = GetParam();
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kSales));
  Tdorva module(fixture.Settings());
  TMisuWork work;
  work.JobDate = c.job_date;

  EXPECT_EQ(BalanceAge(module, work, c.grcd, c.code, c.balance), c.age);
  // The statement runs, and stays open, whether or not the guard lets the walk happen.
  EXPECT_TRUE(module.listquery1.Active());
  EXPECT_NE(module.listquery1.SQL().find("r_mast"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, BalanceAgeTest, ::testing::ValuesIn(kAgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BalanceAgeErrorTest, CoveringSaleDateIsParsedBeforeJobDate) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kSales));
  Tdorva module(fixture.Settings());
  TMisuWork work;
  work.JobDate = "2004-05-3x";  // not a date either, but the sale's date is named
  try {
    BalanceAge(module, work, "A", "bd", 100);
    FAIL() << "no error";
  } catch (const com::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'2004-02-30' is not a valid date");
  }
}

}  // namespace
