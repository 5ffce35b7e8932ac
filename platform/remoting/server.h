// The server's endpoints: a Unix domain socket in the runtime folder (the local endpoint that
// activation on this machine uses) and, when the settings name a listen address, a TCP
// listener. Each accepted connection gets a thread of its own that performs the handshake,
// reads request frames, hands each decoded request to that connection's ConnectionHandler and
// writes its reply. A malformed or oversized frame, or one that does not arrive (or leave) whole
// within the frame time limit, closes only that connection, with a one-line reason on standard
// error; every other connection and the listeners go on. A connection that ends is closed at
// once. A connection beyond the connection limit, or one that finds the process out of file
// descriptors, is refused at the handshake (kRpcServerTooBusy) without a thread of its own.
// What a request means (activation, calls, references, locks) is the handler's business; this
// layer knows nothing of classes or objects.
// A Server is driven by one owning thread (Publish, Listen, Stop); handlers run on the
// connection threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/com/guid.h"
#include "platform/remoting/messages.h"
#include "platform/remoting/socket_io.h"
#include "platform/settings/settings.h"

namespace remoting {

// A frame has a minute to arrive whole: a request of the largest default frame over a slow link.
inline constexpr int kDefaultFrameTimeoutMs = 60000;
// Under the usual limit of 1024 descriptors, with room left for the listeners and the engine's
// files, and well above the hundreds of clients one server is measured with.
inline constexpr std::uint32_t kDefaultMaxConnections = 1000;

enum class Transport { kLocal, kTcp };

// Who is at the other end of a connection.
struct PeerInfo {
  Transport transport = Transport::kLocal;
  std::string address;  // "uid 1000 pid 4711" or "127.0.0.1:53422"
  long uid = -1;        // local connections only
  long pid = -1;        // local connections only
};

// The server side of one connection. Made by the server's HandlerFactory after the handshake
// succeeded; used only by that connection's thread.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // Answers one request (never the handshake). The reply should be of the request's kind; an
  // exception becomes FailureReply(request, E_UNEXPECTED) and a log line.
  virtual Reply OnRequest(const Request& request) = 0;
  // The connection has ended (the peer closed it or vanished, it sent a malformed frame, or
  // the server stopped): release every reference and lock the connection held. Runs once.
  virtual void OnClose() = 0;
};

// Makes the handler of a new connection; refuses it by throwing or by returning null (the
// connection closes).
using HandlerFactory = std::function<std::unique_ptr<ConnectionHandler>(const PeerInfo& peer)>;
// The ANSI code page that the Hello reply names, asked for at each handshake (it may change
// while the server runs).
using CodePageSource = std::function<std::string()>;

// What one Server allows its peers.
struct ServerLimits {
  std::uint32_t max_frame_bytes = kDefaultMaxFrameBytes;  // MaxFrameBytes
  // A frame begun (a request arriving or a reply leaving) must be whole within this time;
  // between frames a connection may stay idle as long as it likes.
  int frame_timeout_ms = kDefaultFrameTimeoutMs;  // FrameTimeoutMs
  // Connections served at once; a further one is refused at the handshake with
  // kRpcServerTooBusy, as is one that finds the process out of file descriptors.
  std::uint32_t max_connections = kDefaultMaxConnections;  // MaxConnections
};

// The [server] settings of the endpoints.
struct EndpointSettings {
  ServerLimits limits;
  std::string runtime_dir;            // RuntimeDir
  std::optional<std::string> listen;  // Listen = host:port (TCP)

  // SettingsError for a MaxFrameBytes below kMinMaxFrameBytes or above 1 GiB, a FrameTimeoutMs
  // or MaxConnections out of its range, or a Listen value that is not host:port.
  static EndpointSettings From(const settings::Settings& settings);
};

// $XDG_RUNTIME_DIR/pro_dorva when that variable names a folder, else /tmp/pro_dorva-<uid>.
std::string DefaultRuntimeDir();
// Where the server that serves the class publishes its local endpoint.
std::string LocalSocketPath(const std::string& runtime_dir, const com::GUID& clsid);
// com::EOleError when a live server answers at the local endpoint `path`, or `path` is a file
// of another kind: no endpoint can be published there.
void RefuseServedEndpoint(const std::string& path);

class Server {
 public:
  Server(const ServerLimits& limits, HandlerFactory factory, CodePageSource code_page = {});
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Creates the socket at `path`, mode 0600, in a folder that is created with mode 0700 when
  // missing and must otherwise belong to this user with no access for group or others. A
  // socket file that no server answers on is taken over; one a live server answers on, or any
  // other file, is an error (com::EOleError). The path is unlinked by UnpublishLocal, Stop,
  // the destructor, or at the end of the process.
  void PublishLocal(const std::string& path);
  // Stops accepting local connections and unlinks the socket; open connections go on.
  void UnpublishLocal();
  // Listens on "host:port" (port 0 picks a free one; see TcpPort). Loopback ("127.0.0.1:N")
  // keeps the endpoint to this machine.
  void ListenTcp(const std::string& host_port);
  std::uint16_t TcpPort() const;
  // Closes the listeners and every connection; returns when each connection's OnClose has run.
  void Stop();

 private:
  struct Listener;
  struct Connection;
  class Refusals;

  void StartListener(std::unique_ptr<Listener> listener);
  void AcceptLoop(Listener* listener);
  // Serves the connection on a thread of its own; false when it must be refused instead.
  bool StartConnection(Socket& socket, PeerInfo peer);
  void Serve(Connection* connection);
  // The end of a connection's thread: its socket closes and it leaves the list at once.
  void Finish(Connection* connection);

  const ServerLimits limits_;
  const HandlerFactory factory_;
  const CodePageSource code_page_;
  std::unique_ptr<Listener> local_;
  std::unique_ptr<Listener> tcp_;
  dorva::Mutex connections_mutex_;
  std::condition_variable connections_changed_;
  // The connections being served, each by its own (detached) thread, which removes it.
  std::vector<std::unique_ptr<Connection>> connections_ GUARDED_BY(connections_mutex_);
  bool stopping_ GUARDED_BY(connections_mutex_) = false;
};

}  // namespace remoting
