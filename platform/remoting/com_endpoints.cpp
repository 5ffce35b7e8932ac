// Publishing the COM server's endpoints.
#include "platform/remoting/com_endpoints.h"

#include "platform/regional/regional.h"
#include "platform/registry/store.h"

namespace remoting {

// Gives each class factory that is not internal its own Server, on a local socket path built from
// the runtime directory and the class ID, and adds the optional TCP listener to the first of them.
// Every Server makes its connection handlers with the same factory function, so all connections
// share one gate to the main thread. Stop closes that gate before it stops the servers, and the
// destructor runs Stop as well.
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
      auto published = std::make_unique<Server>(endpoint.limits, handlers, code_page);
      published->PublishLocal(LocalSocketPath(endpoint.runtime_dir, factory->ClassID()));
      servers_.push_back(std::move(published));
    }
    if (endpoint.listen) {
      // With no factory to publish, a Server without a local socket is made to carry the listener.
      if (servers_.empty()) {
        servers_.push_back(std::make_unique<Server>(endpoint.limits, handlers, code_page));
      }
      servers_.front()->ListenTcp(*endpoint.listen);
      tcp_ = true;
    }
  } catch (...) {
    // No destructor runs for a constructor that throws, so what was already published is stopped
    // here.
    Stop();
    throw;
  }
}

ComEndpoints::~ComEndpoints() { Stop(); }

std::uint16_t ComEndpoints::TcpPort() const { return tcp_ ? servers_.front()->TcpPort() : 0; }

void ComEndpoints::Stop() {
  // Activations still waiting for the main thread end first, so every connection can close.
  main_thread_->Close();
  for (auto& s : servers_) s->Stop();
}

std::function<void()> PublishEndpoint(const settings::Settings& settings,
                                      MainThreadPost post_to_main) {
  auto endpoints =
      std::make_shared<ComEndpoints>(com::ComServer(), settings, std::move(post_to_main));
  // The returned function shares ownership, so the endpoints live until its last copy is gone.
  return [endpoints] { endpoints->Stop(); };
}

}  // namespace remoting
