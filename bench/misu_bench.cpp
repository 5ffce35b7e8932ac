// dorva-bench-misu: the receivable recomputation misu_ilja against its floor (the same
// statements per ledger row inside the engine, one EXECUTE BLOCK) and against the set-based
// form, on the same generated database in one run. The three ledgers are compared row by row
// and column by column; a difference fails the benchmark (exit code 1).
//   dorva-bench-misu --db FILE --job-date YYYY-MM-DD [--no-set-based] [--label TEXT]
// The recomputation runs in this process on a Tdorva of its own, as the server's apartment
// thread runs it for a client.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/fb_direct.h"
#include "bench/misu_reference.h"
#include "bench/report.h"
#include "datamodule/rd_md.h"
#include "platform/com/exception.h"
#include "platform/regional/codepage.h"
#include "platform/settings/settings.h"

namespace {

constexpr const char* kUsage =
    "usage: dorva-bench-misu --db FILE --job-date YYYY-MM-DD [--no-set-based] [--label TEXT]\n";
constexpr int kNumBuffers = 20000;
constexpr size_t kDifferencesShown = 20;

settings::Settings ModuleSettings(const std::string& database) {
  const std::string text = "[kasmora]\nDRIVER = FIREBIRD\nSERVER NAME = " + database +
                           "\nUSER NAME = SYSDBA\n[Database1]\nSERVER NAME = " + database +
                           "\nUSER NAME = SYSDBA\n";
  return settings::Settings::Parse(text, "bench.ini");
}

// The rows misu_ilja walks: the ledger rows not flagged "G".
int64_t WalkedRows(bench::FbDirect& db) {
  int64_t rows = 0;
  db.Query("SELECT COUNT(*) FROM r_hyunjang WHERE misu <> 'G'", {},
           [&](const std::vector<bench::Cell>& cells) { rows = std::stoll(*cells[0]); });
  return rows;
}

bool Agree(const char* what, const bench::Ledger& expected, const bench::Ledger& actual) {
  const std::vector<std::string> lines = bench::Compare(expected, actual, kDifferencesShown);
  if (lines.empty()) return true;
  std::fprintf(stderr, "dorva-bench-misu: misu_ilja and %s disagree:\n", what);
  for (const std::string& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string database, job_date, label = "misu";
  bool set_based = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--db" && i + 1 < argc) {
      database = argv[++i];
    } else if (arg == "--job-date" && i + 1 < argc) {
      job_date = argv[++i];
    } else if (arg == "--label" && i + 1 < argc) {
      label = argv[++i];
    } else if (arg == "--no-set-based") {
      set_based = false;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (database.empty() || job_date.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    bench::Report report(label);
    bench::FbDirect reference(database, kNumBuffers);
    const int64_t rows = WalkedRows(reference);
    report.Add("ledger_rows_walked", static_cast<double>(rows), "rows");

    // The set-based form first: it reads every table once, so all three runs find the pages in
    // the operating system's cache.
    bench::Ledger set_ledger;
    double set_seconds = 0;
    if (set_based) {
      size_t keys = 0;
      const double started = bench::Now();
      set_ledger = bench::ComputeSetBased(reference, job_date, &keys);
      set_seconds = bench::Now() - started;
      report.Add("set_based_seconds", set_seconds, "s");
    }

    double started = bench::Now();
    bench::RunFloor(reference, job_date);
    const double floor_seconds = bench::Now() - started;
    report.Add("floor_seconds", floor_seconds, "s");
    const bench::Ledger floor_ledger = bench::ReadLedger(reference);

    double misu_seconds = 0;
    {
      Tdorva module(ModuleSettings(database));
      started = bench::Now();
      module.misu_ilja(regional::FromAnsi(job_date), nullptr);
      misu_seconds = bench::Now() - started;
    }
    report.Add("misu_ilja_seconds", misu_seconds, "s");
    const bench::Ledger misu_ledger = bench::ReadLedger(reference);

    bool agree = Agree("the floor", floor_ledger, misu_ledger);
    if (set_based) agree = Agree("the set-based form", set_ledger, misu_ledger) && agree;
    if (!agree) return 1;

    report.Add("misu_ilja_to_floor", misu_seconds / floor_seconds, "x", bench::AtMost(1.5));
    if (set_based)
      report.Add("misu_ilja_to_set_based", misu_seconds / set_seconds, "x", bench::AtMost(1.5));
    report.Add("misu_ilja_rows_per_second", rows / misu_seconds, "rows/s");
    report.Add("floor_rows_per_second", rows / floor_seconds, "rows/s");
    report.Add("misu_ilja_cost_per_row", misu_seconds / rows * 1e6, "us");
    report.Add("floor_cost_per_row", floor_seconds / rows * 1e6, "us");
    report.PrintTable();
  } catch (const com::Exception& e) {
    std::fprintf(stderr, "dorva-bench-misu: %s\n", e.Message().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorva-bench-misu: %s\n", e.what());
    return 1;
  }
  return 0;
}
