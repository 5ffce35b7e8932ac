// The server under load, loopback only and bounded in count: 200 clients at once, most of them
// on one database mixing mast_select with paged fetches, DSP3 statements and AS_ApplyUpdates on
// rows of their own and on rows several of them change at once, the others recomputing the
// ledger on databases of their own. No call fails but the expected conflicts, every change that
// was applied is in the rows exactly once, and every server ends with its object count at zero.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/dorva_client.h"
#include "datamodule/rd_md.h"
#include "tests/e2e/server_process.h"
#include "tests/support/fbtest.h"

namespace {

using e2e::OrphanReaper;
using e2e::ReadFile;
using e2e::ServerProcess;

constexpr int kClients = 200;
constexpr int kRecomputers = 4;  // each recomputes the ledger on a database of its own
constexpr int kSellers = kClients - kRecomputers;
constexpr int kContested = 10;  // rows that several sellers change at once
constexpr int kRounds = 3;
constexpr int kPage = 25;
constexpr char kOwnDay[] = "2005-01-01";
constexpr char kContestedDay[] = "2005-02-01";
// What a change finds when another client changed the row first, or holds it.
constexpr const char* kConflicts[] = {"Record not found or changed by another user",
                                      "update conflicts with concurrent update",
                                      "lock conflict on no wait transaction", "deadlock"};

std::string SampleSql() { return ReadFile(DORVA_SAMPLE_SQL); }

fbtest::Options Installation() {
  return fbtest::Options()
      .Sql(SampleSql())
      .Settings("[server]\nHeadless = yes\nRuntimeDir = run\n[registry]\nStore = registry.db\n");
}

// One sale row per seller on a day of its own, and the contested rows on another day.
std::string LoadRows() {
  std::string sql;
  const auto row = [&](const char* day, int seq) {
    sql += std::string("INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, hap) VALUES ('") +
           day + "', " + std::to_string(seq) + ", '02', '001', 'H', '2005', 0);\n";
  };
  for (int seq = 1; seq <= kSellers; ++seq) row(kOwnDay, seq);
  for (int seq = 1; seq <= kContested; ++seq) row(kContestedDay, seq);
  return sql;
}

bool Register(const fbtest::TestDatabase& site) {
  ServerProcess registration(site, {"/regserver"});
  return registration.Wait() == 0;
}

std::size_t FieldIndex(const provider::DataPacket& packet, const std::string& name) {
  for (std::size_t i = 0; i < packet.fields.size(); ++i)
    if (packet.fields[i].name == name) return i;
  throw std::runtime_error("no field " + name);
}

// mast_select's rows, fetched in pages of kPage.
provider::DataPacket PagedSales(client::DorvaProxy& object) {
  provider::DataPacket all;
  for (bool first = true;; first = false) {
    std::int32_t recs_out = 0;
    com::Variant params, owner_data;
    provider::DataPacket page = client::ReadDataPacket(
        object.AS_GetRecords(u"DSP2", kPage, &recs_out, first ? 1 : 0, u"", &params, &owner_data));
    if (first) all.fields = page.fields;
    all.rows.insert(all.rows.end(), page.rows.begin(), page.rows.end());
    if (recs_out < kPage) return all;
  }
}

const provider::Row& FindRow(const provider::DataPacket& sales, const std::string& day, int seq) {
  const std::size_t ilja = FieldIndex(sales, "ILJA"), seq_at = FieldIndex(sales, "SEQ");
  for (const provider::Row& row : sales.rows)
    if (std::get<std::string>(row[ilja]) == day && std::get<std::int64_t>(row[seq_at]) == seq)
      return row;
  throw std::runtime_error("no row " + day + "/" + std::to_string(seq));
}

// Applies hap + 1 to one fetched row; the error packet's messages (empty when it was applied).
std::vector<std::string> IncrementHap(client::DorvaProxy& object, const provider::DataPacket& sales,
                                      const provider::Row& row) {
  const std::size_t hap = FieldIndex(sales, "HAP");
  provider::ChangePacket changes;
  changes.fields = sales.fields;
  provider::ChangeRow changed{provider::RowState::kModified, row, {}};
  changed.changed.assign(row.size(), std::nullopt);
  changed.changed[hap] = db::Value{std::get<double>(row[hap]) + 1};
  changes.rows.push_back(changed);
  std::int32_t error_count = 0;
  com::Variant owner_data;
  const provider::ErrorPacket errors = client::ReadErrorPacket(object.AS_ApplyUpdates(
      u"DSP2", client::WriteChangePacket(changes), -1, &error_count, &owner_data));
  std::vector<std::string> messages;
  for (const provider::ErrorEntry& entry : errors.entries) messages.push_back(entry.message);
  return messages;
}

bool IsConflict(const std::string& message) {
  for (const char* conflict : kConflicts)
    if (message.find(conflict) != std::string::npos) return true;
  return false;
}

std::int64_t CountOfSalesBefore2005(client::DorvaProxy& object) {
  const provider::ParamList params = {
      {"d", std::string("2005"), db::FieldType::kString, provider::ParamType::kInput}};
  com::Variant packed = client::WriteParamList(params), owner_data;
  std::int32_t recs_out = 0;
  const provider::DataPacket count = client::ReadDataPacket(object.AS_GetRecords(
      u"DSP3", -1, &recs_out, 1, u"select count(*) as n from r_mast where ilja < :d", &packed,
      &owner_data));
  return std::get<std::int64_t>(count.rows.at(0).at(0));
}

TEST(Load, TwoHundredClientsAtOnceLoseNoChangeAndLeaveNoObject) {
  fbtest::TestDatabase sales_site(Installation().Sql(LoadRows()));
  std::vector<std::unique_ptr<fbtest::TestDatabase>> ledger_sites;
  for (int i = 0; i < kRecomputers; ++i)
    ledger_sites.push_back(std::make_unique<fbtest::TestDatabase>(Installation()));
  ASSERT_TRUE(Register(sales_site));
  for (const auto& site : ledger_sites) ASSERT_TRUE(Register(*site));

  // The ledger one recomputation writes, on a database of the test's own.
  fbtest::TestDatabase reference(Installation());
  {
    Tdorva module(reference.Settings());
    com::Variant data;
    module.misu_ilja(u"2004-05-31", &data);
  }
  const auto reference_ledger = reference.Rows("select * from r_hyunjang order by grcd, code");

  OrphanReaper reaper;
  // The first object of each installation starts its server; it goes last, after every client.
  std::unique_ptr<client::DorvaProxy> keeper = client::ActivateLocal(sales_site.Settings());
  std::vector<std::unique_ptr<client::DorvaProxy>> ledger_keepers;
  for (const auto& site : ledger_sites)
    ledger_keepers.push_back(client::ActivateLocal(site->Settings()));

  std::array<std::atomic<int>, kContested + 1> applied{};  // by contested seq
  std::atomic<int> conflicts{0};
  std::mutex failures_lock;
  std::vector<std::string> failures;
  const auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(failures_lock);
    failures.push_back(what);
  };
  std::latch start(kClients);
  std::vector<std::thread> clients;
  for (int seller = 1; seller <= kSellers; ++seller) {
    clients.emplace_back([&, seller] {
      try {
        std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(sales_site.Settings());
        start.arrive_and_wait();
        const int contested = seller % kContested + 1;
        for (int round = 0; round < kRounds; ++round) {
          object->mast_select(u"2005-01-01", u"2005-02-28");
          const provider::DataPacket sales = PagedSales(*object);
          if (sales.rows.size() != static_cast<std::size_t>(kSellers + kContested))
            fail("a selection of " + std::to_string(sales.rows.size()) + " rows");
          if (CountOfSalesBefore2005(*object) != 13) fail("DSP3 counted other sales");
          for (const std::string& m : IncrementHap(*object, sales, FindRow(sales, kOwnDay, seller)))
            fail("a change of a row of its own failed: " + m);
          const auto messages =
              IncrementHap(*object, sales, FindRow(sales, kContestedDay, contested));
          if (messages.empty()) {
            ++applied[contested];
          } else if (messages.size() == 1 && IsConflict(messages[0])) {
            ++conflicts;
          } else {
            fail("a change of a contested row failed: " + messages[0]);
          }
        }
      } catch (const std::exception& e) {
        fail(std::string("seller ") + std::to_string(seller) + ": " + e.what());
      }
    });
  }
  for (int i = 0; i < kRecomputers; ++i) {
    clients.emplace_back([&, i] {
      try {
        std::unique_ptr<client::DorvaProxy> object =
            client::ActivateLocal(ledger_sites[i]->Settings());
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          object->misu_ilja(u"2004-05-31");
          object->mast_select(u"2004-01-01", u"2004-12-31");
          if (PagedSales(*object).rows.size() != 7) fail("a selection of 2004 missed sales");
        }
      } catch (const std::exception& e) {
        fail(std::string("recomputer ") + std::to_string(i) + ": " + e.what());
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});

  // With the keepers gone every server has no object left and ends on its own.
  keeper.reset();
  ledger_keepers.clear();
  for (int server = 0; server < 1 + kRecomputers; ++server) EXPECT_EQ(reaper.WaitForOne(), 0);

  // Every applied change is in the rows once: the own rows went up once a round, each
  // contested row once for each change that was applied to it.
  EXPECT_EQ(sales_site.Scalar(std::string("select count(*) from r_mast where ilja = '") + kOwnDay +
                              "' and hap <> " + std::to_string(kRounds)),
            "0");
  int applied_total = 0;
  for (int seq = 1; seq <= kContested; ++seq) {
    applied_total += applied[seq];
    EXPECT_EQ(
        sales_site.Scalar(std::string("select cast(hap as integer) from r_mast where ilja = '") +
                          kContestedDay + "' and seq = " + std::to_string(seq)),
        std::to_string(applied[seq]))
        << "contested row " << seq;
  }
  EXPECT_EQ(applied_total + conflicts, kSellers * kRounds);
  EXPECT_EQ(sales_site.Scalar("select count(*) from r_mast"),
            std::to_string(13 + kSellers + kContested));
  for (const auto& site : ledger_sites)
    EXPECT_EQ(site->Rows("select * from r_hyunjang order by grcd, code"), reference_ledger);
}

}  // namespace
