// dorva-bench-memory: the server's resident memory after large requests. Requests with a 30 MB
// argument (AS_DataRequest to DSP1 with a text of 15 million UTF-16 characters, which the
// provider answers with NULL) go to one server, first each over a fresh connection that closes
// after it, then all over one connection that stays open; the server's resident memory is read
// before, after each sequence and after the last connection has closed.
// --server names another pro_dorva executable to measure (an earlier build, for a comparison).
//   dorva-bench-memory --db FILE --work FOLDER [--requests N] [--megabytes N] [--server PROGRAM]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/installation.h"
#include "bench/program.h"
#include "bench/report.h"
#include "client/dorva_client.h"
#include "platform/com/variant.h"

namespace {

constexpr const char* kProgram = "dorva-bench-memory";

constexpr const char* kUsage =
    "usage: dorva-bench-memory --db FILE --work FOLDER [--requests N] [--megabytes N]\n"
    "                          [--server PROGRAM]\n";

constexpr double kMiB = 1048576.0;

// The server ends a closed connection's thread and its objects on its own; a short pause lets
// that happen before the memory is read.
void LetConnectionsEnd() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

}  // namespace

int main(int argc, char** argv) {
  std::string database, work, requests_text = "5", megabytes_text = "30", server = DORVA_PRO_DORVA;
  if (!bench::ParseCommandLine(argc, argv, kUsage,
                               {{"--db", &database},
                                {"--work", &work},
                                {"--requests", &requests_text},
                                {"--megabytes", &megabytes_text},
                                {"--server", &server}}))
    return 2;
  const int requests = std::atoi(requests_text.c_str());
  const int megabytes = std::atoi(megabytes_text.c_str());
  if (requests < 1 || megabytes < 1) return 2;
  return bench::Run(kProgram, [&] {
    bench::Report report("memory");
    const com::WideString text(static_cast<size_t>(megabytes) * 1048576 / 2, u'x');
    const com::Variant argument = com::Variant::Bstr(text);

    bench::Installation installation(server, work, database);
    installation.StartServer();
    {
      // One small call first, so that the idle figure includes what every call loads.
      installation.Activate()->AS_GetProviderNames();
    }
    LetConnectionsEnd();
    const double idle = installation.ServerResidentBytes();

    for (int i = 0; i < requests; ++i) installation.Activate()->AS_DataRequest(u"DSP1", argument);
    LetConnectionsEnd();
    const double after_fresh = installation.ServerResidentBytes();

    double after_one = 0;
    {
      std::unique_ptr<client::DorvaProxy> object = installation.Activate();
      for (int i = 0; i < requests; ++i) object->AS_DataRequest(u"DSP1", argument);
      after_one = installation.ServerResidentBytes();
    }
    LetConnectionsEnd();
    const double after_all = installation.ServerResidentBytes();
    installation.StopServer();

    report.Add("requests_per_sequence", requests, "requests");
    report.Add("argument_size", megabytes, "MB");
    report.Add("resident_idle", idle / kMiB, "MiB");
    report.Add("resident_after_fresh_connections", after_fresh / kMiB, "MiB");
    report.Add("resident_on_one_connection", after_one / kMiB, "MiB");
    report.Add("resident_after_it_closed", after_all / kMiB, "MiB");
    report.PrintTable();
    return 0;
  });
}
