// Publishing the COM server's endpoints.
#include "platform/comremoting/com_endpoints.h"

#include <chrono>
#include <thread>

#include "platform/regional/regional.h"
#include "platform/registry/store.h"
#include "platform/remoting/channel.h"
#include "platform/remoting/runtime_lock.h"

namespace remoting {

namespace {

// How often a server that waits for the previous one to end looks again.
constexpr std::chrono::milliseconds kPreviousServerPoll{20};

// Takes the class's server lock for the rest of the process. While another server holds it,
// that one either serves (it answers at the endpoint: this start fails, as a second server of
// one class must) or is ending (this one waits until it has ended).
void TakeServerLock(const std::string& runtime_dir, const com::GUID& clsid,
                    const std::string& socket_path) {
  const std::string path = ServerLockPath(runtime_dir, clsid);
  for (;;) {
    LockFile lock(path, std::chrono::steady_clock::now());
    if (lock.Held()) {
      lock.HoldUntilTheProcessEnds();
      return;
    }
    RefuseServedEndpoint(socket_path);
    std::this_thread::sleep_for(kPreviousServerPoll);
  }
}

}  // namespace

ComEndpoints::ComEndpoints(com::TComServer& server, const settings::Settings& settings,
                           MainThreadPost post_to_main)
    : main_thread_(std::make_shared<MainThreadGate>(std::move(post_to_main))) {
  const EndpointSettings endpoint = EndpointSettings::From(settings);
  const std::string registry_path = registry::StorePath(settings);
  HandlerFactory handlers = [&server, registry_path, gate = main_thread_](const PeerInfo& peer) {
    return std::make_unique<ComConnectionHandler>(server, registry_path, peer, gate);
  };
  const CodePageSource code_page = [] { return regional::Current().code_page; };
  try {
    for (const com::TComObjectFactory* factory : server.Factories()) {
      if (factory->GetInstancing() == com::Instancing::kInternal) continue;
      const std::string path = LocalSocketPath(endpoint.runtime_dir, factory->ClassID());
      TakeServerLock(endpoint.runtime_dir, factory->ClassID(), path);
      auto published = std::make_unique<Server>(endpoint.limits, handlers, code_page);
      published->PublishLocal(path);
      servers_.push_back(std::move(published));
    }
    if (endpoint.listen) {
      if (servers_.empty()) {
        servers_.push_back(std::make_unique<Server>(endpoint.limits, handlers, code_page));
      }
      servers_.front()->ListenTcp(*endpoint.listen);
      tcp_ = true;
    }
  } catch (...) {
    Stop();
    throw;
  }
  if (server.GetStartMode() == com::StartMode::kAutomation) {
    // The client that started this server activates as soon as it finds the endpoint; a server
    // that none has come to within the client's connect timeout has been left behind, and ends.
    const auto idle = ChannelOptions::From(settings).connect_timeout;
    idle_watch_ = std::thread([this, &server, idle] {
      const auto deadline = std::chrono::steady_clock::now() + idle;
      dorva::MutexLock lock(idle_mutex_);
      while (!stopping_ && lock.WaitUntil(idle_stop_, deadline)) {
      }
      if (!stopping_) server.LastReleased();
    });
  }
}

ComEndpoints::~ComEndpoints() { Stop(); }

std::uint16_t ComEndpoints::TcpPort() const { return tcp_ ? servers_.front()->TcpPort() : 0; }

void ComEndpoints::Stop() {
  {
    dorva::MutexLock lock(idle_mutex_);
    stopping_ = true;
  }
  idle_stop_.notify_all();
  if (idle_watch_.joinable()) idle_watch_.join();
  // Activations still waiting for the main thread end first, so every connection can close.
  main_thread_->Close();
  for (auto& s : servers_) s->Stop();
}

std::function<void()> PublishEndpoint(const settings::Settings& settings,
                                      MainThreadPost post_to_main) {
  auto endpoints =
      std::make_shared<ComEndpoints>(com::ComServer(), settings, std::move(post_to_main));
  return [endpoints] { endpoints->Stop(); };
}

}  // namespace remoting
