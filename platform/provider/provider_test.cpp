// The provider calls that are decided before any statement runs: the provider list and lookup,
// refused statement texts, and change packets refused for their table or column names. The
// module's database is never connected here (its SERVER NAME names no file), so a test that
// reached the database would fail with a connection error instead of its own message.

#include "platform/provider/provider.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/exception.h"
#include "platform/db/database.h"
#include "platform/regional/codepage.h"

namespace provider {
namespace {

// Two queries on one database that is never opened, with four providers over them. The member
// order matters: the database comes before the queries and the queries before the providers that
// refer to them. Destruction runs in reverse, so each provider leaves the base's list while that
// list still exists.
class SmallModule : public TRemoteDataModule {
 public:
  SmallModule() {
    // The members are built before this body runs, so the parameters can be changed here in place,
    // through the reference, before a test uses the database.
    for (auto& [key, value] : database.Params) {
      if (key == "SERVER NAME") value = "/nonexistent/folder/none.fdb";
    }
  }

  db::TDatabase database{"Database1"};
  db::TQuery Query1{"Query1", database};
  db::TQuery Query2{"Query2", database};
  TDataSetProvider provB{"provB", *this, Query1};
  TDataSetProvider hidden{"Hidden", *this, Query1};
  // The only provider that accepts statement texts. It shares Query2 with cprov, which refuses
  // them: the permission belongs to the provider, not to the query.
  TDataSetProvider Aprov{"Aprov", *this, Query2, poAllowCommandText};
  TDataSetProvider cprov{"cprov", *this, Query2};
};

// Gives the text of the com::Exception that the call throws. A call that returns normally gives
// "no exception", which matches no expected text; an exception of another type passes through and
// fails the test.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const com::Exception& e) {
    return e.Message();
  }
  return "no exception";
}

TEST(ProviderListTest, NamesAreTheExportedOnesSortedWithoutRegardToCase) {
  SmallModule module;
  module.hidden.Exported = false;
  ASSERT_EQ(module.Providers().size(), 4u);
  EXPECT_EQ(module.Providers()[0], &module.provB);  // creation order

  // Starts with a number, so a result that the call left untouched would show. Creation order
  // provB, Aprov, cprov must come back as Aprov, cprov, provB.
  com::Variant names = com::Variant::I4(7);
  module.AS_GetProviderNames(&names);
  std::vector<std::string> got;
  for (const com::Variant& v : names.AsArray()) got.push_back(regional::ToAnsi(v.AsBstr()));
  EXPECT_EQ(got, (std::vector<std::string>{"Aprov", "cprov", "provB"}));

  // With no provider exported the result is Null, not an empty array, and it replaces the names of
  // the call before.
  for (TDataSetProvider* p : module.Providers()) p->Exported = false;
  module.AS_GetProviderNames(&names);
  EXPECT_TRUE(names.IsNull());
}

TEST(ProviderListTest, LookupIgnoresCaseButNotBlanksNorHiddenProviders) {
  SmallModule module;
  module.hidden.Exported = false;
  EXPECT_EQ(&module.FindProvider("PROVB"), &module.provB);
  struct Case {
    std::string name;
    std::string message;
  };
  // The name is reported exactly as it was asked for: " provB" gives two blanks after the colon,
  // one from the message and one from the name.
  const std::vector<Case> cases = {
      {"provB ", "Provider not exported: provB "},
      {" provB", "Provider not exported:  provB"},
      {"Hidden", "Provider not exported: Hidden"},
      {"", "Provider not exported: "},
  };
  for (const Case& c : cases) {
    com::Variant result = com::Variant::I4(1);
    EXPECT_EQ(MessageOf([&] { module.AS_GetParams(regional::FromAnsi(c.name), nullptr, &result); }),
              c.message);
    EXPECT_TRUE(result.IsEmpty()) << "the result is emptied before the lookup";
  }
}

TEST(ProviderListTest, ALeavingProviderLeavesTheList) {
  SmallModule module;
  {
    // The inner scope destroys this provider before the next check, so the list goes from four to
    // five and back.
    TDataSetProvider passing("passing", module, module.Query1);
    EXPECT_EQ(module.Providers().size(), 5u);
  }
  EXPECT_EQ(module.Providers().size(), 4u);
  EXPECT_EQ(MessageOf([&] { module.FindProvider("passing"); }), "Provider not exported: passing");
}

TEST(ProviderRequestTest, StatementTextsOnlyWhereAllowed) {
  SmallModule module;
  std::int32_t recs = -5;
  com::Variant params;
  EXPECT_EQ(MessageOf([&] {
              // The lower-case name still finds provB, so the refusal comes from its options and
              // not from the lookup.
              module.AS_GetRecords(u"provb", -1, &recs, 0, u"select 1 from rdb$database", &params,
                                   nullptr, nullptr);
            }),
            kCommandTextNotAllowed);
  EXPECT_EQ(
      MessageOf([&] { module.AS_Execute(u"cprov", u"delete from r_mast", &params, nullptr); }),
      kCommandTextNotAllowed);
  // The refused text was not stored in the query that cprov shares with Aprov.
  EXPECT_EQ(module.Query2.SQL(), "");

  com::Variant data = com::Variant::I4(3);
  module.AS_DataRequest(u"Aprov", com::Variant::Bstr(u"x"), &data);
  EXPECT_TRUE(data.IsNull());
}

// A packet with one string column and one modified row whose two values differ, so it carries a
// change. An empty table name leaves the table to be found in the query's statement.
ChangePacket OneModifiedRow(std::string table_name, std::string column) {
  ChangePacket p;
  p.table_name = std::move(table_name);
  p.fields = {{column, db::FieldType::kString, 10, 0, "", ""}};
  p.rows = {{RowState::kModified, {std::string("a")}, {std::string("b")}}};
  return p;
}

TEST(ProviderRequestTest, ChangesNamingNoPlainIdentifierAreRefusedBeforeTheDatabase) {
  SmallModule module;
  // Matters only to the last case, the one without a table name; in the others the packet's own
  // name is used, though the query reads from another table.
  module.Query2.SetSQL("select * from \"weird name\" where 1 = 1");
  struct Case {
    const char* what;
    ChangePacket changes;
    std::string message;
  };
  // Column names come back in upper case, as in "1ilja" to "1ILJA", while table names keep their
  // case and a name taken from the statement keeps its quotes.
  const std::vector<Case> cases = {
      {"statement after the table", OneModifiedRow("r_mast; drop table r_mast", "ilja"),
       std::string(kBadIdentifier) + "r_mast; drop table r_mast"},
      {"quote in the table", OneModifiedRow("r_mast\" set", "ilja"),
       std::string(kBadIdentifier) + "r_mast\" set"},
      {"quote in a column", OneModifiedRow("r_mast", "ilja\" = ilja or \"x"),
       std::string(kBadIdentifier) + "ILJA\" = ILJA OR \"X"},
      {"column starting with a digit", OneModifiedRow("r_mast", "1ilja"),
       std::string(kBadIdentifier) + "1ILJA"},
      {"table from a quoted name with a blank", OneModifiedRow("", "ilja"),
       std::string(kBadIdentifier) + "\"weird name\""},
  };
  for (const Case& c : cases) {
    std::int32_t errors = -1;
    const com::Variant delta = com::Variant::Bytes(EncodeChangePacket(c.changes));
    // A bad name fails the whole call with an exception instead of being reported as the error of
    // one row.
    EXPECT_EQ(
        MessageOf([&] { module.AS_ApplyUpdates(u"cprov", delta, -1, &errors, nullptr, nullptr); }),
        c.message)
        << c.what;
    EXPECT_FALSE(module.database.Connected()) << c.what;
  }

  // The table is the first one after a FROM outside literals and comments.
  module.Query2.SetSQL(
      "select 'from \"a b\"' as x, /* from \"c d\" */ ilja -- from \"e f\"\n"
      "from \"g h\", r_mast");
  const com::Variant plain = com::Variant::Bytes(EncodeChangePacket(OneModifiedRow("", "ilja")));
  EXPECT_EQ(
      MessageOf([&] { module.AS_ApplyUpdates(u"cprov", plain, -1, nullptr, nullptr, nullptr); }),
      std::string(kBadIdentifier) + "\"g h\"");

  // Neither the packet nor the statement names a table now.
  module.Query2.SetSQL("");
  const com::Variant delta = com::Variant::Bytes(EncodeChangePacket(OneModifiedRow("", "ilja")));
  EXPECT_EQ(
      MessageOf([&] { module.AS_ApplyUpdates(u"cprov", delta, -1, nullptr, nullptr, nullptr); }),
      kNoUpdateTable);
  // The query's text is still empty, yet the message is about the packet: Delta is checked before
  // a table is looked for.
  EXPECT_EQ(MessageOf([&] {
              module.AS_ApplyUpdates(u"cprov", com::Variant::Null(), -1, nullptr, nullptr, nullptr);
            }),
            std::string(kMalformedPacket) + "Delta " + kNotAPacket);
}

}  // namespace
}  // namespace provider
