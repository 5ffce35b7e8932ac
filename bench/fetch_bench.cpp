// dorva-bench-fetch: the sales selection mast_select and AS_GetRecords of DSP2 through the
// client (the whole result in one packet, and packets of 1,000 rows), against a plain fetch of
// the same statement with Firebird's client API, on the same database in one run; then where
// the time of one fetch in one packet goes, and the server's peak resident memory over it above
// what it held with an empty selection, against the packet's size.
//   dorva-bench-fetch --db FILE --work FOLDER [--rows N] [--server PROGRAM]
// The date range is chosen so that the selection returns at least N rows (500,000 unless
// told). Each side is run three times and its best time counts. --server names another pro_dorva
// executable to measure (an earlier build, for a comparison in the same conditions).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/fb_direct.h"
#include "bench/installation.h"
#include "bench/program.h"
#include "bench/report.h"
#include "client/dorva_client.h"
#include "platform/com/exception.h"

namespace {

constexpr const char* kProgram = "dorva-bench-fetch";

constexpr const char* kUsage =
    "usage: dorva-bench-fetch --db FILE --work FOLDER [--rows N] [--server PROGRAM]\n";
constexpr int kNumBuffers = 20000;
constexpr int kRuns = 3;
constexpr std::int32_t kPacketRows = 1000;
constexpr std::int32_t kMetaData = 1;  // AS_GetRecords' option: add the column description
// The statement mast_select opens, with its two dates.
constexpr const char* kSalesSelection =
    "SELECT * FROM r_mast WHERE ilja >= ? AND ilja <= ? ORDER BY ilja, seq";

std::string FirstCell(bench::FbDirect& db, const std::string& sql) {
  std::string value;
  db.Query(sql, {}, [&](const std::vector<bench::Cell>& cells) { value = cells[0].value_or(""); });
  return value;
}

// Where the time of a fetch goes, in seconds, and the size of its largest packet.
struct Phases {
  double select = 0;   // mast_select
  double records = 0;  // the AS_GetRecords calls, up to the packet in the client's hands
  double decode = 0;   // the client's decoding of the packets into rows of values
  std::size_t packet_bytes = 0;
};

// mast_select, then AS_GetRecords until the provider has sent every row; the rows are decoded
// as a client reads them. Returns the rows received.
int64_t FetchThroughClient(client::DorvaProxy& object, const std::string& first,
                           const std::string& last, std::int32_t packet_rows,
                           Phases* phases = nullptr) {
  Phases ignored;
  Phases& p = phases ? *phases : ignored;
  double at = bench::Now();
  object.mast_select(client::Utf8ToWide(first), client::Utf8ToWide(last));
  p.select += bench::Now() - at;
  int64_t rows = 0;
  for (bool first_packet = true;; first_packet = false) {
    std::int32_t received = 0;
    com::Variant params, owner;
    at = bench::Now();
    const com::Variant packet = object.AS_GetRecords(
        u"DSP2", packet_rows, &received, first_packet ? kMetaData : 0, u"", &params, &owner);
    p.records += bench::Now() - at;
    at = bench::Now();
    rows += static_cast<int64_t>(client::ReadDataPacket(packet).rows.size());
    p.decode += bench::Now() - at;
    if (packet.Type() == com::kByteArray)
      p.packet_bytes = std::max(p.packet_bytes, packet.AsBytes().size());
    if (packet_rows < 0 || received < packet_rows) break;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::string database, work, rows_text = "500000", server = DORVA_PRO_DORVA;
  if (!bench::ParseCommandLine(
          argc, argv, kUsage,
          {{"--db", &database}, {"--work", &work}, {"--rows", &rows_text}, {"--server", &server}}))
    return 2;
  const long long wanted = std::atoll(rows_text.c_str());
  if (wanted < 1) return 2;
  return bench::Run(kProgram, [&] {
    bench::Report report("fetch");
    std::string first, last;
    double plain = 1e300;
    int64_t rows = 0;
    {
      bench::FbDirect reference(database, kNumBuffers);
      first = FirstCell(reference, "SELECT MIN(ilja) FROM r_mast");
      last = FirstCell(reference, "SELECT FIRST 1 SKIP " + std::to_string(wanted - 1) +
                                      " ilja FROM r_mast ORDER BY ilja, seq");
      if (last.empty()) throw std::runtime_error("the database has fewer sales than asked for");
      for (int run = 0; run < kRuns; ++run) {
        int64_t bytes = 0;
        const double started = bench::Now();
        rows = reference.FetchAll(kSalesSelection, {first, last}, &bytes);
        plain = std::min(plain, bench::Now() - started);
      }
    }
    report.Add("rows", static_cast<double>(rows), "rows");
    report.Add("plain_fetch_rows_per_second", rows / plain, "rows/s");

    bench::Installation installation(server, work, database);
    installation.StartServer();
    std::unique_ptr<client::DorvaProxy> object = installation.Activate();
    struct Case {
      const char* name;
      std::int32_t packet_rows;
    };
    for (const Case& c : {Case{"all_in_one_packet", -1}, Case{"packets_of_1000", kPacketRows}}) {
      double best = 1e300;
      for (int run = 0; run < kRuns; ++run) {
        const double started = bench::Now();
        const int64_t received = FetchThroughClient(*object, first, last, c.packet_rows);
        best = std::min(best, bench::Now() - started);
        if (received != rows)
          throw std::runtime_error(std::string(c.name) + ": the client received " +
                                   std::to_string(received) + " rows, the plain fetch " +
                                   std::to_string(rows));
      }
      report.Add(std::string("client_") + c.name + "_rows_per_second", rows / best, "rows/s");
      report.Add(std::string("client_") + c.name + "_to_plain", plain / best, "x",
                 bench::AtLeast(0.8));
    }
    // One more fetch in one packet, from a server that holds no rows of a selection before it
    // (mast_select of an empty range lets the last one go; the page cache is filled already).
    FetchThroughClient(*object, last + "~", last, -1);
    const double before = installation.ServerResidentBytes();
    installation.ResetServerPeak();
    Phases phases;
    FetchThroughClient(*object, first, last, -1, &phases);
    const double peak = installation.ServerPeakResidentBytes() - before;
    const double mib = 1024 * 1024;
    report.Add("one_packet_select_seconds", phases.select, "s");
    report.Add("one_packet_records_seconds", phases.records, "s");
    report.Add("one_packet_client_decode_seconds", phases.decode, "s");
    report.Add("packet_mib", static_cast<double>(phases.packet_bytes) / mib, "MiB");
    report.Add("server_peak_above_before_mib", peak / mib, "MiB");
    report.Add("server_peak_above_packet_mib",
               (peak - static_cast<double>(phases.packet_bytes)) / mib, "MiB");
    object.reset();
    installation.StopServer();
    report.PrintTable();
    return 0;
  });
}
