// dorva-bench-peers: the server's resident memory per stalled peer. Each peer connects to the
// local endpoint, sends a length prefix that announces a frame of 64 MiB with the first bytes of
// its header, and then sends nothing more; the peers of one kind stall together while the server
// holds them. Two kinds: peers that shook hands first, and peers whose first frame is the long
// one (before any handshake).
//   dorva-bench-peers --db FILE --work FOLDER [--peers N]
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/installation.h"
#include "bench/program.h"
#include "bench/report.h"
#include "client/dorva_client.h"
#include "platform/remoting/messages.h"
#include "platform/remoting/server.h"
#include "platform/remoting/socket_io.h"

namespace {

constexpr const char* kProgram = "dorva-bench-peers";
constexpr const char* kUsage = "usage: dorva-bench-peers --db FILE --work FOLDER [--peers N]\n";
// The frame each peer announces, and how long the server is given to take in what was sent.
constexpr std::uint32_t kAnnouncedBytes = 64u * 1024u * 1024u;
constexpr auto kSettle = std::chrono::seconds(2);

remoting::Socket Connect(const std::string& path) {
  remoting::Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to " + path);
  }
  return s;
}

// A peer that stops after the length prefix and half of the header of a 64 MiB frame.
remoting::Socket StalledPeer(const std::string& path, bool shake_hands) {
  remoting::Socket s = Connect(path);
  if (shake_hands) {
    remoting::WriteAll(s.Fd(), remoting::EncodeRequest(remoting::HelloRequest{}, 0));
    std::vector<std::uint8_t> reply;
    if (!remoting::ReadFrame(s.Fd(), remoting::kHelloReplyFrameBytes, &reply)) {
      throw std::runtime_error("the server closed a connection during the handshake");
    }
  }
  const std::uint32_t n = kAnnouncedBytes;
  const std::vector<std::uint8_t> start = {static_cast<std::uint8_t>(n),
                                           static_cast<std::uint8_t>(n >> 8),
                                           static_cast<std::uint8_t>(n >> 16),
                                           static_cast<std::uint8_t>(n >> 24),
                                           1,
                                           0,
                                           3,
                                           0};
  remoting::WriteAll(s.Fd(), start);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string database, work, peers_text = "20";
  if (!bench::ParseCommandLine(argc, argv, kUsage,
                               {{"--db", &database}, {"--work", &work}, {"--peers", &peers_text}}))
    return 2;
  const int peers = std::atoi(peers_text.c_str());
  if (peers < 1) return 2;
  return bench::Run(kProgram, [&] {
    bench::Report report("peers");
    bench::Installation installation(DORVA_PRO_DORVA, work, database);
    installation.StartServer();
    const std::string path = remoting::LocalSocketPath(
        work + "/run", client::ResolveClass(installation.Settings(), client::kDefaultProgId));
    for (const bool shake_hands : {true, false}) {
      const double before = installation.ServerResidentBytes();
      std::vector<remoting::Socket> stalled;
      for (int i = 0; i < peers; ++i) stalled.push_back(StalledPeer(path, shake_hands));
      std::this_thread::sleep_for(kSettle);
      const double during = installation.ServerResidentBytes();
      report.Add(shake_hands ? "resident_per_stalled_peer" : "resident_per_stalled_peer_unshaken",
                 (during - before) / peers / 1048576.0, "MiB");
      stalled.clear();
      std::this_thread::sleep_for(kSettle);
    }
    report.Add("peers", peers, "peers");
    installation.StopServer();
    report.PrintTable();
    return 0;
  });
}
