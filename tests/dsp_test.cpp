// The providers of Tdorva on real databases: the sales selection and its paging through DSP2,
// statement texts through DSP3, the failures of DSP1 and of DSP2 before any selection, changes
// applied under MaxErrors while a second module changes the same rows, the update table of a
// statement, changes that cannot be written, a commit the database refuses, and row requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datamodule/rd_md.h"
#include "platform/com/exception.h"
#include "platform/provider/datapacket.h"
#include "platform/provider/provider.h"
#include "platform/regional/codepage.h"
#include "tests/support/fbtest.h"

namespace {

using provider::ChangePacket;
using provider::ChangeRow;
using provider::DataPacket;
using provider::RowState;

// Sales lines stored out of order; a date holding a quote and a row whose remark is NULL.
constexpr const char* kSalesSql =
    "insert into r_mast (ilja, seq, hap, bigo) values ('2024-01-03', 2, 500, 'e');"
    "insert into r_mast (ilja, seq, hap, bigo) values ('2024-01-01', 2, 200, 'b');"
    "insert into r_mast (ilja, seq, hap, bigo) values ('2024-01-02', 1, 300, 'c');"
    "insert into r_mast (ilja, seq, hap, bigo) values ('2024-01-01', 1, 100, 'a');"
    "insert into r_mast (ilja, seq, hap, bigo) values ('2024-01-03', 1, 400, NULL);"
    "insert into r_mast (ilja, seq, hap, bigo) values ('2024-02-01', 1, 600, 'f');"
    "insert into r_mast (ilja, seq, hap, bigo) values ('2024-0''01', 1, 700, 'q');";

// Starts every database of these tests from the same seven sales lines. The caller may still
// adjust the returned options before a TestDatabase is built from them, as the test of a missing
// database file and the commit trigger fixture do.
fbtest::Options WithSales() {
  fbtest::Options options;
  options.extra_sql = kSalesSql;
  return options;
}

// Turns a call into a comparable text. A call that returns normally yields "no exception", so a
// missing failure shows up as a plain message mismatch. Only com::Exception is caught; another
// exception type leaves the function and fails the test by itself.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const com::Exception& e) {
    return e.Message();
  }
  return "no exception";
}

// One answer of AS_GetRecords. recs starts at -1, which no record count equals, so a provider that
// leaves it unwritten is noticed.
struct Fetched {
  DataPacket packet;
  std::int32_t recs = -1;
  bool empty = false;  // the result variant stayed empty
};

// Sends one fetch the way a client does and decodes the packet. params is taken by value because
// the call gets a pointer to it and may write through it; the caller's variant stays as it was.
Fetched Fetch(Tdorva& m, const std::u16string& provider, std::int32_t count,
              std::int32_t options = 0, const std::u16string& text = u"",
              com::Variant params = {}) {
  Fetched f;
  // Seeded with a number, so an empty result proves that the provider cleared the variant and not
  // that it left it alone.
  com::Variant result = com::Variant::I4(9);
  m.AS_GetRecords(provider, count, &f.recs, options, text, &params, nullptr, &result);
  f.empty = result.IsEmpty();
  // An empty result holds no bytes to decode; packet then stays default, without rows or
  // description.
  if (!f.empty) f.packet = provider::DecodeDataPacket(result.AsBytes());
  return f;
}

// "ilja/seq" of each row; the selection's first two columns are ilja and seq.
std::vector<std::string> Keys(const DataPacket& p) {
  // std::get throws when the first column is no text or the second no 64-bit integer, so a NULL
  // key or a changed column order fails the test instead of giving a wrong key.
  std::vector<std::string> keys;
  for (const provider::Row& r : p.rows) {
    keys.push_back(std::get<std::string>(r[0]) + "/" +
                   std::to_string(std::get<std::int64_t>(r[1])));
  }
  return keys;
}

using Keys_ = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so rows changed or committed by one test
// are not seen by the next.
class DspTest : public ::testing::Test {
 protected:
  fbtest::TestDatabase fixture_{WithSales()};
};

TEST_F(DspTest, ProvidersAreDsp1ToDsp3OnQuery1ToQuery3) {
  Tdorva m(fixture_.Settings());
  com::Variant names;
  m.AS_GetProviderNames(&names);
  ASSERT_EQ(names.Type(), com::kVariantArray);
  std::vector<std::u16string> got;
  for (const com::Variant& v : names.AsArray()) got.push_back(v.AsBstr());
  EXPECT_EQ(got, (std::vector<std::u16string>{u"DSP1", u"DSP2", u"DSP3"}));

  ASSERT_EQ(m.Providers().size(), 3u);
  // Compares addresses: each provider must point at the query member of this very module, not at
  // an equal one.
  EXPECT_EQ(m.Providers()[0]->DataSet, &m.Query1);
  EXPECT_EQ(m.Providers()[1]->DataSet, &m.Query2);
  EXPECT_EQ(m.Providers()[2]->DataSet, &m.Query3);
  EXPECT_EQ(m.DSP3.Options, provider::poAllowCommandText);
  EXPECT_EQ(m.DSP2.Options, 0u);

  // DSP2 has no statement until mast_select gives Query2 one, so this call must come before the
  // fetch.
  m.mast_select(u"2024-01-01", u"2024-01-01", nullptr);
  // Provider names match regardless of case, but they are not trimmed: the trailing blank in the
  // next request makes the name unknown, and the message repeats it as it was sent.
  EXPECT_EQ(Keys(Fetch(m, u"dsp2", -1).packet), (Keys_{"2024-01-01/1", "2024-01-01/2"}));
  EXPECT_EQ(MessageOf([&] { Fetch(m, u"DSP2 ", -1); }), "Provider not exported: DSP2 ");
}

// A request on a query without a statement has to fail with the name of that query in front,
// whichever call opens it. All cases run on one module, so a failed request must not leave behind
// anything that changes the next one.
TEST_F(DspTest, RequestsWithoutAStatementFailWithTheQueryName) {
  Tdorva m(fixture_.Settings());
  com::Variant params;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  // DSP1 refuses a statement text before it looks for a statement of its own, since its options
  // lack poAllowCommandText; that is why this case has another message than the plain fetch.
  const std::vector<Case> cases = {
      {"DSP1 fetch", [&] { Fetch(m, u"DSP1", -1); }, "Query1: No SQL statement available"},
      {"DSP1 with a text", [&] { Fetch(m, u"DSP1", -1, 0, u"select * from r_mast"); },
       "CommandText changes are not allowed"},
      {"DSP1 execute", [&] { m.AS_Execute(u"DSP1", u"", &params, nullptr); },
       "Query1: No SQL statement available"},
      {"DSP2 before mast_select", [&] { Fetch(m, u"DSP2", 2); },
       "Query2: No SQL statement available"},
      {"DSP3 before any text", [&] { Fetch(m, u"DSP3", -1, provider::grMetaData); },
       "Query3: No SQL statement available"},
      // A row request opens the query before it reads the row it is given.
      {"DSP1 row request",
       [&] {
         m.AS_RowRequest(u"DSP1", com::Variant(), provider::rrCurrentValues, nullptr, nullptr);
       },
       "Query1: No SQL statement available"},
      {"DSP2 row request before mast_select",
       [&] { m.AS_RowRequest(u"DSP2", com::Variant::Null(), 0, nullptr, nullptr); },
       "Query2: No SQL statement available"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.call), c.message) << c.what;
  EXPECT_FALSE(m.Query1.Active());

  // Seeded with a number, so the Null afterwards shows that the call wrote its answer for a query
  // without parameters.
  com::Variant none = com::Variant::I4(1);
  m.AS_GetParams(u"DSP1", nullptr, &none);
  EXPECT_TRUE(none.IsNull());

  m.mast_select(u"2024-01-01", u"2024-01-03", nullptr);
  // mast_select leaves Query2 open, and params carries no parameter list that would make the
  // request close it first, so executing is refused.
  EXPECT_EQ(MessageOf([&] { m.AS_Execute(u"DSP2", u"", &params, nullptr); }),
            "Query2: Cannot perform this operation on an open dataset");
}

// Successive fetches on one module continue where the last packet ended. A packet with fewer rows
// than asked for marks the end, and the request after it starts again from the first row.
TEST_F(DspTest, FetchesPageAndRestartAfterTheLastPacket) {
  // One selection and the keys expected from each successive fetch of count rows; an empty list
  // stands for a packet without rows.
  struct Case {
    const char* what;
    std::u16string from, to;
    std::int32_t count;
    std::vector<Keys_> fetches;
  };
  // The selection's order, by ilja and then seq, which differs from the order the lines were
  // inserted in. The row dated 2024-0'01 stays out because a quote sorts before the digit 1.
  const Keys_ five = {"2024-01-01/1", "2024-01-01/2", "2024-01-02/1", "2024-01-03/1",
                      "2024-01-03/2"};
  // With count 2, five rows come as 2, 2 and 1; the short third packet ends the run, so the fourth
  // request restarts. Four rows come as 2 and 2, both full, so the end shows only in an empty
  // third packet. Between 2024-0 and 2024-01 lies just 2024-0'01: the quote sorts before 1, and
  // 2024-01-01 sorts after its own prefix 2024-01. By the same rule 2024-01-03 lies below
  // 2024-01-03 23:59.
  const std::vector<Case> cases = {
      {"count 2 over five rows",
       u"2024-01-01",
       u"2024-01-03",
       2,
       {{five[0], five[1]}, {five[2], five[3]}, {five[4]}, {five[0], five[1]}}},
      {"count 2 over four rows",
       u"2024-01-02",
       u"2024-02-01",
       2,
       {{"2024-01-02/1", "2024-01-03/1"},
        {"2024-01-03/2", "2024-02-01/1"},
        {},
        {"2024-01-02/1", "2024-01-03/1"}}},
      {"count -1 twice", u"2024-01-01", u"2024-01-03", -1, {five, five}},
      {"first date after the second", u"2024-01-03", u"2024-01-01", -1, {{}, {}}},
      {"dates compared as texts", u"2024-0", u"2024-01", -1, {{"2024-0'01/1"}}},
      {"a date holding a quote", u"2024-0'01", u"2024-0'01", 5, {{"2024-0'01/1"}}},
      {"a last date with a time of day",
       u"2024-01-03",
       u"2024-01-03 23:59",
       -1,
       {{"2024-01-03/1", "2024-01-03/2"}}},
  };
  for (const Case& c : cases) {
    // A new module for each case, so no paging position carries over from the case before.
    Tdorva m(fixture_.Settings());
    m.mast_select(c.from, c.to, nullptr);
    for (std::size_t i = 0; i < c.fetches.size(); ++i) {
      const Fetched f = Fetch(m, u"DSP2", c.count);
      EXPECT_EQ(Keys(f.packet), c.fetches[i]) << c.what << ", fetch " << i + 1;
      // The record count reported beside the packet must agree with the rows in it, also for an
      // empty packet, where it is 0.
      EXPECT_EQ(f.recs, static_cast<std::int32_t>(c.fetches[i].size())) << c.what;
      EXPECT_FALSE(f.packet.has_metadata) << c.what;
    }
    // mast_select opened the query, so the provider never closes it.
    EXPECT_TRUE(m.Query2.Active()) << c.what;
  }
}

// DSP2 packs mast_select's selection from the rows it keeps in their packet form: its packets
// are byte for byte those that DSP3 packs value by value from the same statement, whole and in
// pages, with the column description and without.
TEST_F(DspTest, PacketsOfTheSelectionAreThoseOfTheSameRowsPackedValueByValue) {
  const std::u16string text =
      u"SELECT * FROM r_mast WHERE ilja >= '2024-01-01' AND ilja <= '2024-01-03' "
      u"ORDER BY ilja, seq";
  // Returns the packet undecoded, because two packets can decode to equal rows and still differ in
  // their bytes.
  auto bytes = [](Tdorva& m, const std::u16string& provider, std::int32_t count,
                  std::int32_t options, const std::u16string& statement) {
    com::Variant result, params;
    std::int32_t recs = 0;
    m.AS_GetRecords(provider, count, &recs, options, statement, &params, nullptr, &result);
    return result.AsBytes();
  };
  // Over five rows, -1 sends everything at once, 2 gives pages of 2, 2 and 1, and 3 gives pages of
  // 3 and 2.
  for (std::int32_t count : {-1, 2, 3}) {
    for (std::int32_t options : {0, 1}) {
      SCOPED_TRACE("count " + std::to_string(count) + ", options " + std::to_string(options));
      Tdorva m(fixture_.Settings());
      m.mast_select(u"2024-01-01", u"2024-01-03", nullptr);
      // An empty text in the later requests means the statement already held, so the text has to
      // be handed over once first. A count of 0 reads no row and leaves the first page to start at
      // row one.
      bytes(m, u"DSP3", 0, 0, text);  // DSP3 takes the statement: a packet of no rows
      // Four pages reach past the end for every count, so the restart is compared too: with count
      // 2 the fourth page is the first one again, with count 3 the third is.
      for (int page = 0; page < 4; ++page) {
        const std::vector<std::uint8_t> kept = bytes(m, u"DSP2", count, options, u"");
        // Both providers get the same sequence of requests, one each per round; skipping one would
        // shift their pages against each other.
        const std::vector<std::uint8_t> by_value = bytes(m, u"DSP3", count, options, u"");
        EXPECT_TRUE(kept == by_value) << "page " << page;
        EXPECT_EQ(provider::DecodeDataPacket(kept).rows.size(),
                  provider::DecodeDataPacket(by_value).rows.size());
      }
    }
  }
  // The packet shares the kept rows instead of copying them, and keeps them when the selection
  // is let go before the packet is read.
  Tdorva m(fixture_.Settings());
  m.mast_select(u"2024-01-01", u"2024-01-03", nullptr);
  com::Variant packet, params;
  std::int32_t recs = 0;
  m.AS_GetRecords(u"DSP2", -1, &recs, 1, u"", &params, nullptr, &packet);
  // A packet held in pieces is what shows that the rows are shared. This must be checked before
  // anything asks for the variant as one buffer.
  ASSERT_NE(packet.AsPieces(), nullptr);
  // Copied while still in pieces, so the copy too depends on the kept rows and is the one read
  // after they are let go.
  const com::Variant copy = packet;
  // The first date lies after the last, so this selection has no rows and replaces the five that
  // the packet was made from; closing the query then drops what is left.
  m.mast_select(u"2024-01-03", u"2024-01-01", nullptr);
  m.Query2.Close();
  const DataPacket read = provider::DecodeDataPacket(copy.AsBytes());
  EXPECT_EQ(Keys(read), (Keys_{"2024-01-01/1", "2024-01-01/2", "2024-01-02/1", "2024-01-03/1",
                               "2024-01-03/2"}));
  // Comparing the two variants joins the pieces of packet into one buffer, which is why the pieces
  // are gone on the next line and why the earlier check cannot be moved below this one.
  EXPECT_EQ(copy, packet);
  EXPECT_EQ(packet.AsPieces(), nullptr) << "compared as one buffer";
}

// Paging belongs to the open selection: replacing the selection halfway through drops the position
// reached in the old one.
TEST_F(DspTest, ANewSelectionBetweenPartialFetchesStartsAtItsFirstRow) {
  Tdorva m(fixture_.Settings());
  // The out variant of mast_select starts with a value, so that finding it empty proves the call
  // cleared it.
  com::Variant out = com::Variant::I4(3);
  m.mast_select(u"2024-01-01", u"2024-01-03", &out);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(Keys(Fetch(m, u"DSP2", 2).packet), (Keys_{"2024-01-01/1", "2024-01-01/2"}));
  // Only two of five rows have been sent at this point. A position kept from the old selection
  // would skip both lines of 2024-01-03 and begin with 2024-02-01.
  m.mast_select(u"2024-01-03", u"2024-12-31", nullptr);
  EXPECT_EQ(Keys(Fetch(m, u"DSP2", 2).packet), (Keys_{"2024-01-03/1", "2024-01-03/2"}));
  EXPECT_EQ(Keys(Fetch(m, u"DSP2", 2).packet), (Keys_{"2024-02-01/1"}));

  // Count 0 with a restart sends nothing at all; Count 0 alone sends the description.
  const Fetched reset = Fetch(m, u"DSP2", 0, provider::grReset);
  EXPECT_TRUE(reset.empty);
  const Fetched described = Fetch(m, u"DSP2", 0);
  ASSERT_TRUE(described.packet.has_metadata);
  EXPECT_EQ(described.recs, 0);
  std::vector<std::string> keys;
  // The description marks the key columns, and their names arrive in upper case although the
  // statement wrote them in lower case. Later tests compare field names such as HAP exactly.
  for (const db::FieldDesc& f : described.packet.fields) {
    if (f.flags & db::kFieldKey) keys.push_back(f.name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"ILJA", "SEQ"}));
  // Neither request with count 0 used up a row, so this fetch gets the first one.
  EXPECT_EQ(Keys(Fetch(m, u"DSP2", 1).packet), (Keys_{"2024-01-03/1"}));
}

// Without a database file, opening fails after the statement has been set. Query2 must be left
// closed but usable, so that a later fetch can open it once the database can be reached. The test
// builds its own database because DspTest's fixture already has its file.
TEST(MastSelectTest, AFailedOpenLeavesQuery2ClosedWithTheNewStatement) {
  fbtest::Options options = WithSales();
  options.create_file = false;
  fbtest::TestDatabase fixture(options);
  Tdorva m(fixture.Settings());
  EXPECT_THROW(m.mast_select(u"2024-01-01", u"2024-01-03", nullptr), com::EDatabaseError);
  EXPECT_FALSE(m.Query2.Active());
  EXPECT_NE(m.Query2.SQL().find("r_mast"), std::string::npos);

  // The next fetch opens the query itself, so it closes it after the last packet.
  fixture.CreateFile();
  // Five rows each time: the first fetch opens Query2 and closes it after the last row, and the
  // second opens it again. When mast_select opened the query, as in the paging test, it stays open
  // instead.
  EXPECT_EQ(Fetch(m, u"DSP2", -1).recs, 5);
  EXPECT_FALSE(m.Query2.Active());
  EXPECT_EQ(Fetch(m, u"DSP2", -1).recs, 5);
}

// Follows one statement of DSP3 through its life: run with parameters, run again without a text,
// its parameters reported, then another statement executed in its place.
TEST_F(DspTest, StatementTextsOfDsp3RunWithTheRequestsParameters) {
  Tdorva m(fixture_.Settings());
  const std::u16string text = u"select ilja, seq from r_mast where ilja = :d order by seq";
  // The parameter is called D here and :d in the statement, so names must match regardless of
  // case.
  const com::Variant params = com::Variant::Bytes(provider::EncodeParamList(
      {{"D", std::string("2024-01-01"), db::FieldType::kString, provider::ParamType::kInput}}));
  EXPECT_EQ(Keys(Fetch(m, u"DSP3", -1, 0, text, params).packet),
            (Keys_{"2024-01-01/1", "2024-01-01/2"}));
  EXPECT_FALSE(m.Query3.Active()) << "the provider opened it, so it closed it after the last row";

  // The next request without a text runs the same statement again from its first row.
  EXPECT_EQ(Keys(Fetch(m, u"DSP3", 1).packet), (Keys_{"2024-01-01/1"}));
  // One of two rows has been sent and the packet was full, so the query has to stay open for the
  // next request to continue.
  EXPECT_TRUE(m.Query3.Active());
  EXPECT_EQ(Keys(Fetch(m, u"DSP3", 1).packet), (Keys_{"2024-01-01/2"}));

  com::Variant reported;
  // The value sent with the first request is still held: the two fetches in between gave no
  // parameters and ran with the same date.
  m.AS_GetParams(u"DSP3", nullptr, &reported);
  const provider::ParamList list = provider::DecodeParamList(reported.AsBytes());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].value, db::Value(std::string("2024-01-01")));

  // Executing needs a closed query; parameters given with the request close it.
  com::Variant exec_params = com::Variant::Bytes(provider::EncodeParamList(
      {{"b", std::string("x:y"), std::nullopt, provider::ParamType::kInput},
       {"d", std::string("2024-01-02"), std::nullopt, provider::ParamType::kInput}}));
  // Query3 was left open by the paged fetches above. The value x:y holds a colon, which must not
  // be read as a parameter marker; it reaches the row unchanged because it travels as a value and
  // not as statement text.
  m.AS_Execute(u"DSP3", u"update r_mast set bigo = :b where ilja = :d", &exec_params, nullptr);
  // The variant goes in and out: this request has input parameters only and hands back Null in
  // place of the list it was given.
  EXPECT_TRUE(exec_params.IsNull());
  EXPECT_EQ(fixture_.Scalar("select bigo from r_mast where ilja = '2024-01-02'"), "x:y");
}

// A change of hap in a fetched row: all old values, one changed column.
ChangeRow NewHap(const DataPacket& fetched, std::size_t row, double hap) {
  ChangeRow c{RowState::kModified, fetched.rows[row], {}};
  // std::nullopt means that the column is not part of the change. That differs from a db::Value
  // holding NULL, which is a value to be written.
  c.changed.assign(fetched.fields.size(), std::nullopt);
  for (std::size_t i = 0; i < fetched.fields.size(); ++i) {
    if (fetched.fields[i].name == "HAP") c.changed[i] = db::Value{hap};
  }
  return c;
}

// The outcome of one update request. errors stays without entries when the provider returns a Null
// result, and error_count starts at -1 so that an unwritten count cannot pass for success.
struct Applied {
  std::int32_t error_count = -1;
  provider::ErrorPacket errors;
};

// Sends the changes in their encoded form, as a client would, so encoding and decoding are tested
// along with the update itself. Failed rows come back in the result and do not raise an exception;
// a request that fails as a whole does.
Applied Apply(Tdorva& m, const std::u16string& provider, const ChangePacket& changes,
              std::int32_t max_errors) {
  Applied a;
  com::Variant result;
  m.AS_ApplyUpdates(provider, com::Variant::Bytes(provider::EncodeChangePacket(changes)),
                    max_errors, &a.error_count, nullptr, &result);
  if (!result.IsNull()) a.errors = provider::DecodeErrorPacket(result.AsBytes());
  return a;
}

TEST_F(DspTest, ChangesApplyUnderMaxErrorsWhileAnotherModuleChangesTheSameRows) {
  // The first two rows of the request fail. Limit 0 is exceeded by the first failure: one error,
  // rolled back. Limit 1 allows that one but not the second: two errors, rolled back. Limit 2 is
  // reached and not exceeded, so the good rows are committed. -1 sets no limit, with the same
  // outcome.
  struct Case {
    std::int32_t max_errors;
    std::int32_t error_count;
    // Whether the change, the deletion and the insertion after the two failed rows are in the
    // database afterwards.
    bool others_committed;
  };
  // The request: a row the other module changed meanwhile, a row that repeats a key, then a
  // good change, a deletion and an insertion.
  // A limit below -1 counts as 0: stop and roll back at the first failed row.
  const std::vector<Case> cases = {{0, 1, false}, {1, 2, false},  {2, 2, true},
                                   {-1, 2, true}, {-2, 1, false}, {INT32_MIN, 1, false}};
  for (const Case& c : cases) {
    // A database for each case, because the cases that commit would change the rows the next one
    // starts from.
    fbtest::TestDatabase fixture(WithSales());
    Tdorva mine(fixture.Settings());
    Tdorva other(fixture.Settings());
    mine.mast_select(u"2024-01-01", u"2024-01-03", nullptr);
    // Read before the other module writes, so the old values in rows still say hap 100 when the
    // database already says 111.
    const DataPacket rows = Fetch(mine, u"DSP2", -1, provider::grMetaData).packet;
    other.mast_select(u"2024-01-01", u"2024-01-01", nullptr);
    const DataPacket theirs = Fetch(other, u"DSP2", -1, provider::grMetaData).packet;
    // The order matters: this change must be committed before mine applies its own, or the first
    // row of the request would succeed. An ASSERT, since the rest proves nothing without it.
    ASSERT_EQ(Apply(other, u"DSP2", {rows.fields, {NewHap(theirs, 0, 111)}, ""}, 0).error_count, 0);

    ChangePacket changes{rows.fields, {}, ""};
    changes.rows.push_back(NewHap(rows, 0, 150));  // changed by the other module
    // An insertion has no old values; the given ones are a full copy of 2024-01-01/2, which is
    // still in the table, so the primary key refuses it.
    ChangeRow repeat{RowState::kInserted, {}, {}};
    for (const db::Value& v : rows.rows[1]) repeat.changed.emplace_back(v);
    changes.rows.push_back(repeat);                // the key of row 2 again
    // The old values of 2024-01-03/1 include a NULL, which no SQL equality matches. The change
    // succeeds only if finding the row copes with that.
    changes.rows.push_back(NewHap(rows, 3, 450));  // its remark is NULL
    changes.rows.push_back({RowState::kDeleted, rows.rows[2], {}});
    ChangeRow fresh{RowState::kInserted, {}, {}};
    // Columns that are not given differ from columns given as NULL; only the two key columns
    // receive values below.
    for (std::size_t i = 0; i < rows.fields.size(); ++i) fresh.changed.emplace_back(std::nullopt);
    fresh.changed[0] = db::Value{std::string("2024-03-01")};
    fresh.changed[1] = db::Value{std::int64_t{1}};
    changes.rows.push_back(fresh);

    const Applied a = Apply(mine, u"dsp2", changes, c.max_errors);
    EXPECT_EQ(a.error_count, c.error_count) << c.max_errors;
    ASSERT_EQ(a.errors.entries.size(), static_cast<std::size_t>(c.error_count));
    EXPECT_EQ(a.errors.entries[0].row_index, 0u);
    EXPECT_EQ(a.errors.entries[0].message, "Record not found or changed by another user");
    // The failed change is sent back whole, old values and changes alike, so a client can show or
    // retry it without keeping its own copy.
    EXPECT_EQ(a.errors.entries[0].row, changes.rows[0]);
    // Each failed row carries the failure result the same failure gives a call.
    EXPECT_EQ(a.errors.entries[0].error_code, com::E_UNEXPECTED);
    if (c.error_count > 1) {
      EXPECT_EQ(a.errors.entries[1].row_index, 1u);
      EXPECT_EQ(a.errors.entries[1].error_code, com::E_UNEXPECTED);
      EXPECT_NE(a.errors.entries[1].message.find("PRIMARY"), std::string::npos)
          << a.errors.entries[1].message;
    }
    // In order: hap of 2024-01-01/1, hap of 2024-01-03/1, the number of lines of 2024-01-02 and
    // that of 2024-03-01. The first is 111 in both outcomes, as the other module's change must
    // survive; the rest show either all three good rows written (450, 0, 1) or none of them (400,
    // 1, 0).
    const std::vector<std::string> expected =
        c.others_committed ? std::vector<std::string>{"111", "450", "0", "1"}
                           : std::vector<std::string>{"111", "400", "1", "0"};
    // Gathers the state in a single row: max skips the NULLs that iif gives for all other lines,
    // which leaves the hap of the one wanted line, and the casts drop the decimals from the text.
    EXPECT_EQ(fixture.Rows("select cast(max(iif(ilja = '2024-01-01' and seq = 1, hap, null))"
                           " as integer), cast(max(iif(ilja = '2024-01-03' and seq = 1, hap,"
                           " null)) as integer), sum(iif(ilja = '2024-01-02', 1, 0)),"
                           " sum(iif(ilja = '2024-03-01', 1, 0)) from r_mast")[0],
              expected)
        << c.max_errors;
  }
}

// Old values alone cannot tell two equal rows apart. An update that hits both must not stand, and
// unlike an ordinary failed row it undoes the entire request even when MaxErrors sets no limit.
TEST_F(DspTest, AChangeThatHitsTwoRowsRollsTheWholeRequestBack) {
  fixture_.Exec(
      "insert into r_hyunjang (grcd, code, misu) values ('10', '001', 'H');"
      "insert into r_hyunjang (grcd, code, misu) values ('10', '001', 'H');"
      "insert into r_hyunjang (grcd, code, misu) values ('20', '002', 'T');");
  Tdorva m(fixture_.Settings());
  const DataPacket rows = Fetch(m, u"DSP3", -1, provider::grMetaData,
                                u"select grcd, code, misu from r_hyunjang order by grcd")
                              .packet;
  // Sorted by grcd, rows 0 and 1 are the equal pair and row 2 is the single one with code 002.
  ASSERT_EQ(rows.rows.size(), 3u);
  auto flag = [&](std::size_t row, const char* misu) {
    // The selection has exactly three columns, so three entries match the field list; index 2 is
    // misu.
    ChangeRow c{RowState::kModified, rows.rows[row], {std::nullopt, std::nullopt, std::nullopt}};
    c.changed[2] = db::Value{std::string(misu)};
    return c;
  };
  // The harmful change stands in the middle, so the test sees what happens to a row already
  // written before it and to one that comes after it.
  const ChangePacket changes{rows.fields, {flag(2, "G"), flag(0, "G"), flag(2, "H")}, ""};
  const Applied a = Apply(m, u"DSP3", changes, -1);
  // All three rows count as failed, although only the middle one hit two records: the others were
  // not kept either and say so with their own message.
  EXPECT_EQ(a.error_count, 3);
  ASSERT_EQ(a.errors.entries.size(), 3u);
  EXPECT_EQ(a.errors.entries[0].message, provider::kRequestRolledBack);
  EXPECT_EQ(a.errors.entries[1].message, "Update affected more than 1 record.");
  EXPECT_EQ(a.errors.entries[2].message, provider::kRequestRolledBack);
  for (const provider::ErrorEntry& e : a.errors.entries) EXPECT_EQ(e.error_code, com::E_UNEXPECTED);
  // Zero also covers row 2, whose first change was good by itself and had to be taken back.
  EXPECT_EQ(fixture_.Scalar("select count(*) from r_hyunjang where misu = 'G'"), "0");
}

// A NUL character would end a statement text at the engine, or a number or date that the engine
// reads from a text: every such text is refused whole before anything runs. A text column takes
// one as it stands.
TEST_F(DspTest, TextsHoldingANulCharacterAreRefusedBeforeTheyRun) {
  Tdorva m(fixture_.Settings());
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal; without it the string would end at the NUL and
  // the test would send a shorter text. Cut at offset 44 the statement would still be valid and
  // delete both lines of 2024-01-01 instead of one.
  const std::u16string delete_text = u"delete from r_mast where ilja = '2024-01-01'\0 and seq = 1"s;
  EXPECT_EQ(MessageOf([&] { m.AS_Execute(u"DSP3", delete_text, nullptr, nullptr); }),
            "Query3: the statement text holds a NUL character at offset 44");
  const std::u16string count_text =
      u"select count(*) from r_mast where ilja = '2024-01-01'\0 and seq = 1"s;
  EXPECT_EQ(MessageOf([&] { Fetch(m, u"DSP3", -1, 0, count_text); }),
            "Query3: the statement text holds a NUL character at offset 53");
  // The name must not be cut to DSP3, which would be a provider that exists.
  EXPECT_EQ(MessageOf([&] { Fetch(m, u"DSP3\0x"s, -1); }),
            "The provider name holds a NUL character at offset 4");

  m.mast_select(u"2024-01-01", u"2024-01-03", nullptr);
  const std::string selection = m.Query2.SQL();
  // The first ten characters form a valid date, so cutting the text at the NUL would quietly
  // select something the caller did not ask for.
  EXPECT_EQ(MessageOf([&] { m.mast_select(u"2024-01-01"s, u"2024-01-03\0x"s, nullptr); }),
            "The last date holds a NUL character at offset 10");
  EXPECT_TRUE(m.Query2.Active()) << "the refused selection left the open one alone";
  // All seven lines are still there: the refused deletion did not run even in part.
  EXPECT_EQ(fixture_.Scalar("select count(*) from r_mast"), "7");

  // Changes given as texts, as a client sends what it cannot type: the number column refuses the
  // text, the text column keeps all of it.
  std::vector<db::FieldDesc> fields(4);
  fields[0].name = "ILJA";
  // Just SEQ is described as a number. The other columns keep the default description, so the
  // value for HAP travels as a text and has to be turned into a number on its way to the column.
  fields[1] = {"SEQ", db::FieldType::kInteger, 8, 0, {}, {}};
  fields[2].name = "HAP";
  fields[3].name = "BIGO";
  // A NULL that is given as a value, as opposed to std::nullopt for a column left out.
  const db::Value null;
  // Two insertions with the NUL in different columns: in HAP at offset 2, where reading up to it
  // would give the number 12, and in BIGO, where it is an ordinary character.
  const ChangePacket changes{
      fields,
      {{RowState::kInserted,
        {},
        {db::Value{"2024-05-01"s}, db::Value{std::int64_t{1}}, db::Value{"12\0x"s}, null}},
       {RowState::kInserted,
        {},
        {db::Value{"2024-05-02"s}, db::Value{std::int64_t{1}}, null, db::Value{"a\0b"s}}}},
      ""};
  // Without an error limit the refused first row does not stop the second from being committed.
  const Applied a = Apply(m, u"DSP2", changes, -1);
  ASSERT_EQ(a.error_count, 1);
  EXPECT_EQ(a.errors.entries[0].row_index, 0u);
  EXPECT_NE(a.errors.entries[0].message.find(
                "holds a NUL character at offset 2, which a number cannot hold"),
            std::string::npos)
      << a.errors.entries[0].message;
  // Three bytes, so the NUL and the b after it were both stored. The filter leaves out the seven
  // original lines and would show 2024-05-01 if it had been written.
  EXPECT_EQ(fixture_.Rows("select ilja, octet_length(bigo) from r_mast where ilja >= '2024-05'"),
            (std::vector<std::vector<std::string>>{{"2024-05-02", "3"}}));
}

// A row request gets a row as the client last saw it and looks for it in the database. With
// rrCurrentValues the key is enough; with rrBlobs the old values must match as well.
TEST_F(DspTest, RowRequestsFindTheRowAgain) {
  Tdorva m(fixture_.Settings());
  Tdorva other(fixture_.Settings());
  const DataPacket rows = Fetch(m, u"DSP3", -1, provider::grMetaData,
                                u"select * from r_mast where ilja = '2024-01-01' order by seq")
                              .packet;
  other.mast_select(u"2024-01-01", u"2024-01-01", nullptr);
  const DataPacket theirs = Fetch(other, u"DSP2", -1, provider::grMetaData).packet;
  // Moves hap of 2024-01-01/2 from 200 to 222 after m has read it, so the copy in rows is out of
  // date from here on.
  ASSERT_EQ(Apply(other, u"DSP2", {theirs.fields, {NewHap(theirs, 1, 222)}, ""}, 0).error_count, 0);

  // A packet of one row with its own column description, still holding the old hap of 200.
  const com::Variant row2 =
      com::Variant::Bytes(provider::EncodeDataPacket({true, rows.fields, {rows.rows[1]}, ""}));
  com::Variant current;
  m.AS_RowRequest(u"DSP3", row2, provider::rrCurrentValues, nullptr, &current);
  const DataPacket now = provider::DecodeDataPacket(current.AsBytes());
  ASSERT_EQ(now.rows.size(), 1u);
  EXPECT_EQ(Keys(now), (Keys_{"2024-01-01/2"}));
  // Index 9 is the place of hap in the column order of r_mast, which select * follows; a column
  // added before it would shift the index.
  EXPECT_EQ(now.rows[0][9], db::Value(222.0)) << "current values, found by the key";
  EXPECT_FALSE(m.Query3.Active());
  // The same stale row as above: 200 no longer equals 222, so this kind of request does not find
  // it.
  EXPECT_EQ(MessageOf([&] { m.AS_RowRequest(u"DSP3", row2, provider::rrBlobs, nullptr, nullptr); }),
            "Record not found or changed by another user")
      << "the old values no longer match";

  // Replaces the statement without reading a row. The new one selects neither key column, so the
  // next request has nothing to find the row by.
  Fetch(m, u"DSP3", 0, 0, u"select hap, bigo from r_mast");
  EXPECT_EQ(MessageOf([&] {
              m.AS_RowRequest(u"DSP3", row2, provider::rrCurrentValues, nullptr, nullptr);
            }),
            "Unable to find record.  No key specified");

  // On DSP2, which mast_select opened, a row request leaves the paging where it was.
  m.mast_select(u"2024-01-01", u"2024-01-03", nullptr);
  EXPECT_EQ(Keys(Fetch(m, u"DSP2", 2).packet), (Keys_{"2024-01-01/1", "2024-01-01/2"}));
  m.AS_RowRequest(u"DSP2", row2, provider::rrCurrentValues, nullptr, &current);
  EXPECT_EQ(Keys(provider::DecodeDataPacket(current.AsBytes())), (Keys_{"2024-01-01/2"}));
  // The first packet took two rows, so this one starts at the third. Had the row request moved the
  // cursor to the row it found, the paging would have continued from there.
  EXPECT_EQ(Keys(Fetch(m, u"DSP2", 2).packet), (Keys_{"2024-01-02/1", "2024-01-03/1"}));
  EXPECT_TRUE(m.Query2.Active());
}

// A change of the named columns of a fetched row: all its old values, the given new values.
ChangeRow Modified(const DataPacket& fetched, std::size_t row,
                   const std::vector<std::pair<std::string, db::Value>>& values) {
  ChangeRow c{RowState::kModified, fetched.rows[row], {}};
  c.changed.assign(fetched.fields.size(), std::nullopt);
  for (const auto& [name, value] : values) {
    for (std::size_t i = 0; i < fetched.fields.size(); ++i) {
      if (fetched.fields[i].name == name) c.changed[i] = value;
    }
  }
  return c;
}

// A new row holding the values of a fetched row (nothing at all with `given` false).
ChangeRow Inserted(const DataPacket& fetched, std::size_t row, bool given = true) {
  ChangeRow c{RowState::kInserted, {}, {}};
  for (std::size_t i = 0; i < fetched.fields.size(); ++i) {
    c.changed.emplace_back(given ? std::optional<db::Value>(fetched.rows[row][i]) : std::nullopt);
  }
  return c;
}

// The request names no table, so the provider must take it from the statement. Picking r_ipkum in
// one of these texts would send the change to the wrong table and the row would fail.
TEST_F(DspTest, TheUpdateTableIsTheFirstTableAfterTheStatementsOwnFrom) {
  // A FROM inside a function's arguments, a subquery or a comment names no table of the changes.
  const char* const statements[] = {
      "select ilja, seq, hap, substring(bigo from 1 for 1) as b1 from r_mast",
      "select ilja, seq, hap, trim(leading from bigo) as b from r_mast",
      "select ilja, seq, hap, extract(year from cast(ilja as date)) as y from r_mast",
      "select ilja, seq, hap, (select count(*) from r_ipkum) as n from r_mast",
      "select /* from r_ipkum */ ilja, seq, 'from r_ipkum' as t, hap from\n-- r_ipkum\nr_mast",
  };
  // The statements share one database, so each round writes a new number, from 1001 to 1005. A
  // value left over from the round before cannot pass for a successful write.
  double hap = 1000;
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    Tdorva m(fixture_.Settings());
    // The condition is added to the end of each text, so a new statement in the list must end
    // where a where clause can follow. It narrows the result to the one line of 2024-01-02.
    const std::string text = std::string(statement) + " where ilja = '2024-01-02'";
    const DataPacket rows =
        Fetch(m, u"DSP3", -1, provider::grMetaData, regional::FromAnsi(text)).packet;
    ASSERT_EQ(rows.rows.size(), 1u);
    hap += 1;
    const Applied a = Apply(m, u"DSP3", {rows.fields, {Modified(rows, 0, {{"HAP", hap}})}, ""}, 0);
    EXPECT_EQ(a.error_count, 0);
    EXPECT_TRUE(a.errors.entries.empty());
    EXPECT_EQ(fixture_.Scalar("select cast(hap as integer) from r_mast where ilja = '2024-01-02'"),
              std::to_string(static_cast<int>(hap)));
  }
}

// A column that has nowhere to go makes its row fail with a message, and nothing of that row is
// written. Dropping the column quietly would lose what the user typed.
TEST_F(DspTest, AChangeThatCannotBeWrittenFailsItsRowNamingTheColumn) {
  fixture_.Exec("insert into r_ipkum (ilja, seq, au) values ('2024-01-02', 1, 5);");
  const std::string join =
      "select m.ilja, m.seq, m.hap, i.au from r_mast m"
      " join r_ipkum i on i.ilja = m.ilja and i.seq = m.seq";
  const std::string computed =
      "select ilja, seq, hap, substring(bigo from 1 for 1) as b1 from r_mast"
      " where ilja = '2024-01-02'";
  const std::string sales = "select * from r_mast where ilja = '2024-01-02'";
  // The change is built by a function because its old values come from the packet fetched for that
  // case. An empty table_name leaves the choice of the update table to the statement.
  struct Case {
    const char* what;
    std::string statement;
    std::string table_name;
    std::function<ChangeRow(const DataPacket&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a column of the joined table", join, "",
       [](const DataPacket& p) {
         return Modified(p, 0, {{"AU", 7.0}});
       },
       "Cannot write the changed column AU: it comes from R_IPKUM, not from the update table "
       "R_MAST"},
      {"a column of the joined table beside one of the update table", join, "",
       [](const DataPacket& p) {
         // HAP by itself could be written. The AU beside it fails the whole row, so the new hap
         // must not reach the table either.
         return Modified(p, 0, {{"HAP", 1.0}, {"AU", 7.0}});
       },
       "Cannot write the changed column AU: it comes from R_IPKUM, not from the update table "
       "R_MAST"},
      {"a computed column", computed, "",
       [](const DataPacket& p) {
         return Modified(p, 0, {{"B1", std::string("x")}});
       },
       "Cannot write the changed column B1: it is read-only"},
      {"an update that changes nothing", sales, "",
       [](const DataPacket& p) { return Modified(p, 0, {}); }, provider::kNothingToWrite},
      {"an insert that gives nothing", sales, "",
       [](const DataPacket& p) { return Inserted(p, 0, false); }, provider::kNothingToWrite},
      {"rows of another table than TABLE_NAME", sales, "r_hyunjang",
       [](const DataPacket& p) { return Inserted(p, 0); },
       "Cannot write the changed column ILJA: it comes from R_MAST, not from the update table "
       "R_HYUNJANG"},
  };
  // One row that sums up all three tables, as rdb$database holds a single row. The sums catch a
  // changed value and the counts catch an added or removed line.
  const std::string state =
      "select (select count(*) || '/' || sum(hap) from r_mast),"
      " (select count(*) || '/' || sum(au) from r_ipkum),"
      " (select count(*) from r_hyunjang) from rdb$database";
  // Taken once before the loop: since no case may write, the same state has to hold after every
  // one of them.
  const std::vector<std::string> before = fixture_.Rows(state)[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tdorva m(fixture_.Settings());
    const DataPacket rows =
        Fetch(m, u"DSP3", -1, provider::grMetaData, regional::FromAnsi(c.statement)).packet;
    ASSERT_EQ(rows.rows.size(), 1u);
    const ChangeRow change = c.change(rows);
    // With 0 a rollback alone would explain an unchanged database. With -1 the request may commit
    // despite the failure, which shows that the failed row itself wrote nothing.
    for (std::int32_t max_errors : {0, -1}) {
      const Applied a = Apply(m, u"DSP3", {rows.fields, {change}, c.table_name}, max_errors);
      EXPECT_EQ(a.error_count, 1) << max_errors;
      ASSERT_EQ(a.errors.entries.size(), 1u) << max_errors;
      EXPECT_EQ(a.errors.entries[0].message, c.message);
      EXPECT_EQ(a.errors.entries[0].row, change);
      EXPECT_EQ(fixture_.Rows(state)[0], before) << "nothing of the row is written";
    }
  }

  // The failed row counts against MaxErrors: with 0 the good row beside it is rolled back, with
  // -1 it is committed.
  for (std::int32_t max_errors : {0, -1}) {
    Tdorva m(fixture_.Settings());
    const DataPacket rows =
        Fetch(m, u"DSP3", -1, provider::grMetaData, regional::FromAnsi(join)).packet;
    const ChangePacket changes{
        rows.fields, {Modified(rows, 0, {{"AU", 8.0}}), Modified(rows, 0, {{"HAP", 333.0}})}, ""};
    const Applied a = Apply(m, u"DSP3", changes, max_errors);
    EXPECT_EQ(a.error_count, 1);
    EXPECT_EQ(fixture_.Scalar("select cast(hap as integer) from r_mast where ilja = '2024-01-02'"),
              max_errors == 0 ? "300" : "333");
    // Holds for both limits: the joined table keeps its value whether the request was committed or
    // rolled back.
    EXPECT_EQ(fixture_.Scalar("select cast(au as integer) from r_ipkum"), "5");
  }
}

TEST_F(DspTest, ANewRowOfAJoinWritesItsOwnColumnsWhereTheOthersAreNull) {
  // A NULL for the joined table's column is no value lost; a value there is.
  fixture_.Exec("insert into r_ipkum (ilja, seq, au) values ('2024-01-02', 1, 5);");
  const std::u16string join =
      u"select m.ilja, m.seq, m.hap, i.au from r_mast m"
      u" join r_ipkum i on i.ilja = m.ilja and i.seq = m.seq";
  Tdorva m(fixture_.Settings());
  const DataPacket rows = Fetch(m, u"DSP3", -1, provider::grMetaData, join).packet;
  ASSERT_EQ(rows.rows.size(), 1u);
  // seq gives each case a key of its own, and errors is the number of failed rows expected for
  // that au.
  struct Case {
    std::int64_t seq;
    db::Value au;
    int errors;
  };
  for (const Case& c : {Case{77, db::Value(), 0}, Case{78, db::Value(9.0), 1}}) {
    // Starts as a copy of the joined row, with au 5 and the key 2024-01-02/1. Without a new seq
    // the insertion would repeat that key and fail for another reason than the one tested.
    ChangeRow row = Inserted(rows, 0);
    row.changed[1] = db::Value(c.seq);
    // A default db::Value is a NULL that is given, not a column left out. This is the case in
    // question: a given NULL for a foreign column is accepted, the 9 is not.
    row.changed[3] = c.au;
    EXPECT_EQ(Apply(m, u"DSP3", {rows.fields, {row}, ""}, -1).error_count, c.errors) << c.seq;
  }
  EXPECT_EQ(fixture_.Scalar("select count(*) from r_mast where seq = 77"), "1");
  EXPECT_EQ(fixture_.Scalar("select count(*) from r_mast where seq = 78"), "0");
  // Still the one row from the start: the accepted insertion wrote to r_mast alone.
  EXPECT_EQ(fixture_.Scalar("select count(*) from r_ipkum"), "1");
}

TEST_F(DspTest, ALimitBelowMinusOneCommitsARequestWithoutFailedRows) {
  Tdorva m(fixture_.Settings());
  m.mast_select(u"2024-01-02", u"2024-01-02", nullptr);
  const DataPacket rows = Fetch(m, u"DSP2", -1, provider::grMetaData).packet;
  // -7 counts as 0, and a limit of 0 is not exceeded as long as no row fails, so the request
  // commits like any other.
  const Applied a = Apply(m, u"DSP2", {rows.fields, {NewHap(rows, 0, 303)}, ""}, -7);
  EXPECT_EQ(a.error_count, 0);
  EXPECT_EQ(fixture_.Scalar("select cast(hap as integer) from r_mast where ilja = '2024-01-02'"),
            "303");
}

TEST_F(DspTest, ACountAboveTheRemainingRowsSendsTheRemainingRows) {
  // Seven sales lines three times over: 343 rows, more than the packet is sized by.
  const std::u16string text = u"select a.ilja, b.seq, c.hap from r_mast a, r_mast b, r_mast c";
  // Two counts far beyond the result and one just a single row above it. Room reserved by the
  // requested count instead of the rows at hand would be enormous for the first two.
  for (std::int32_t count : {INT32_MAX, 1000000000, 344}) {
    SCOPED_TRACE(count);
    Tdorva m(fixture_.Settings());
    const Fetched f = Fetch(m, u"DSP3", count, 0, text);
    EXPECT_EQ(f.recs, 343);
    EXPECT_EQ(f.packet.rows.size(), 343u);
    EXPECT_FALSE(m.Query3.Active()) << "the rows ran out: the provider closed its query";
    // Part of the rows, then the rest.
    EXPECT_EQ(Fetch(m, u"DSP3", 300).recs, 300);
    // After 300 of 343 rows 43 are left, and the count above them returns those and no error. The
    // fetch before this one had reopened the closed query with the statement it still held.
    EXPECT_EQ(Fetch(m, u"DSP3", count).recs, 43);
  }
}

// A database whose commit trigger refuses a transaction that leaves a sales line with the remark
// "refuse".
class RefusedCommitTest : public ::testing::Test {
 protected:
  // The additional r_hyunjang row is needed at the end of the test, where misu_ilja must have a
  // row to change.
  fbtest::TestDatabase fixture_{WithSales().RefuseCommits().Sql(
      "insert into r_hyunjang (grcd, code, misu) values ('10', '001', 'H');")};
};

// A refusal at commit comes after every row was written without error, so it belongs to no row:
// the call itself throws, even with no error limit. The module must then be free of the old
// transaction, or its next calls would run inside it and not commit.
TEST_F(RefusedCommitTest, TheRequestFailsAndTheModulesNextCallsCommit) {
  Tdorva m(fixture_.Settings());
  m.mast_select(u"2024-01-01", u"2024-01-01", nullptr);
  const DataPacket rows = Fetch(m, u"DSP2", -1, provider::grMetaData).packet;
  // The first change is harmless and the second sets the remark that the trigger refuses. Together
  // they show that the good one is lost as well.
  const ChangePacket refused{
      rows.fields,
      {Modified(rows, 0, {{"HAP", 1.0}}), Modified(rows, 1, {{"BIGO", std::string("refuse")}})},
      ""};
  std::int32_t error_count = -1;
  EXPECT_THAT(MessageOf([&] {
                m.AS_ApplyUpdates(u"DSP2",
                                  com::Variant::Bytes(provider::EncodeChangePacket(refused)), -1,
                                  &error_count, nullptr, nullptr);
              }),
              ::testing::HasSubstr(fbtest::kRefusedCommitText));
  EXPECT_FALSE(m.Database1.InTransaction()) << "the refused transaction is rolled back";
  // hap is back at 100 and not 1, read from outside the module.
  EXPECT_EQ(fixture_.Scalar("select cast(hap as integer) from r_mast where ilja = '2024-01-01'"
                            " and seq = 1"),
            "100");

  // Each later call commits as it should: another connection sees its changes at once.
  com::Variant params;
  m.AS_Execute(u"DSP3", u"update r_mast set bigo = 'executed' where ilja = '2024-02-01'", &params,
               nullptr);
  EXPECT_EQ(fixture_.Scalar("select bigo from r_mast where ilja = '2024-02-01'"), "executed");

  // Uses the rows fetched before the refusal. Their old values still match because the rollback
  // restored the line, so no new fetch is needed.
  const Applied a = Apply(m, u"DSP2", {rows.fields, {NewHap(rows, 0, 150)}, ""}, 0);
  EXPECT_EQ(a.error_count, 0);
  EXPECT_EQ(fixture_.Scalar("select cast(hap as integer) from r_mast where ilja = '2024-01-01'"
                            " and seq = 1"),
            "150");

  // Ends with a method of the module that goes through no provider, to show that its change is
  // committed too and leaves no transaction open.
  m.misu_ilja(u"2024-01-31", nullptr);
  EXPECT_EQ(fixture_.Scalar("select job_date from r_hyunjang"), "2024-01-31");
  EXPECT_FALSE(m.Database1.InTransaction());
}

}  // namespace
