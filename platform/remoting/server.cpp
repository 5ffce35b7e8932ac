// Listeners, connection threads and the handshake of the server endpoints.
#include "platform/remoting/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include "platform/remoting/runtime_lock.h"
#include "platform/remoting/socket_io.h"

namespace remoting {

namespace {

// A client gets this long to send its handshake after connecting.
constexpr int kHandshakeTimeoutMs = 10000;
constexpr std::uint32_t kMaxSettingFrameBytes = 1024u * 1024u * 1024u;
constexpr const char* kRuntimeSubfolder = "pro_dorva";
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

void LogLine(const std::string& text) {
  // One write, so lines of different connections do not interleave.
  std::string line = std::string(program_invocation_short_name) + ": " + text + "\n";
  std::cerr << line << std::flush;
}

// Socket files still published when the process ends are unlinked then, so a later server
// does not find a dead endpoint. Process-wide by nature; guarded by its mutex.
class PublishedPaths {
 public:
  static PublishedPaths& Instance() {
    static PublishedPaths* paths = [] {
      auto* p = new PublishedPaths;  // never destroyed: the exit handler uses it
      std::atexit([] { Instance().UnlinkAll(); });
      return p;
    }();
    return *paths;
  }
  void Add(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path);
  }
  void Remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
  }

 private:
  void UnlinkAll() {
    std::lock_guard lock(mutex_);
    for (const std::string& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }
  std::mutex mutex_;
  std::set<std::string> paths_;
};

[[noreturn]] void Fail(const std::string& text) { throw com::EOleError(text); }

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    Fail("socket path '" + path + "' is empty or longer than " +
         std::to_string(sizeof address.sun_path - 1) + " bytes");
  }
  std::copy(path.begin(), path.end(), address.sun_path);
  return address;
}

// Removes a socket file that no server answers on; refuses a live one or another kind of file.
void TakeOverStaleSocket(const std::string& path) {
  RefuseServedEndpoint(path);
  ::unlink(path.c_str());
}

}  // namespace

void RefuseServedEndpoint(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISSOCK(st.st_mode)) Fail("'" + path + "' exists and is not a socket");
  Socket probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = UnixAddress(path);
  if (::connect(probe.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    Fail("another server already serves '" + path + "'");
  }
}

struct Server::Listener {
  Transport transport = Transport::kLocal;
  Socket socket;
  Socket wake;       // an eventfd that ends the accept loop
  std::string path;  // local listeners: the published socket file
  std::thread thread;

  void StopAndJoin() {
    std::uint64_t one = 1;
    if (::write(wake.Fd(), &one, sizeof one) < 0) socket.Shutdown();
    if (thread.joinable()) thread.join();
    socket.Close();
    if (!path.empty()) {
      ::unlink(path.c_str());
      PublishedPaths::Instance().Remove(path);
    }
  }
};

struct Server::Connection {
  Socket socket;
  PeerInfo peer;
  std::thread thread;
  std::atomic<bool> finished{false};
};

EndpointSettings EndpointSettings::From(const settings::Settings& settings) {
  EndpointSettings result;
  long long limit = settings.GetInt("server", "MaxFrameBytes", kDefaultMaxFrameBytes);
  if (limit < kMinMaxFrameBytes || limit > kMaxSettingFrameBytes) {
    throw settings::SettingsError("[server] MaxFrameBytes in '" + settings.Path() +
                                  "' must lie between " + std::to_string(kMinMaxFrameBytes) +
                                  " and " + std::to_string(kMaxSettingFrameBytes));
  }
  result.max_frame_bytes = static_cast<std::uint32_t>(limit);
  result.runtime_dir = settings.GetPath("server", "RuntimeDir", DefaultRuntimeDir());
  if (auto listen = settings.Get("server", "Listen"); listen && !listen->empty()) {
    try {
      ParseHostPort(*listen);
    } catch (const com::Exception& e) {
      throw settings::SettingsError("[server] Listen in '" + settings.Path() + "': " + e.Message());
    }
    result.listen = *listen;
  }
  return result;
}

std::string DefaultRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/') return std::string(xdg) + "/" + kRuntimeSubfolder;
  return std::string("/tmp/") + kRuntimeSubfolder + "-" + std::to_string(::geteuid());
}

std::string LocalSocketPath(const std::string& runtime_dir, const com::GUID& clsid) {
  return (std::filesystem::path(runtime_dir) / (com::GuidToString(clsid) + ".sock")).string();
}

Server::Server(std::uint32_t max_frame_bytes, HandlerFactory factory)
    : max_frame_bytes_(max_frame_bytes), factory_(std::move(factory)) {}

Server::~Server() { Stop(); }

void Server::PublishLocal(const std::string& path) {
  if (local_) Fail("the local endpoint is already published at '" + local_->path + "'");
  EnsurePrivateFolder(std::filesystem::path(path).parent_path().string());
  sockaddr_un address = UnixAddress(path);
  TakeOverStaleSocket(path);

  auto listener = std::make_unique<Listener>();
  listener->transport = Transport::kLocal;
  listener->socket = Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->socket.Valid()) Fail("socket: " + ErrnoText(errno));
  if (::bind(listener->socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Fail("cannot bind '" + path + "': " + ErrnoText(errno));
  }
  listener->path = path;
  PublishedPaths::Instance().Add(path);
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener->socket.Fd(), SOMAXCONN) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    PublishedPaths::Instance().Remove(path);
    Fail("cannot publish '" + path + "': " + ErrnoText(error));
  }
  StartListener(std::move(listener));
}

void Server::UnpublishLocal() {
  if (!local_) return;
  local_->StopAndJoin();
  local_.reset();
}

void Server::ListenTcp(const std::string& host_port) {
  if (tcp_) Fail("the TCP endpoint is already listening");
  HostPort where = ParseHostPort(host_port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found); rc != 0) {
    Fail("cannot resolve '" + host_port + "': " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> holder(found, ::freeaddrinfo);
  std::string last_error = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.Valid()) continue;
    int yes = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(s.Fd(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(s.Fd(), SOMAXCONN) == 0) {
      auto listener = std::make_unique<Listener>();
      listener->transport = Transport::kTcp;
      listener->socket = std::move(s);
      StartListener(std::move(listener));
      return;
    }
    last_error = ErrnoText(errno);
  }
  Fail("cannot listen on '" + host_port + "': " + last_error);
}

std::uint16_t Server::TcpPort() const {
  if (!tcp_) return 0;
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(tcp_->socket.Fd(), reinterpret_cast<sockaddr*>(&address), &size);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void Server::Stop() {
  UnpublishLocal();
  if (tcp_) {
    tcp_->StopAndJoin();
    tcp_.reset();
  }
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(connections_mutex_);
    stopping_ = true;
    for (auto& c : connections_) c->socket.Shutdown();
    connections.swap(connections_);
  }
  for (auto& c : connections) c->thread.join();
  std::lock_guard lock(connections_mutex_);
  stopping_ = false;
}

void Server::StartListener(std::unique_ptr<Listener> listener) {
  listener->wake = Socket(::eventfd(0, EFD_CLOEXEC));
  if (!listener->wake.Valid()) Fail("eventfd: " + ErrnoText(errno));
  Listener* raw = listener.get();
  if (listener->transport == Transport::kLocal) {
    local_ = std::move(listener);
  } else {
    tcp_ = std::move(listener);
  }
  raw->thread = std::thread([this, raw] { AcceptLoop(raw); });
}

void Server::AcceptLoop(Listener* listener) {
  for (;;) {
    pollfd fds[2] = {{listener->socket.Fd(), POLLIN, 0}, {listener->wake.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LogLine("listener stopped: " + ErrnoText(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;

    sockaddr_storage address{};
    socklen_t size = sizeof address;
    int fd = ::accept4(listener->socket.Fd(), reinterpret_cast<sockaddr*>(&address), &size,
                       SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      LogLine("cannot accept a connection: " + ErrnoText(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // out of descriptors
      continue;
    }
    PeerInfo peer;
    peer.transport = listener->transport;
    if (listener->transport == Transport::kLocal) {
      ucred cred{};
      socklen_t cred_size = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) == 0) {
        peer.uid = cred.uid;
        peer.pid = cred.pid;
      }
      peer.address = "uid " + std::to_string(peer.uid) + " pid " + std::to_string(peer.pid);
    } else {
      char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
      ::getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
      peer.address = address.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                                   : std::string(host) + ":" + port;
    }
    StartConnection(fd, std::move(peer));
  }
}

void Server::StartConnection(int fd, PeerInfo peer) {
  ReapFinished();
  // A packet of many rows goes out in fewer, larger pieces (fewer wake-ups of both sides) when
  // the socket may hold more than its default; the kernel caps the size it grants.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  auto connection = std::make_unique<Connection>();
  connection->socket = Socket(fd);
  connection->peer = std::move(peer);
  Connection* raw = connection.get();
  std::lock_guard lock(connections_mutex_);
  if (stopping_) return;  // the socket closes with the connection object
  connections_.push_back(std::move(connection));
  raw->thread = std::thread([this, raw] { Serve(raw); });
}

void Server::ReapFinished() {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

namespace {

// The handshake's reply; false when the connection is refused (the reply says why).
bool Handshake(int fd, std::uint32_t max_frame_bytes, const PeerInfo& peer,
               std::uint32_t* peer_max_frame_bytes) {
  SetReceiveTimeout(fd, kHandshakeTimeoutMs);
  std::vector<std::uint8_t> frame;
  if (!ReadFrame(fd, max_frame_bytes, &frame)) return false;
  FrameHeader header;
  Request request = DecodeRequest(frame, kProtocolVersion, &header);
  const auto* hello = std::get_if<HelloRequest>(&request);
  if (!hello) throw ProtocolError("the first message is not the handshake");
  if (hello->max_frame_bytes < kMinMaxFrameBytes) {
    throw ProtocolError("the client's frame limit of " + std::to_string(hello->max_frame_bytes) +
                        " bytes is below the least of " + std::to_string(kMinMaxFrameBytes));
  }
  HelloReply reply;
  reply.max_frame_bytes = max_frame_bytes;
  if (peer.transport == Transport::kLocal && peer.uid != static_cast<long>(::geteuid()) &&
      peer.uid != 0) {
    reply.hr = kAccessDenied;
  } else if (hello->min_version > kProtocolVersion || hello->max_version < kProtocolVersion) {
    reply.hr = kRpcVersionMismatch;
  }
  WriteAll(fd, EncodeReply(reply, header.call_id));
  if (reply.hr == kAccessDenied) {
    LogLine(peer.address + ": connection refused: the peer is neither this user nor root");
  } else if (reply.hr == kRpcVersionMismatch) {
    LogLine(peer.address + ": connection refused: protocol versions " +
            std::to_string(hello->min_version) + " to " + std::to_string(hello->max_version) +
            " do not include " + std::to_string(kProtocolVersion));
  }
  SetReceiveTimeout(fd, 0);
  *peer_max_frame_bytes = hello->max_frame_bytes;
  return com::Succeeded(reply.hr);
}

// The reply to one request, in a frame the client will accept.
std::vector<std::uint8_t> Answer(ConnectionHandler& handler, const Request& request,
                                 std::uint32_t call_id, std::uint32_t peer_max_frame_bytes,
                                 const PeerInfo& peer) {
  Reply reply;
  try {
    reply = handler.OnRequest(request);
  } catch (const std::exception& e) {
    LogLine(peer.address + ": request failed: " + e.what());
    reply = FailureReply(request, com::E_UNEXPECTED);
  }
  if (KindOf(reply) != KindOf(request)) {
    LogLine(peer.address + ": the handler answered with a reply of another kind");
    reply = FailureReply(request, com::E_UNEXPECTED);
  }
  std::vector<std::uint8_t> frame = EncodeReply(reply, call_id);
  if (frame.size() - 4 > peer_max_frame_bytes) {
    LogLine(peer.address + ": a reply of " + std::to_string(frame.size() - 4) +
            " bytes exceeds the client's frame limit");
    frame = EncodeReply(FailureReply(request, com::E_OUTOFMEMORY), call_id);
  }
  return frame;
}

}  // namespace

void Server::Serve(Connection* connection) {
  const int fd = connection->socket.Fd();
  const PeerInfo& peer = connection->peer;
  std::unique_ptr<ConnectionHandler> handler;
  try {
    std::uint32_t peer_limit = 0;
    if (Handshake(fd, max_frame_bytes_, peer, &peer_limit)) {
      handler = factory_(peer);
      if (!handler) throw ProtocolError("no handler for this connection");
      std::vector<std::uint8_t> frame;
      while (ReadFrame(fd, max_frame_bytes_, &frame)) {
        FrameHeader header;
        Request request = DecodeRequest(frame, kProtocolVersion, &header);
        if (std::holds_alternative<HelloRequest>(request)) {
          throw ProtocolError("a second handshake on one connection");
        }
        WriteAll(fd, Answer(*handler, request, header.call_id, peer_limit, peer));
      }
    }
  } catch (const ProtocolError& e) {
    LogLine(peer.address + ": connection closed: " + e.Message());
  } catch (const com::EOleSysError& e) {
    // The peer went away; its handler releases what it held below.
    if (e.ErrorCode() != com::RPC_E_DISCONNECTED) {
      LogLine(peer.address + ": connection closed: " + e.Message());
    }
  } catch (const std::exception& e) {
    LogLine(peer.address + ": connection closed: " + e.what());
  }
  if (handler) {
    try {
      handler->OnClose();
    } catch (const std::exception& e) {
      LogLine(peer.address + ": releasing the connection's objects failed: " + e.what());
    }
  }
  connection->socket.Shutdown();
  connection->finished = true;
}

}  // namespace remoting
