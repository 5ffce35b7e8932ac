// The database layer on real embedded Firebird databases: connection settings, the working
// query's reading rules, parameters, auto-commit and explicit transactions, locks, statement
// reuse and the password's privacy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/exception.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/row_bytes.h"
#include "platform/db/script.h"
#include "platform/db/session.h"
#include "tests/support/fbtest.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A connection of its own to the fixture's database, configured as a module's would be.
struct Connected {
  explicit Connected(const fbtest::TestDatabase& fixture, const std::string& name = "Database1")
      : database(name) {
    database.AliasName = "kasmora";
    database.ConfigureFrom(fixture.Settings());
  }
  db::TDatabase database;
};

// A database configured from settings text, as a module's Database1 would be.
std::unique_ptr<db::TDatabase> FromIni(const std::string& ini) {
  auto database = std::make_unique<db::TDatabase>("Database1");
  database->AliasName = "kasmora";
  database->ConfigureFrom(settings::Settings::Parse(ini, "t.ini"));
  return database;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const com::Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(ConnectionSettingsTest, ModuleLinesReplaceOnlyTheAliasLinesOfTheSameName) {
  struct Case {
    const char* label;
    const char* ini;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"module line replaces alias line",
       "[kasmora]\nDRIVER=FIREBIRD\nSERVER NAME=/a.fdb\n[Database1]\nSERVER NAME=/b.fdb\n",
       "SERVER NAME", "/b.fdb"},
      {"alias line stands without a module line",
       "[kasmora]\nDRIVER=FIREBIRD\nNUM BUFFERS=300\n[Database1]\nSERVER NAME=/b.fdb\n",
       "NUM BUFFERS", "300"},
      {"a line the alias lacks has no effect",
       "[kasmora]\nDRIVER=FIREBIRD\nSERVER NAME=/a.fdb\n[Database1]\nROLE NAME=boss\n", "ROLE NAME",
       ""},
      {"module default replaces alias value",
       "[kasmora]\nDRIVER=FIREBIRD\nUSER NAME=other\n[Database1]\n", "USER NAME", "sysdba"},
      {"without an alias section the driver's defaults apply", "[Database1]\nMAX ROWS=5\n",
       "MAX ROWS", "5"},
      {"the driver's page buffers default", "[Database1]\n", "NUM BUFFERS", "20000"},
      {"names match without regard to case",
       "[KASMORA]\nserver name=/a.fdb\n[database1]\nServer Name=/c.fdb\n", "SERVER NAME", "/c.fdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto database = FromIni(c.ini);
    EXPECT_EQ(database->EffectiveParam(c.name), c.expected);
  }
}

TEST(ConnectionSettingsTest, ParamsKeepTheTableOrderWithDefaultsAndNoPassword) {
  auto database = FromIni("[Database1]\nBATCH COUNT=50\nSERVER NAME=/x.fdb\nPASSWORD FILE=pw\n");
  ASSERT_GE(database->Params.size(), 18u);
  EXPECT_EQ(database->Params[0], (std::pair<std::string, std::string>("SERVER NAME", "/x.fdb")));
  EXPECT_EQ(database->Params[1].second, "sysdba");
  EXPECT_EQ(database->Params[6].second, "SHARED AUTOCOMMIT");
  EXPECT_EQ(database->Params[9], (std::pair<std::string, std::string>("BATCH COUNT", "50")));
  EXPECT_EQ(database->Params[15].second, "FALSE");  // WAIT ON LOCKS
  for (const auto& [key, value] : database->Params) {
    EXPECT_NE(key, "PASSWORD");
    EXPECT_NE(key, "PASSWORD FILE");
  }
}

TEST(ConnectionTest, FailedConnectionFailsTheStatementAndALaterOneConnects) {
  fbtest::TestDatabase fixture(fbtest::Options().NoFile());
  Connected c(fixture);
  db::TQuery query("listquery1", c.database);
  query.SetSQL("select count(*) as n from r_mast");
  EXPECT_THROW(query.Open(), com::EDatabaseError);
  EXPECT_FALSE(c.database.Connected());
  fixture.CreateFile();
  query.Open();
  EXPECT_TRUE(c.database.Connected());
  EXPECT_EQ(query.FieldAsString("n"), "0");
}

void NoteStopSignal(int) {}

// Puts a handler on SIGTERM and SIGINT, starts the engine with a statement and ends the process
// with 0 when both handlers are still the program's own, else with 1.
[[noreturn]] void StartTheEngineAndCheckTheStopSignals() {
  struct sigaction action {};
  action.sa_handler = &NoteStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  fbtest::TestDatabase fixture;
  Connected c(fixture);
  db::TQuery query("listquery1", c.database);
  query.SetSQL("select count(*) as n from r_mast");
  query.Open();
  struct sigaction term {};
  struct sigaction interrupt {};
  sigaction(SIGTERM, nullptr, &term);
  sigaction(SIGINT, nullptr, &interrupt);
  const bool kept = term.sa_handler == &NoteStopSignal && interrupt.sa_handler == &NoteStopSignal;
  std::fprintf(stderr, kept ? "kept\n" : "replaced\n");
  std::_Exit(kept ? 0 : 1);
}

// The engine's client library puts handlers of its own on SIGTERM and SIGINT when it starts,
// which shut the engine down from a thread of the library's while the program is still ending in
// order. The program's own handlers stay: it alone decides when the engine stops. The check runs
// in a process of its own, where the engine has not started yet.
TEST(ConnectionTest, TheEnginesStartLeavesTheProgramsStopSignalHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartTheEngineAndCheckTheStopSignals(), ::testing::ExitedWithCode(0), "kept");
}

TEST(ConnectionTest, UnknownDriverAndMissingServerNameAreReportedAtConnection) {
  struct Case {
    const char* ini;
    const char* message;
  };
  const Case cases[] = {
      {"[kasmora]\nDRIVER=PARADOX\nSERVER NAME=/x\n", "unknown driver PARADOX"},
      {"[kasmora]\nDRIVER=FIREBIRD\n[Database1]\nSERVER NAME=/x\n", "gives no SERVER NAME"},
  };
  for (const Case& c : cases) {
    auto database = FromIni(c.ini);
    EXPECT_THAT(ErrorOf([&] { database->Open(); }), HasSubstr(c.message));
    EXPECT_FALSE(database->Connected());
  }
}

TEST(ConnectionTest, AStatementLongerThanTheLimitFailsBeforeItReachesTheEngine) {
  // No database exists: a text that reached the engine would fail to connect instead.
  auto database = FromIni("[server]\nMaxStatementBytes = 2048\n[Database1]\nSERVER NAME=/x\n");
  db::TQuery query("Query3", *database);
  query.SetSQL("select 1 from rdb$database where 1=1" + std::string(2048, ' '));
  EXPECT_EQ(ErrorOf([&] { query.Open(); }),
            "Query3: The statement text of 2084 bytes is longer than the 2048 bytes the server "
            "accepts");
  EXPECT_FALSE(database->Connected());

  for (const char* bad :
       {"[server]\nMaxStatementBytes = 1023\n", "[server]\nMaxStatementBytes = 131073\n"}) {
    EXPECT_THROW(FromIni(bad), settings::SettingsError) << bad;
  }
  // The stack of a thread that runs the engine grows with the limit.
  EXPECT_GT(db::EngineStackBytes(db::kDefaultMaxStatementBytes), std::size_t{8} << 20);
  EXPECT_GT(db::EngineStackBytes(131072), db::EngineStackBytes(db::kDefaultMaxStatementBytes));
}

class PasswordTest : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "Zq7-secret-pw";
  void TearDown() override { unsetenv(db::kPasswordVariable); }

  std::string WritePasswordFile(const fbtest::TestDatabase& fixture, mode_t mode) {
    std::string path = fixture.Folder() + "/db.password";
    std::ofstream(path) << kSecret << "\n";
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST_F(PasswordTest, ReadablePasswordFileIsRefusedNamingTheFile) {
  fbtest::TestDatabase fixture(fbtest::Options().NoFile());
  std::string path = WritePasswordFile(fixture, 0644);
  auto database = FromIni("[Database1]\nSERVER NAME=" + fixture.DatabasePath() +
                          "\nPASSWORD FILE=" + path + "\n");
  std::string message = ErrorOf([&] { database->Open(); });
  EXPECT_THAT(message, HasSubstr(path));
  EXPECT_THAT(message, HasSubstr("read by others"));
  EXPECT_THAT(message, Not(HasSubstr(kSecret)));
}

TEST_F(PasswordTest, PasswordNeverAppearsInAnyMessage) {
  fbtest::TestDatabase fixture;
  std::string path = WritePasswordFile(fixture, 0600);
  struct Case {
    const char* label;
    std::string server;
    bool from_file;
    const char* sql;
  };
  const Case cases[] = {
      {"unreachable server, file", "127.0.0.1/1:" + fixture.DatabasePath(), true, "select 1"},
      {"missing database file, variable", fixture.Folder() + "/none.fdb", false, "select 1"},
      {"rejected statement, file", fixture.DatabasePath(), true, "select nonsense from nowhere"},
      {"rejected statement, variable", fixture.DatabasePath(), false, "selec 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string ini = "[Database1]\nSERVER NAME=" + c.server + "\n";
    if (c.from_file) {
      ini += "PASSWORD FILE=" + path + "\n";
    } else {
      setenv(db::kPasswordVariable, kSecret, 1);
    }
    auto database = FromIni(ini);
    db::TQuery query("Query3", *database);
    query.SetSQL(c.sql);
    std::string message = ErrorOf([&] { query.Open(); });
    EXPECT_NE(message, "(no error)");
    EXPECT_THAT(message, Not(HasSubstr(kSecret)));
    unsetenv(db::kPasswordVariable);
  }
}

TEST_F(PasswordTest, PasswordLineInTheSettingsIsRefused) {
  fbtest::TestDatabase fixture;
  auto database = FromIni("[Database1]\nSERVER NAME=" + fixture.DatabasePath() +
                          "\nPASSWORD=" + kSecret + "\n");
  std::string message = ErrorOf([&] { database->Open(); });
  EXPECT_THAT(message, HasSubstr("PASSWORD FILE"));
  EXPECT_THAT(message, Not(HasSubstr(kSecret)));
}

TEST(WorkingQueryTest, NullsAggregatesOverNoRowsAndNumbers) {
  fbtest::TestDatabase fixture(
      fbtest::Options().Sql("create table t (id integer, txt varchar(10), num numeric(15,2), "
                            "d double precision);"
                            "insert into t values (1, null, null, null);"
                            "insert into t values (2, 'abc', 12.34, 0.5);"
                            "insert into t values (3, 'x', 0.35, 0.35);"));
  Connected c(fixture);
  db::TQuery query("listquery1", c.database);
  struct Case {
    const char* sql;
    const char* column;
    const char* text;
    double number;
  };
  const Case cases[] = {
      {"select txt, num from t where id = 1", "txt", "", 0},
      {"select txt, num from t where id = 1", "NUM", "", 0},
      {"select sum(d) as yhap from t where id = 9", "yhap", "", 0},
      {"select max(txt) as xilja from t where id = 9", "xilja", "", 0},
      {"select num from t where id = 2", "num", "12.34", 12.34},
      {"select d from t where id = 2", "D", "0.5", 0.5},
      {"select txt from t where id = 9", "txt", "", 0},  // no rows at all
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    query.SetSQL(k.sql);
    query.Open();
    EXPECT_EQ(query.FieldAsString(k.column), k.text);
    EXPECT_DOUBLE_EQ(query.FieldAsFloat(k.column), k.number);
  }
  query.SetSQL("select num from t where id = 2");
  query.Open();
  // A numeric of more than 9 digits travels as its decimal text, every digit kept.
  EXPECT_EQ(query.Fields()[0].type, db::FieldType::kDecimal);
  // A scaled numeric reads as the double nearest to its decimal value, the same as the double
  // column holding that value.
  query.SetSQL("select num, d from t where id = 3");
  query.Open();
  EXPECT_EQ(query.FieldAsFloat("num"), query.FieldAsFloat("d"));
}

TEST(WorkingQueryTest, MovesCountsAndStaysOnTheLastRow) {
  fbtest::TestDatabase fixture(
      fbtest::Options().Sql("insert into r_mast (ilja, seq, hap) values "
                            "('2004-01-01', 1, 10);"
                            "insert into r_mast (ilja, seq, hap) values "
                            "('2004-01-02', 1, 20);"));
  Connected c(fixture);
  db::TQuery query("listquery1", c.database);
  query.SetSQL("select ilja, hap from r_mast order by ilja desc");
  query.Open();
  EXPECT_TRUE(query.Active());
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(query.FieldAsString("ilja"), "2004-01-02");
  query.Next();
  EXPECT_FALSE(query.Eof());
  query.Next();
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.FieldAsString("ilja"), "2004-01-01");  // the last row stays current
  EXPECT_EQ(query.RecNo(), 2);
  query.First();
  EXPECT_FALSE(query.Eof());
  EXPECT_DOUBLE_EQ(query.FieldAsFloat("hap"), 20);
  query.Close();
  query.Close();  // closing a closed query does nothing
  EXPECT_FALSE(query.Active());

  query.SetSQL("select ilja from r_mast where ilja > '2099'");
  query.Open();
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.RecordCount(), 0);
}

TEST(WorkingQueryTest, ErrorsNameTheQuery) {
  fbtest::TestDatabase fixture;
  Connected c(fixture);
  db::TQuery query("listquery1", c.database);
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), "listquery1: No SQL statement available");
  EXPECT_TRUE(c.database.Connected());  // the connection opened first
  query.SetSQL("select min(ilja) as milja from r_mast");
  query.Open();
  EXPECT_EQ(ErrorOf([&] { query.FieldAsString("xilja"); }), "listquery1: Field 'xilja' not found");
  EXPECT_THROW(query.FieldAsFloat("xilja"), com::EDatabaseError);
  query.SetSQL("select ilja from r_mast where ilja <= :ilja");
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), "listquery1: No value for parameter 'ilja'");
  EXPECT_EQ(ErrorOf([&] { query.SetParamText("other", "x"); }),
            "listquery1: Parameter 'other' not found");
  query.SetSQL("update r_mast set hap = 0");
  EXPECT_THAT(ErrorOf([&] { query.Open(); }), HasSubstr("listquery1: "));
  query.SetSQL("select from where");
  EXPECT_THAT(ErrorOf([&] { query.Open(); }), HasSubstr("Token unknown"));
}

TEST(WorkingQueryTest, ParametersBindByNameAndTextPassesUnchanged) {
  fbtest::TestDatabase fixture;
  Connected c(fixture);
  db::TQuery query("listquery1", c.database);
  const std::string utf8 = "\xED\x98\x84\xEC\x9E\xA5";  // 현장
  const std::string cp949 = "\xC7\xF6\xC0\xE5";         // the same word in CP949
  query.SetSQL("insert into r_hyunjang (grcd, code, grcd_name, sangho) values (:g, :c, :n1, :n2)");
  query.SetParamText("G", "01");
  query.SetParamText("c", "000");
  query.SetParamText("n1", utf8);
  query.SetParamText("n2", cp949);
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  query.SetSQL(
      "select grcd_name, sangho from r_hyunjang where grcd = :g and (code = :g or "
      "code = :c)");
  query.SetParamText("g", "01");
  query.SetParamText("c", "000");
  query.Open();
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldAsString("grcd_name"), utf8);
  EXPECT_EQ(query.FieldAsString("sangho"), cp949);

  query.SetSQL("update r_hyunjang set misu_kum = :v where grcd = :g");
  query.SetParamText("v", "1.5");
  query.SetParam("g", db::Value(std::string("01")));
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  EXPECT_EQ(fixture.Scalar("select misu_kum from r_hyunjang"), "1.5");
}

// The engine takes a statement text as a C string and reads a number or a date from a text up to
// a NUL character: such texts are refused whole before the statement runs. Text columns and a
// text read back keep every byte.
TEST(WorkingQueryTest, TextsHoldingANulCharacterWhereItWouldEndThemAreRefused) {
  fbtest::TestDatabase fixture(
      fbtest::Options().Sql("insert into r_mast (ilja, seq, hap) values ('2004-01-12', 1, 10);"
                            "insert into r_mast (ilja, seq, hap) values ('2004-01-12', 2, 20);"));
  Connected c(fixture);
  db::TQuery query("Query3", c.database);
  using namespace std::string_literals;
  struct Case {
    std::string sql;
    std::vector<std::pair<const char*, std::string>> params;
    std::string message;
  };
  const Case cases[] = {
      {"delete from r_mast where ilja = '2004-01-12'\0 and seq = 1"s,
       {},
       "Query3: the statement text holds a NUL character at offset 44"},
      {"update r_mast set hap = 0 where seq = :seq",
       {{"seq", "1\0 or 1 = 1"s}},
       "Query3: the text for :seq holds a NUL character at offset 1, which an integer cannot hold"},
      {"update r_mast set hap = :hap where seq = 1",
       {{"hap", "12\0x"s}},
       "Query3: the text for :hap holds a NUL character at offset 2, which a number cannot hold"},
      {"update r_mast set hap = 0 where cast(ilja as date) = :d",
       {{"d", "2004-01-12\0x"s}},
       "Query3: the text for :d holds a NUL character at offset 10, which a date or time cannot "
       "hold"},
  };
  for (const Case& k : cases) {
    query.SetSQL(k.sql);
    for (const auto& [name, text] : k.params) query.SetParamText(name, text);
    EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), k.message);
  }
  EXPECT_EQ(fixture.Rows("select seq, hap from r_mast order by seq"),
            (std::vector<std::vector<std::string>>{{"1", "10"}, {"2", "20"}}));

  query.SetSQL("update r_mast set bigo = :b where ilja = :d");
  query.SetParamText("b", "a\0b"s);
  query.SetParamText("d", "2004-01-12");
  query.ExecSQL();
  query.SetSQL("select bigo from r_mast where bigo = :b");
  query.SetParamText("b", "a\0b"s);
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(query.FieldAsString("bigo"), "a\0b"s);
  EXPECT_THROW(db::ValueAsFloat(db::Value("12\0x"s)), com::EConvertError);
}

TEST(WorkingQueryTest, ValuesOfEveryKindRoundTrip) {
  fbtest::TestDatabase fixture(
      fbtest::Options().Sql("create table v (i bigint, d double precision, s varchar(40), "
                            "m blob sub_type text, b blob, ts timestamp, dt date, bo boolean);"));
  Connected c(fixture);
  db::TQuery query("Query3", c.database);
  query.SetSQL("insert into v values (:i, :d, :s, :m, :b, :ts, :dt, :bo)");
  const db::Blob bytes = {0, 1, 2, 255};
  const std::string memo(40000, 'x');
  query.SetParam("i", db::Value(int64_t{-7}));
  query.SetParam("d", db::Value(2.25));
  query.SetParam("s", db::Value());
  query.SetParam("m", db::Value(memo));
  query.SetParam("b", db::Value(bytes));
  query.SetParamText("ts", "2004-05-31 12:34:56.7891");
  query.SetParamText("dt", "2004-02-29");
  query.SetParamText("bo", "true");
  query.ExecSQL();
  query.SetSQL("select * from v");
  query.Open();
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(std::get<int64_t>(query.FieldValue(0)), -7);
  EXPECT_EQ(std::get<double>(query.FieldValue(1)), 2.25);
  EXPECT_TRUE(db::IsNull(query.FieldValue(2)));
  EXPECT_EQ(std::get<std::string>(query.FieldValue(3)), memo);
  EXPECT_EQ(std::get<db::Blob>(query.FieldValue(4)), bytes);
  EXPECT_EQ(query.FieldAsString("ts"), "2004-05-31 12:34:56.7891");
  EXPECT_EQ(query.FieldAsString("dt"), "2004-02-29");
  EXPECT_EQ(query.FieldAsString("bo"), "1");
  EXPECT_EQ(query.Fields()[3].type, db::FieldType::kMemo);
  EXPECT_EQ(query.Fields()[4].type, db::FieldType::kBlob);
}

// Each column type of the engine with its type in the description and the exact value it holds:
// fractions of a second, every digit of a 64-bit numeric, the padding of a CHAR.
TEST(WorkingQueryTest, EveryColumnTypeReadsWithItsOwnTypeAndFullPrecision) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(
      "create table x (v smallint, n41 numeric(4,1), n92 numeric(9,2), n184 numeric(18,4), "
      "bi bigint, f float, d date, tm time, ts timestamp, c char(5), vc varchar(8), "
      "bo boolean, cu char(4) character set utf8, vu varchar(6) character set utf8);"
      "insert into x values (-32768, -999.9, 1234567.89, -99999999999999.9999, "
      "9223372036854775807, 1.1, '2026-12-19', '10:11:12.5', '2026-12-19 15:29:19.1234', "
      "'ab', 'tail  ', true, '미수', '잔액 ');"
      "insert into x (v, n184, tm, ts) values (1, 0.05, '00:00:00', '2026-12-19 00:00:00');"
      "insert into x (v, n184) values (2, -0.0005);"
      "create table arr (a integer[3]);"));
  Connected c(fixture);
  db::TQuery query("Query3", c.database);
  query.SetSQL("select x.*, sum(n92) over () as total from x order by v");
  query.Open();
  using T = db::FieldType;
  const std::vector<T> types = {T::kInteger, T::kFloat,   T::kFloat,  T::kDecimal,  T::kInteger,
                                T::kFloat,   T::kDate,    T::kTime,   T::kDateTime, T::kString,
                                T::kString,  T::kInteger, T::kString, T::kString,   T::kDecimal};
  // Texts count characters, also in UTF-8.
  const std::vector<std::int32_t> sizes = {8, 8, 8, 20, 8, 8, 10, 13, 24, 5, 8, 8, 4, 6, 20};
  ASSERT_EQ(query.Fields().size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(query.Fields()[i].type, types[i]) << query.Fields()[i].name;
    EXPECT_EQ(query.Fields()[i].size, sizes[i]) << query.Fields()[i].name;
  }
  const std::vector<db::Value> first = {std::int64_t{-32768},
                                        -999.9,
                                        1234567.89,
                                        std::string("-99999999999999.9999"),
                                        std::int64_t{9223372036854775807},
                                        static_cast<double>(1.1f),
                                        std::string("2026-12-19"),
                                        std::string("10:11:12.5000"),
                                        std::string("2026-12-19 15:29:19.1234"),
                                        std::string("ab   "),
                                        std::string("tail  "),
                                        std::int64_t{1},
                                        std::string("미수  "),
                                        std::string("잔액 "),
                                        std::string("1234567.89")};
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(query.FieldValue(i), first[i]) << query.Fields()[i].name;
  }
  query.Next();
  EXPECT_EQ(query.FieldAsString("n184"), "0.0500");
  EXPECT_EQ(query.FieldAsFloat("n184"), 0.05);
  EXPECT_EQ(query.FieldAsString("tm"), "00:00:00.0000");
  EXPECT_EQ(query.FieldAsString("ts"), "2026-12-19 00:00:00.0000");
  query.Next();
  EXPECT_EQ(query.FieldAsString("n184"), "-0.0005");
  // A type the layer does not read is refused by the column's name, before any row is read.
  query.SetSQL("select a from arr");
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), "Column type not supported: A");
}

TEST(WorkingQueryTest, ColumnsDescribeTheirTableKeyAndNullability) {
  fbtest::TestDatabase fixture;
  Connected c(fixture);
  db::TQuery query("Query2", c.database);
  query.SetSQL("select ilja, seq, hap, hap + 1 as more from r_mast");
  query.Open();
  const auto& fields = query.Fields();
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].table, "R_MAST");
  EXPECT_EQ(fields[0].origin, "ILJA");
  EXPECT_TRUE(fields[0].flags & db::kFieldKey);
  EXPECT_TRUE(fields[0].flags & db::kFieldRequired);
  EXPECT_TRUE(fields[1].flags & db::kFieldKey);
  EXPECT_FALSE(fields[2].flags & db::kFieldKey);
  EXPECT_TRUE(fields[3].flags & db::kFieldReadOnly);
  EXPECT_EQ(db::PrimaryKeyColumns(c.database, "r_mast"), (std::vector<std::string>{"ILJA", "SEQ"}));
  EXPECT_TRUE(db::PrimaryKeyColumns(c.database, "r_hyunjang").empty());
}

TEST(TransactionTest, ResultStaysReadableAfterItsCommitAndAutoCommitIsVisible) {
  fbtest::TestDatabase fixture(
      fbtest::Options().Sql("insert into r_mast (ilja, seq, hap) values ('2004-01-01', 1, 10);"));
  Connected a(fixture, "Database1");
  Connected b(fixture, "Database1");
  db::TQuery reader("Listquery", a.database);
  db::TQuery writer("listquery1", b.database);
  reader.SetSQL("select ilja, hap from r_mast");
  reader.Open();
  writer.SetSQL("update r_mast set hap = 99");
  writer.ExecSQL();  // commits on its own: a third connection sees it
  EXPECT_EQ(fixture.Scalar("select hap from r_mast"), "99");
  EXPECT_DOUBLE_EQ(reader.FieldAsFloat("hap"), 10);  // the fetched result is kept
  reader.Close();
  reader.Open();
  EXPECT_DOUBLE_EQ(reader.FieldAsFloat("hap"), 99);
}

TEST(TransactionTest, ExplicitTransactionCommitsOrRollsBackItsStatements) {
  fbtest::TestDatabase fixture(
      fbtest::Options().Sql("insert into r_mast (ilja, seq, hap) values ('2004-01-01', 1, 10);"));
  Connected c(fixture);
  db::TQuery query("Query2", c.database);
  for (bool commit : {false, true}) {
    c.database.StartTransaction();
    EXPECT_TRUE(c.database.InTransaction());
    EXPECT_THROW(c.database.StartTransaction(), com::EDatabaseError);
    query.SetSQL("update r_mast set hap = hap + 1");
    query.ExecSQL();
    query.SetSQL("select hap from r_mast");
    query.Open();
    EXPECT_DOUBLE_EQ(query.FieldAsFloat("hap"), 11);  // the transaction sees its own change
    EXPECT_EQ(fixture.Scalar("select hap from r_mast"), "10");  // not yet visible elsewhere
    commit ? c.database.Commit() : c.database.Rollback();
    EXPECT_FALSE(c.database.InTransaction());
    EXPECT_DOUBLE_EQ(query.FieldAsFloat("hap"), 11);  // still readable after the end
    // Committed, the change stays; rolled back, the row is as it was.
    EXPECT_EQ(fixture.Scalar("select hap from r_mast"), commit ? "11" : "10");
    query.Close();
    query.Open();
    EXPECT_DOUBLE_EQ(query.FieldAsFloat("hap"), commit ? 11 : 10);
  }
  EXPECT_EQ(fixture.Scalar("select hap from r_mast"), "11");
  EXPECT_THROW(c.database.Commit(), com::EDatabaseError);
}

// Selections on connections of their own count their rows while other connections change the
// same rows again and again, each change committed on its own (or refused by a concurrent one).
// No row's key changes, so every selection has every row: the engine's read-committed reading
// could skip a row whose newer versions were committed and cleaned up while it read the row.
TEST(TransactionTest, ASelectionMissesNoRowWhileOthersChangeAndCommitIt) {
  constexpr int kRows = 4;
  constexpr int kWriters = 8;
  constexpr int kReaders = 16;
  std::string rows;
  for (int seq = 1; seq <= kRows; ++seq)
    rows += "insert into r_mast (ilja, seq, hap) values ('2005-02-01', " + std::to_string(seq) +
            ", 0);";
  fbtest::TestDatabase fixture(fbtest::Options().Sql(rows));
  std::atomic<bool> stop{false};
  std::atomic<int> selections{0};
  std::atomic<int> short_selections{0};
  std::mutex failures_lock;
  std::vector<std::string> failures;
  const auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(failures_lock);
    failures.push_back(what);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      Connected c(fixture);
      db::TQuery change("Query1", c.database);
      change.SetSQL("update r_mast set hap = hap + 1 where seq = :s");
      for (int n = i; !stop; ++n) {
        change.SetParam("s", db::Value{static_cast<int64_t>(n % kRows + 1)});
        try {
          change.ExecSQL();
        } catch (const com::EDatabaseError&) {
          // another connection holds the row: the expected conflict
        }
      }
    });
  }
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&] {
      try {
        Connected c(fixture);
        db::TQuery selection("Query2", c.database);
        selection.SetSQL(
            "select * from r_mast where ilja >= :first and ilja <= :last order by ilja, seq");
        selection.SetParamText("first", "2005-01-01");
        selection.SetParamText("last", "2005-02-28");
        while (!stop) {
          selection.Open();
          if (selection.RecordCount() != kRows) ++short_selections;
          selection.Close();
          ++selections;
        }
      } catch (const com::Exception& e) {
        fail(e.Message());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(short_selections, 0) << "selections with a row missing, of " << selections;
}

TEST(TransactionTest, ARefusedCommitEndsTheTransactionAndLaterStatementsCommit) {
  fbtest::TestDatabase fixture(fbtest::Options().RefuseCommits().Sql(
      "insert into r_mast (ilja, seq, hap) values ('2004-01-01', 1, 10);"));
  Connected c(fixture);
  db::TQuery query("Query2", c.database);
  c.database.StartTransaction();
  query.SetSQL("update r_mast set hap = 20, bigo = 'refuse'");
  query.ExecSQL();
  EXPECT_THAT(ErrorOf([&] { c.database.Commit(); }), HasSubstr(fbtest::kRefusedCommitText));
  EXPECT_FALSE(c.database.InTransaction());
  EXPECT_EQ(fixture.Scalar("select hap from r_mast"), "10");

  // The connection's next statement runs on its own and commits; so does the next transaction.
  query.SetSQL("update r_mast set hap = 30");
  query.ExecSQL();
  EXPECT_EQ(fixture.Scalar("select hap from r_mast"), "30");
  c.database.StartTransaction();
  query.SetSQL("update r_mast set hap = 40");
  query.ExecSQL();
  c.database.Commit();
  EXPECT_EQ(fixture.Scalar("select hap from r_mast"), "40");
}

TEST(TransactionTest, LockedRowFailsAtOnceWithTheEngineMessage) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(
      "insert into r_hyunjang (grcd, code, misu_kum) values ('01', '001', '0');"));
  Connected holder(fixture);
  Connected other(fixture);
  db::TQuery hold("Query2", holder.database);
  db::TQuery meet("listquery1", other.database);
  holder.database.StartTransaction();
  hold.SetSQL("update r_hyunjang set misu_kum = '1' where grcd = '01'");
  hold.ExecSQL();
  meet.SetSQL("update r_hyunjang set misu_kum = '2' where grcd = :g");
  meet.SetParamText("g", "01");
  std::string message = ErrorOf([&] { meet.ExecSQL(); });
  EXPECT_THAT(message, HasSubstr("update conflicts with concurrent update"));
  holder.database.Rollback();
  meet.ExecSQL();  // once the lock is gone the statement runs
  EXPECT_EQ(fixture.Scalar("select misu_kum from r_hyunjang"), "2");
}

// The read-write transactions that other connections of the fixture's database hold open: a
// lasting one holds back the engine's garbage collection while it lives.
std::string WriteTransactionsOfOthers(fbtest::TestDatabase& fixture) {
  return fixture.Scalar(
      "select count(*) from mon$transactions"
      " where mon$read_only = 0 and mon$attachment_id <> current_connection");
}

// Within a RetainedCommits scope each write commits on its own, at once: another connection and
// the database's own later statements see it. A write that fails changes nothing and leaves the
// writes before it committed, the next write commits again, and the scope's end, by an exception
// too, leaves no write transaction open.
TEST(TransactionTest, RetainedCommitsCommitEachWriteOnItsOwnAndEndWithTheScope) {
  struct Case {
    const char* what;
    bool locked;              // another connection holds the row with seq 2 locked
    const char* failing_sql;  // a write of that row that fails
    std::string error;
  };
  const Case cases[] = {
      {"a row locked by another connection", true, "update r_mast set hap = 22 where seq = 2",
       "update conflicts with concurrent update"},
      {"a commit that a commit trigger refuses", false,
       "update r_mast set hap = 22, bigo = 'refuse' where seq = 2", fbtest::kRefusedCommitText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fbtest::TestDatabase fixture(fbtest::Options().RefuseCommits().Sql(
        "insert into r_mast (ilja, seq, hap) values ('2004-01-01', 1, 10);"
        "insert into r_mast (ilja, seq, hap) values ('2004-01-01', 2, 20);"
        "insert into r_mast (ilja, seq, hap) values ('2004-01-01', 3, 30);"));
    Connected module(fixture);
    Connected holder(fixture);
    db::TQuery query("listquery1", module.database);
    db::TQuery read("Listquery", module.database);
    db::TQuery hold("Query2", holder.database);
    if (c.locked) {
      holder.database.StartTransaction();
      hold.SetSQL("update r_mast set hap = 21 where seq = 2");
      hold.ExecSQL();
    }
    const char* const kHaps = "select hap from r_mast order by seq";
    try {
      db::RetainedCommits commits(module.database);
      query.SetSQL("update r_mast set hap = 11 where seq = 1");
      query.ExecSQL();
      EXPECT_EQ(fixture.Scalar("select hap from r_mast where seq = 1"), "11");
      read.SetSQL("select hap from r_mast where seq = 1");
      read.Open();
      EXPECT_DOUBLE_EQ(read.FieldAsFloat("hap"), 11);
      query.SetSQL(c.failing_sql);
      EXPECT_THAT(ErrorOf([&] { query.ExecSQL(); }), HasSubstr(c.error));
      if (holder.database.InTransaction()) holder.database.Rollback();
      EXPECT_EQ(fixture.Rows(kHaps),
                (std::vector<std::vector<std::string>>{{"11"}, {"20"}, {"30"}}));
      query.SetSQL("update r_mast set hap = 33 where seq = 3");
      query.ExecSQL();
      EXPECT_EQ(fixture.Rows(kHaps),
                (std::vector<std::vector<std::string>>{{"11"}, {"20"}, {"33"}}));
      // The lasting transaction that the writes share lives while the scope does.
      EXPECT_EQ(WriteTransactionsOfOthers(fixture), "1");
      throw com::Exception("the work ends");
    } catch (const com::Exception& e) {
      EXPECT_EQ(e.Message(), "the work ends");
    }
    EXPECT_EQ(WriteTransactionsOfOthers(fixture), "0");
    // Outside the scope a write commits on its own as before.
    query.SetSQL("update r_mast set hap = 12 where seq = 1");
    query.ExecSQL();
    EXPECT_EQ(fixture.Scalar("select hap from r_mast where seq = 1"), "12");
    EXPECT_EQ(WriteTransactionsOfOthers(fixture), "0");
  }
}

TEST(StatementCacheTest, AStatementRunAgainIsNotPreparedAgain) {
  fbtest::TestDatabase fixture;
  Connected c(fixture);
  db::TQuery first("listquery1", c.database);
  db::TQuery second("listquery3", c.database);
  const std::string sql = "select sum(hap) as yhap from r_mast where grcd = :g and ilja <= :j";
  first.SetSQL(sql);
  first.SetParamText("g", "01");
  first.SetParamText("j", "2004-12-31");
  first.Open();
  const int64_t after_first = c.database.PrepareCount();
  for (const char* date : {"2004-01-01", "2005-01-01-and-longer-than-the-column-x"}) {
    second.SetSQL(sql);  // another query with the same text shares the prepared statement
    second.SetParamText("g", "01");
    second.SetParamText("j", date);
    try {
      second.Open();
    } catch (const com::EDatabaseError&) {
      // a text longer than the column is the engine's truncation error; no new prepare either
    }
  }
  EXPECT_EQ(c.database.PrepareCount(), after_first);
  c.database.Close();
  first.Close();
  first.Open();  // a new connection prepares again
  EXPECT_GT(c.database.PrepareCount(), after_first);
}

// A query keeps the converted form of its text while the database lets go of the forms it keeps
// (more texts than it keeps have come since), and other queries of the same text keep theirs.
TEST(StatementCacheTest, AQueryKeepsItsTextWhileMoreTextsComeAndGo) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(
      "insert into r_mast (ilja, seq, grcd, hap) values ('2004-01-01', 1, '01', 10);"));
  Connected c(fixture);
  db::TQuery kept("listquery1", c.database);
  db::TQuery other("Query3", c.database);
  kept.SetSQL("select hap from r_mast where grcd = :g and seq = :s");
  kept.SetParamText("g", "01");
  kept.SetParamText("s", "1");
  for (int i = 0; i < 1000; ++i)
    other.SetSQL("select cast(:p" + std::to_string(i) + " as varchar(9)) from rdb$database");
  other.SetParamText("p999", "x");
  other.Open();
  EXPECT_EQ(other.FieldValue(0), db::Value(std::string("x")));
  kept.Open();
  EXPECT_DOUBLE_EQ(kept.FieldAsFloat("hap"), 10);
}

// Five sales, newest first by ilja; the statement has run once, so its kind is known and the
// next Open may fetch on demand.
constexpr const char* kFiveSales =
    "insert into r_mast (ilja, seq, hap) values ('2004-01-01', 1, 10);"
    "insert into r_mast (ilja, seq, hap) values ('2004-01-02', 1, 20);"
    "insert into r_mast (ilja, seq, hap) values ('2004-01-03', 1, 30);"
    "insert into r_mast (ilja, seq, hap) values ('2004-01-04', 1, 40);"
    "insert into r_mast (ilja, seq, hap) values ('2004-01-05', 1, 50);";
constexpr const char* kSalesNewestFirst = "select ilja, hap from r_mast order by ilja desc";

void OpenOnDemand(db::TQuery& query, const std::string& sql) {
  query.SetSQL(sql);
  query.Open();
  query.SetSQL(sql);
  query.Open(db::FetchMode::kOnDemand);
}

// The hap values from the current row to the end, then from First to the end again.
std::vector<double> WalkTwice(db::TQuery& query) {
  std::vector<double> seen;
  for (int pass = 0; pass < 2; ++pass) {
    for (; !query.Eof(); query.Next()) seen.push_back(query.FieldAsFloat("hap"));
    query.First();
  }
  return seen;
}

TEST(OnDemandTest, ReadsTheSameRowsAsAWholeFetchWhateverEndsTheCursor) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kFiveSales));
  const std::vector<double> all = {50, 40, 30, 20, 10, 50, 40, 30, 20, 10};
  struct Case {
    const char* label;
    int steps_first;  // Next calls before the interruption
    std::function<void(db::TDatabase&, db::TQuery&)> interrupt;
  };
  const Case cases[] = {
      {"walked to the end", 0, [](db::TDatabase&, db::TQuery&) {}},
      {"counted after one row", 1,
       [](db::TDatabase&, db::TQuery& q) { EXPECT_EQ(q.RecordCount(), 5); }},
      {"connection closed after two rows", 2, [](db::TDatabase& d, db::TQuery&) { d.Close(); }},
      {"same statement run by another query", 1,
       [](db::TDatabase& d, db::TQuery&) {
         db::TQuery other("listquery3", d);
         other.SetSQL(kSalesNewestFirst);
         other.Open(db::FetchMode::kOnDemand);
         EXPECT_EQ(other.RecordCount(), 5);
       }},
      {"definition on the connection", 1,
       [](db::TDatabase& d, db::TQuery&) {
         db::TQuery ddl("Query3", d);
         for (const char* sql : {"create table extra (id integer)", "drop table extra"}) {
           ddl.SetSQL(sql);
           ddl.ExecSQL();
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connected conn(fixture);
    db::TQuery query("listquery1", conn.database);
    OpenOnDemand(query, kSalesNewestFirst);
    std::vector<double> seen;
    for (int i = 0; i < c.steps_first; ++i, query.Next()) seen.push_back(query.FieldAsFloat("hap"));
    c.interrupt(conn.database, query);
    query.First();
    seen = WalkTwice(query);
    EXPECT_EQ(seen, all);
    EXPECT_EQ(query.RecordCount(), 5);
    EXPECT_EQ(query.RecNo(), 1);
  }
}

// A row that another connection's open transaction has changed is read, once the reader's wait
// for it has passed, as its last committed version: by a whole fetch, and by a fetch on demand
// that meets it after its first rows. Nothing fails and no row is missed.
TEST(OnDemandTest, ARowHeldLongerThanTheReaderWaitsIsReadAsItsLastCommittedVersion) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kFiveSales));
  Connected holder(fixture);
  holder.database.StartTransaction();
  db::TQuery change("Query1", holder.database);
  change.SetSQL("update r_mast set hap = hap + 1 where ilja = '2004-01-03'");
  change.ExecSQL();
  for (db::FetchMode mode : {db::FetchMode::kWhole, db::FetchMode::kOnDemand}) {
    SCOPED_TRACE(mode == db::FetchMode::kWhole ? "whole" : "on demand");
    Connected reading(fixture);
    db::TQuery query("listquery1", reading.database);
    // In the key's order the rows are read as they are fetched, not sorted at the first one.
    query.SetSQL("select ilja, hap from r_mast order by ilja, seq");
    query.Open(mode);
    EXPECT_EQ(WalkTwice(query), (std::vector<double>{10, 20, 30, 40, 50, 10, 20, 30, 40, 50}));
    EXPECT_EQ(query.RecordCount(), 5);
  }
  holder.database.Rollback();
}

TEST(OnDemandTest, EmptyResultLimitsAndClosingEarly) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(kFiveSales));
  Connected plain(fixture);
  db::TQuery query("listquery1", plain.database);
  OpenOnDemand(query, "select ilja, hap from r_mast where ilja > '2099'");
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.RecordCount(), 0);

  Connected limited(fixture);
  for (auto& [key, value] : limited.database.Params)
    if (key == "MAX ROWS") value = "3";
  db::TQuery capped("listquery1", limited.database);
  OpenOnDemand(capped, kSalesNewestFirst);
  EXPECT_EQ(WalkTwice(capped), (std::vector<double>{50, 40, 30, 50, 40, 30}));
  EXPECT_EQ(capped.RecordCount(), 3);

  // A query closed before its last row ends its cursor; the rows written meanwhile by others
  // are read by the next run.
  OpenOnDemand(query, kSalesNewestFirst);
  query.Close();
  fixture.Exec("update r_mast set hap = hap + 1");
  query.Open(db::FetchMode::kOnDemand);
  EXPECT_EQ(WalkTwice(query), (std::vector<double>{51, 41, 31, 21, 11, 51, 41, 31, 21, 11}));
}

// The rows of a result kept as row bytes: the same values and moves as the same result fetched
// whole, and bytes that are those values in their packet form, over rows of every column type,
// ten thousand rows that fill several chunks, and a BLOB larger than a chunk among them.
TEST(PackedTest, ReadsAndMovesAsAWholeFetchAndHoldsTheValuesPacketForm) {
  fbtest::TestDatabase fixture(fbtest::Options().Sql(
      "create table p (id integer, n92 numeric(9,2), n184 numeric(18,4), f float, "
      "d double precision, dt date, tm time, ts timestamp, c char(5), vc varchar(120), "
      "bo boolean, cu char(4) character set utf8, m blob sub_type text, b blob);"
      "insert into p values (0, 1234567.89, -99999999999999.9999, 1.1, 2.25, '2026-12-19', "
      "'10:11:12.5', '2026-12-19 15:29:19.1234', 'ab', 'tail  ', true, '미수', 'memo', NULL);"
      "insert into p (id) values (1);"
      "create table dg (n integer);"
      "insert into dg select 0 from rdb$database union all select 1 from rdb$database union all "
      "select 2 from rdb$database union all select 3 from rdb$database union all "
      "select 4 from rdb$database union all select 5 from rdb$database union all "
      "select 6 from rdb$database union all select 7 from rdb$database union all "
      "select 8 from rdb$database union all select 9 from rdb$database;"
      "insert into p (id, vc, d) select 2 + a.n + 10 * b.n + 100 * c.n + 1000 * d.n, "
      "lpad('', 100, 'x') || a.n || b.n || c.n || d.n, a.n / 8.0 from dg a, dg b, dg c, dg d;"));
  Connected c(fixture);
  db::TQuery write("Query3", c.database);
  write.SetSQL("insert into p (id, b) values (10002, :b)");
  const db::Blob large(3 << 20, 0xAB);  // three times a chunk
  write.SetParam("b", db::Value(large));
  write.ExecSQL();
  write.SetSQL("insert into p (id, vc) values (10003, 'after the BLOB')");
  write.ExecSQL();

  const std::string sql = "select * from p order by id";
  db::TQuery whole("listquery1", c.database);
  whole.SetSQL(sql);
  whole.Open();
  db::TQuery packed("Query2", c.database);
  packed.SetSQL(sql);
  packed.Open(db::FetchMode::kPacked);
  ASSERT_EQ(whole.Packed(), nullptr);
  ASSERT_NE(packed.Packed(), nullptr);
  ASSERT_EQ(packed.RecordCount(), 10004);
  ASSERT_EQ(packed.Packed()->Rows(), 10004);
  EXPECT_EQ(packed.Fields().size(), whole.Fields().size());

  // The bytes of rows [first, first + count) as a data packet writes them value by value.
  std::vector<std::vector<db::Value>> rows;
  for (; !whole.Eof(); whole.Next()) {
    rows.emplace_back();
    for (std::size_t i = 0; i < whole.Fields().size(); ++i)
      rows.back().push_back(whole.FieldValue(i));
  }
  auto encoded = [&](int first, int count) {
    std::vector<std::uint8_t> bytes;
    for (int r = first; r < first + count; ++r) {
      bytes.resize(bytes.size() + db::kRowHeadBytes);
      db::PutRowHead(bytes.data() + bytes.size() - db::kRowHeadBytes, rows[r].size());
      for (const db::Value& v : rows[r]) db::AppendValue(bytes, v);
    }
    return bytes;
  };
  for (auto [first, count] : {std::pair{0, 10004}, {0, 2}, {5, 3000}, {9990, 14}, {10002, 1}}) {
    SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(count));
    std::vector<std::uint8_t> bytes;
    int pieces_rows = 0;
    packed.Packed()->Pieces(first, count, [&](std::span<const std::uint8_t> piece, int n) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      pieces_rows += n;
    });
    EXPECT_EQ(pieces_rows, count);
    EXPECT_EQ(bytes.size(), packed.Packed()->Bytes(first, count));
    EXPECT_TRUE(bytes == encoded(first, count));
  }

  // Every value of every row, walked twice, and moves by many rows at once.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t r = 0; r < rows.size(); ++r, packed.Next()) {
      ASSERT_FALSE(packed.Eof());
      ASSERT_EQ(packed.RecNo(), static_cast<int>(r) + 1);
      for (std::size_t i = 0; i < rows[r].size(); ++i)
        ASSERT_EQ(packed.FieldValue(i), rows[r][i])
            << "row " << r << ", " << packed.Fields()[i].name;
    }
    EXPECT_TRUE(packed.Eof());
    EXPECT_EQ(packed.RecNo(), 10004) << "the end test leaves the last row current";
    packed.First();
  }
  EXPECT_EQ(packed.FieldAsString("ts"), "2026-12-19 15:29:19.1234");
  EXPECT_EQ(packed.FieldAsString("cu"), "미수  ");
  packed.MoveBy(10002);
  EXPECT_EQ(packed.RecNo(), 10003);
  EXPECT_EQ(std::get<db::Blob>(packed.FieldValue(13)), large);
  EXPECT_FALSE(packed.Eof());
  packed.MoveBy(2);
  EXPECT_TRUE(packed.Eof());
  EXPECT_EQ(packed.FieldAsString("vc"), "after the BLOB");
  packed.Close();
  EXPECT_EQ(packed.Packed(), nullptr);
}

// A selectable procedure that changes rows commits them at every run, however it is fetched: a
// write met at a later row of an on-demand fetch (in its read-only transaction) changes nothing
// and the statement runs again whole.
TEST(TransactionTest, QueryThatWritesRowsCommitsEveryTimeItRuns) {
  struct Case {
    const char* body;
    db::FetchMode mode;
    std::vector<double> rows;
  };
  const Case cases[] = {
      {"update r_mast set hap = hap + 1; n = 1; suspend;", db::FetchMode::kWhole, {1, 1}},
      {"update r_mast set hap = hap + 1; n = 1; suspend;", db::FetchMode::kOnDemand, {1, 1}},
      {"n = 1; suspend; update r_mast set hap = hap + 1; n = 2; suspend;",
       db::FetchMode::kOnDemand,
       {1, 2, 1, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    fbtest::TestDatabase fixture(
        fbtest::Options().Sql("insert into r_mast (ilja, seq, hap) values ('2004-01-01', 1, 0);"));
    Connected c(fixture);
    db::TQuery query("Query3", c.database);
    query.SetSQL(std::string("create procedure bump returns (n integer) as begin ") + k.body +
                 " end");
    query.ExecSQL();
    for (int run = 0; run < 3; ++run) {
      query.SetSQL("select n from bump");
      query.Open(k.mode);
      std::vector<double> seen;
      for (int pass = 0; pass < 2; ++pass, query.First())
        for (; !query.Eof(); query.Next()) seen.push_back(query.FieldAsFloat("n"));
      EXPECT_EQ(seen, k.rows);
    }
    query.Close();
    EXPECT_EQ(fixture.Scalar("select hap from r_mast"), "3");
  }
}

TEST(SessionTest, StoppingASessionClosesItsDatabases) {
  fbtest::TestDatabase fixture;
  db::TSession session("Session1");
  Connected c(fixture);
  c.database.SetSession(&session);
  db::TQuery query("Query1", c.database);
  query.SetSQL("select count(*) as n from r_mast");
  query.Open();  // opening starts the session
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(c.database.Connected());
  session.Stop();
  EXPECT_FALSE(c.database.Connected());
  EXPECT_FALSE(session.Active());
}

TEST(ScriptTest, SplitsAtSemicolonsOutsideLiteralsAndComments) {
  struct Case {
    const char* script;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"a; b;", {"a", " b"}},
      {"insert into t values ('x;y'); -- c;d\n b", {"insert into t values ('x;y')", " -- c;d\n b"}},
      {"/* a; */ ;; -- only a comment\n", {}},
      {"select \"a;b\" from t", {"select \"a;b\" from t"}},
  };
  for (const Case& c : cases) EXPECT_EQ(db::SplitStatements(c.script), c.statements) << c.script;
}

}  // namespace
