// dorva-bench-rpc: the round trip of a small call, AS_GetProviderNames, over the local socket
// through the client and the server's apartment, against a plain Unix-socket ping-pong of
// frames of the same sizes (a thread that reads a frame and writes one back) in the same run:
// the ratio at the median and at the 99th percentile.
//   dorva-bench-rpc --db FILE --work FOLDER [--calls N]
#include <sys/socket.h>

#include <algorithm>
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
#include "platform/remoting/messages.h"
#include "platform/remoting/socket_io.h"

namespace {

constexpr const char* kProgram = "dorva-bench-rpc";

constexpr const char* kUsage = "usage: dorva-bench-rpc --db FILE --work FOLDER [--calls N]\n";
constexpr int kWarmUp = 500;
constexpr std::int32_t kGetProviderNamesEntry = 10;

struct Latencies {
  double median, p99;
};

Latencies Measure(int calls, const std::function<void()>& call) {
  for (int i = 0; i < kWarmUp; ++i) call();
  std::vector<double> seconds(calls);
  for (double& s : seconds) {
    const double started = bench::Now();
    call();
    s = bench::Now() - started;
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds[seconds.size() / 2], seconds[seconds.size() * 99 / 100]};
}

// A ping-pong partner on a socket pair: answers every frame with `reply`.
class PingPong {
 public:
  PingPong(std::vector<std::uint8_t> request, std::vector<std::uint8_t> reply)
      : request_(std::move(request)) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) throw std::runtime_error("socketpair");
    partner_ = std::thread([this, reply = std::move(reply)] {
      std::vector<std::uint8_t> frame;
      try {
        while (remoting::ReadFrame(fds_[1], remoting::kDefaultMaxFrameBytes, &frame))
          remoting::WriteAll(fds_[1], reply);
      } catch (const com::Exception&) {
      }
    });
  }
  ~PingPong() {
    shutdown(fds_[0], SHUT_WR);
    partner_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  void RoundTrip() {
    remoting::WriteAll(fds_[0], request_);
    remoting::ReadFrame(fds_[0], remoting::kDefaultMaxFrameBytes, &frame_);
  }

 private:
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> frame_;
  int fds_[2];
  std::thread partner_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string database, work, calls_text = "20000";
  if (!bench::ParseCommandLine(argc, argv, kUsage,
                               {{"--db", &database}, {"--work", &work}, {"--calls", &calls_text}}))
    return 2;
  const int calls = std::atoi(calls_text.c_str());
  if (calls < 100) return 2;
  return bench::Run(kProgram, [&] {
    bench::Report report("rpc");
    bench::Installation installation(DORVA_PRO_DORVA, work, database);
    installation.StartServer();
    std::unique_ptr<client::DorvaProxy> object = installation.Activate();
    const com::Variant names = object->AS_GetProviderNames();
    const Latencies server = Measure(calls, [&] { object->AS_GetProviderNames(); });

    // Frames of the very sizes the call sends and receives.
    remoting::CallRequest request;
    request.object = object->Id();
    request.iid = object->Iid();
    request.member = kGetProviderNamesEntry;
    remoting::CallReply reply;
    reply.result = names;
    const std::vector<std::uint8_t> request_frame = remoting::EncodeRequest(request, 1);
    const std::vector<std::uint8_t> reply_frame = remoting::EncodeReply(reply, 1);
    object.reset();
    installation.StopServer();

    Latencies plain;
    {
      PingPong ping_pong(request_frame, reply_frame);
      plain = Measure(calls, [&] { ping_pong.RoundTrip(); });
    }
    report.Add("request_bytes", static_cast<double>(request_frame.size()), "B");
    report.Add("reply_bytes", static_cast<double>(reply_frame.size()), "B");
    report.Add("call_median", server.median * 1e6, "us");
    report.Add("call_p99", server.p99 * 1e6, "us");
    report.Add("ping_pong_median", plain.median * 1e6, "us");
    report.Add("ping_pong_p99", plain.p99 * 1e6, "us");
    report.Add("median_to_ping_pong", server.median / plain.median, "x", bench::AtMost(2));
    report.Add("p99_to_ping_pong", server.p99 / plain.p99, "x", bench::AtMost(2));
    report.PrintTable();
    return 0;
  });
}
