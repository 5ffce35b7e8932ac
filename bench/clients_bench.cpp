// dorva-bench-clients: many clients at once against one server: activations per second, calls
// per second (AS_GetProviderNames, every client calling at the same time) and the server's
// resident memory per live object, idle and after each object has opened its connection.
//   dorva-bench-clients --db FILE --work FOLDER [--clients N] [--calls N]
#include <barrier>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/installation.h"
#include "bench/program.h"
#include "bench/report.h"
#include "client/dorva_client.h"
#include "platform/com/exception.h"

namespace {

constexpr const char* kProgram = "dorva-bench-clients";

constexpr const char* kUsage =
    "usage: dorva-bench-clients --db FILE --work FOLDER [--clients N] [--calls N]\n";
// A selection of no rows: opens the object's connection and nothing more.
constexpr char16_t kNoDate[] = u"0000-00-00";

}  // namespace

int main(int argc, char** argv) {
  std::string database, work, clients_text = "500", calls_text = "100";
  if (!bench::ParseCommandLine(argc, argv, kUsage,
                               {{"--db", &database},
                                {"--work", &work},
                                {"--clients", &clients_text},
                                {"--calls", &calls_text}}))
    return 2;
  const int clients = std::atoi(clients_text.c_str()), calls = std::atoi(calls_text.c_str());
  if (clients < 1 || calls < 1) return 2;
  return bench::Run(kProgram, [&] {
    bench::Report report("clients");
    bench::Installation installation(DORVA_PRO_DORVA, work, database);
    installation.StartServer();
    const double idle_server = installation.ServerResidentBytes();

    // Each client thread activates its object, then all call together, then all open their
    // connections; the main thread takes the times and the memory between the steps.
    std::vector<std::unique_ptr<client::DorvaProxy>> objects(clients);
    std::vector<std::string> failures(clients);
    std::barrier<> step(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        try {
          step.arrive_and_wait();
          objects[c] = installation.Activate();
          step.arrive_and_wait();
          step.arrive_and_wait();
          for (int i = 0; i < calls; ++i) objects[c]->AS_GetProviderNames();
          step.arrive_and_wait();
          step.arrive_and_wait();
          objects[c]->mast_select(kNoDate, kNoDate);
          step.arrive_and_wait();
        } catch (const std::exception& e) {
          failures[c] = e.what();
          // Leaves the steps, so that the others and the main thread go on without it.
          step.arrive_and_drop();
        }
      });
    }
    step.arrive_and_wait();
    double started = bench::Now();
    step.arrive_and_wait();
    const double activation_seconds = bench::Now() - started;
    const double live_server = installation.ServerResidentBytes();
    step.arrive_and_wait();
    started = bench::Now();
    step.arrive_and_wait();
    const double call_seconds = bench::Now() - started;
    step.arrive_and_wait();
    step.arrive_and_wait();
    const double connected_server = installation.ServerResidentBytes();
    for (std::thread& t : threads) t.join();
    for (const std::string& failure : failures)
      if (!failure.empty()) throw std::runtime_error("a client failed: " + failure);
    objects.clear();
    installation.StopServer();

    report.Add("clients", clients, "clients");
    report.Add("activations_per_second", clients / activation_seconds, "1/s");
    report.Add("calls_per_second", static_cast<double>(clients) * calls / call_seconds, "1/s");
    report.Add("resident_per_idle_object", (live_server - idle_server) / clients / 1048576.0, "MiB",
               bench::AtMost(1));
    report.Add("resident_per_connected_object",
               (connected_server - idle_server) / clients / 1048576.0, "MiB");
    report.PrintTable();
    return 0;
  });
}
