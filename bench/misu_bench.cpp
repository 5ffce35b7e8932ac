// dorva-bench-misu: the receivable recomputation misu_ilja against its floor (the same
// statements per ledger row inside the engine, one EXECUTE BLOCK) and against the set-based
// form, on the same generated database in one run. The floor runs in two forms: with the
// statements as described per value, and with the statements the server runs (the lean floor),
// whose difference to misu_ilja per ledger row is the server's fixed overhead per row. The three
// ledgers are compared row by row and column by column; a difference fails the benchmark (exit code
// 1).
//   dorva-bench-misu --db FILE --job-date YYYY-MM-DD --work FOLDER [--no-set-based]
//                    [--in-process] [--label TEXT] [--server PROGRAM]
// The recomputation is called through the client on a pro_dorva server of the run's own
// installation in FOLDER; with --in-process it is also run in this process on a Tdorva of its
// own, as the server's apartment thread runs it (the client's share of the time is the
// difference). --server names another pro_dorva executable to measure (an earlier build, for a
// comparison in the same conditions).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/fb_direct.h"
#include "bench/installation.h"
#include "bench/misu_reference.h"
#include "bench/program.h"
#include "bench/report.h"
#include "datamodule/rd_md.h"
#include "platform/com/exception.h"
#include "platform/regional/codepage.h"
#include "platform/settings/settings.h"

namespace {

constexpr const char* kProgram = "dorva-bench-misu";

constexpr const char* kUsage =
    "usage: dorva-bench-misu --db FILE --job-date YYYY-MM-DD --work FOLDER [--no-set-based]\n"
    "                        [--in-process] [--label TEXT] [--server PROGRAM]\n";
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
  std::string database, job_date, work, label = "misu", server = DORVA_PRO_DORVA;
  bool no_set_based = false, in_process = false;
  if (!bench::ParseCommandLine(argc, argv, kUsage,
                               {{"--db", &database},
                                {"--job-date", &job_date},
                                {"--work", &work},
                                {"--label", &label},
                                {"--server", &server}},
                               {{"--no-set-based", &no_set_based}, {"--in-process", &in_process}}))
    return 2;
  const bool set_based = !no_set_based;
  return bench::Run(kProgram, [&] {
    bench::Report report(label);
    auto reference = std::make_unique<bench::FbDirect>(database, kNumBuffers);
    const int64_t rows = WalkedRows(*reference);
    report.Add("ledger_rows_walked", static_cast<double>(rows), "rows");

    // The set-based form first: it reads every table once, so all runs find the pages in the
    // operating system's cache.
    bench::Ledger set_ledger;
    double set_seconds = 0;
    if (set_based) {
      size_t keys = 0;
      const double started = bench::Now();
      set_ledger = bench::ComputeSetBased(*reference, job_date, &keys);
      set_seconds = bench::Now() - started;
      report.Add("set_based_seconds", set_seconds, "s");
    }

    double started = bench::Now();
    double cpu_started = bench::CpuNow();
    bench::RunFloor(*reference, job_date);
    const double floor_seconds = bench::Now() - started;
    const double floor_cpu = bench::CpuNow() - cpu_started;
    report.Add("floor_seconds", floor_seconds, "s");
    report.Add("floor_cpu_seconds", floor_cpu, "s");
    const bench::Ledger floor_ledger = bench::ReadLedger(*reference);

    started = bench::Now();
    cpu_started = bench::CpuNow();
    bench::RunLeanFloor(*reference, job_date);
    const double lean_floor_seconds = bench::Now() - started;
    const double lean_floor_cpu = bench::CpuNow() - cpu_started;
    report.Add("lean_floor_seconds", lean_floor_seconds, "s");
    report.Add("lean_floor_cpu_seconds", lean_floor_cpu, "s");
    bool agree =
        Agree("the floor of the server's statements", floor_ledger, bench::ReadLedger(*reference));

    if (in_process) {
      {
        Tdorva module(ModuleSettings(database));
        started = bench::Now();
        module.misu_ilja(regional::FromAnsi(job_date), nullptr);
        const double seconds = bench::Now() - started;
        report.Add("in_process_seconds", seconds, "s");
        report.Add("in_process_to_floor", seconds / floor_seconds, "x");
      }
      agree = Agree("the floor (in process)", floor_ledger, bench::ReadLedger(*reference));
    }

    // The server opens the database file itself: this process lets go of it first.
    reference.reset();
    double misu_seconds = 0, misu_cpu = 0;
    {
      bench::Installation installation(server, work, database);
      installation.StartServer();
      std::unique_ptr<client::DorvaProxy> object = installation.Activate();
      started = bench::Now();
      cpu_started = installation.ServerCpuSeconds();
      object->misu_ilja(client::Utf8ToWide(job_date));
      misu_seconds = bench::Now() - started;
      misu_cpu = installation.ServerCpuSeconds() - cpu_started;
      object.reset();
      installation.StopServer();
    }
    report.Add("misu_ilja_seconds", misu_seconds, "s");
    report.Add("misu_ilja_cpu_seconds", misu_cpu, "s");
    reference = std::make_unique<bench::FbDirect>(database, kNumBuffers);
    // The first read of the ledger after the call also collects the row versions that the call
    // left behind; a second read does not. The difference is work that the recomputation leaves
    // to later readers (a transaction held for the whole call defers the collection to its end).
    cpu_started = bench::CpuNow();
    const bench::Ledger misu_ledger = bench::ReadLedger(*reference);
    const double first_read_cpu = bench::CpuNow() - cpu_started;
    cpu_started = bench::CpuNow();
    bench::ReadLedger(*reference);
    const double garbage_cpu = first_read_cpu - (bench::CpuNow() - cpu_started);

    agree = Agree("the floor", floor_ledger, misu_ledger) && agree;
    if (set_based) agree = Agree("the set-based form", set_ledger, misu_ledger) && agree;
    if (!agree) return 1;

    report.Add("misu_ilja_to_floor", misu_seconds / floor_seconds, "x", bench::AtMost(1.5));
    if (set_based)
      report.Add("misu_ilja_to_set_based", misu_seconds / set_seconds, "x", bench::AtMost(1.5));
    report.Add("misu_ilja_rows_per_second", rows / misu_seconds, "rows/s");
    report.Add("floor_rows_per_second", rows / floor_seconds, "rows/s");
    report.Add("misu_ilja_cost_per_row", misu_seconds / rows * 1e6, "us");
    report.Add("floor_cost_per_row", floor_seconds / rows * 1e6, "us");
    report.Add("lean_floor_cost_per_row", lean_floor_seconds / rows * 1e6, "us");
    report.Add("misu_ilja_to_lean_floor", misu_seconds / lean_floor_seconds, "x");
    // What the server spends per ledger row above the same statements inside the engine: the
    // client interface's work per statement, the per-row commits and the conversions.
    report.Add("misu_ilja_overhead_per_row", (misu_seconds - lean_floor_seconds) / rows * 1e6,
               "us");
    // The same in CPU time (the server's against this process's), which the load of other
    // processes on the machine moves far less than the time on the clock.
    report.Add("misu_ilja_cpu_overhead_per_row", (misu_cpu - lean_floor_cpu) / rows * 1e6, "us");
    report.Add("misu_ilja_garbage_left_cpu_per_row", garbage_cpu / rows * 1e6, "us");
    report.PrintTable();
    return 0;
  });
}
