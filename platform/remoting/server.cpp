// Listeners, connection threads and the handshake of the server endpoints.
#include "platform/remoting/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>
#include <thread>

#include "platform/remoting/runtime_lock.h"
#include "platform/remoting/socket_io.h"

namespace remoting {

namespace {

// A client gets this long to send its handshake after connecting.
constexpr int kHandshakeTimeoutMs = 10000;
constexpr std::uint32_t kMaxSettingFrameBytes = 1024u * 1024u * 1024u;
constexpr long long kMinFrameTimeoutMs = 100;
constexpr long long kMaxFrameTimeoutMs = 3600000;
constexpr long long kMaxSettingConnections = 1000000;
// A refused connection is kept this long at most for its peer to read the refusal and close.
constexpr std::chrono::milliseconds kRefusalLinger{1000};
// Refused connections kept at once; beyond them a refusal is closed as soon as it is written.
constexpr std::size_t kMaxLingeringRefusals = 64;
// How long the accept loop rests when no descriptor is left even to refuse a connection.
constexpr std::chrono::milliseconds kDescriptorRest{100};
constexpr const char* kRuntimeSubfolder = "pro_dorva";
constexpr int kSendBufferBytes = 4 * 1024 * 1024;
// A request or reply frame of this size or more is large: the memory it took is given back when
// its request ends.
constexpr std::size_t kLargeFrameBytes = 1024 * 1024;

void LogLine(const std::string& text) {
  // One write, so lines of different connections do not interleave.
  std::string line = std::string(program_invocation_short_name) + ": " + text + "\n";
  std::cerr << line << std::flush;
}

// Socket files still published when the process ends are unlinked then, so a later server
// does not find a dead endpoint. Process-wide by nature.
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
    dorva::MutexLock lock(mutex_);
    paths_.insert(path);
  }
  void Remove(const std::string& path) {
    dorva::MutexLock lock(mutex_);
    paths_.erase(path);
  }

 private:
  void UnlinkAll() {
    dorva::MutexLock lock(mutex_);
    for (const std::string& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }
  dorva::Mutex mutex_;
  std::set<std::string> paths_ GUARDED_BY(mutex_);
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
  // Shut down by Stop and closed by Finish, both under connections_mutex_, so the descriptor
  // is never touched after it is closed (and perhaps reused).
  Socket socket;
  PeerInfo peer;
};

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor held back for the moment the process has no other: it is let go to accept one
// connection and refuse it, so a peer learns at once that the server is full instead of
// waiting in the listen queue.
Socket OpenSpareDescriptor() { return Socket(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// The frame that refuses a connection for lack of room.
std::vector<std::uint8_t> TooBusyReply(std::uint32_t max_frame_bytes) {
  HelloReply reply;
  reply.hr = kRpcServerTooBusy;
  reply.max_frame_bytes = max_frame_bytes;
  return EncodeReply(reply, 0);
}

}  // namespace

// Connections refused without a thread of their own, kept by one accept loop. Each gets the
// handshake's refusal as soon as it is accepted (before its Hello is read) and the server's side
// of it is shut; it is then held, drained of what its peer sends, until the peer closes it or
// kRefusalLinger has passed, so the peer reads the refusal first (a TCP connection closed with
// unread bytes is reset, and the reset may overtake the reply).
class Server::Refusals {
 public:
  explicit Refusals(std::uint32_t max_frame_bytes) : reply_(TooBusyReply(max_frame_bytes)) {}

  void Add(Socket socket) {
    ::send(socket.Fd(), reply_.data(), reply_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(socket.Fd(), SHUT_WR);
    if (entries_.size() >= kMaxLingeringRefusals) return;  // closes now
    entries_.push_back({std::move(socket), Clock::now() + kRefusalLinger});
  }
  // Appends the entries to watch, in their order.
  void Watch(std::vector<pollfd>* fds) const {
    for (const Entry& e : entries_) fds->push_back({e.socket.Fd(), POLLIN, 0});
  }
  // After a poll over Watch's entries: drains them and closes those that are done.
  void Serve(const pollfd* fds) {
    const Clock::time_point now = Clock::now();
    std::vector<Entry> kept;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      bool done = now >= entries_[i].until;
      if (!done && fds[i].revents != 0) {
        std::uint8_t scratch[512];
        ssize_t got;
        while ((got = ::recv(fds[i].fd, scratch, sizeof scratch, MSG_DONTWAIT)) > 0) {
        }
        done = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      }
      if (!done) kept.push_back(std::move(entries_[i]));
    }
    entries_.swap(kept);
  }
  // Milliseconds until the first entry is due; -1 without entries.
  int TimeoutMs() const {
    if (entries_.empty()) return -1;
    Clock::time_point first = entries_.front().until;
    for (const Entry& e : entries_) first = std::min(first, e.until);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
  }

 private:
  struct Entry {
    Socket socket;
    Clock::time_point until;
  };
  const std::vector<std::uint8_t> reply_;
  std::vector<Entry> entries_;
};

EndpointSettings EndpointSettings::From(const settings::Settings& settings) {
  EndpointSettings result;
  const auto in_range = [&settings](const char* key, long long fallback, long long least,
                                    long long most) {
    const long long value = settings.GetInt("server", key, fallback);
    if (value < least || value > most) {
      throw settings::SettingsError("[server] " + std::string(key) + " in '" + settings.Path() +
                                    "' must lie between " + std::to_string(least) + " and " +
                                    std::to_string(most));
    }
    return value;
  };
  result.limits.max_frame_bytes = static_cast<std::uint32_t>(
      in_range("MaxFrameBytes", kDefaultMaxFrameBytes, kMinMaxFrameBytes, kMaxSettingFrameBytes));
  result.limits.frame_timeout_ms = static_cast<int>(
      in_range("FrameTimeoutMs", kDefaultFrameTimeoutMs, kMinFrameTimeoutMs, kMaxFrameTimeoutMs));
  result.limits.max_connections = static_cast<std::uint32_t>(
      in_range("MaxConnections", kDefaultMaxConnections, 1, kMaxSettingConnections));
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

Server::Server(const ServerLimits& limits, HandlerFactory factory, CodePageSource code_page)
    : limits_(limits), factory_(std::move(factory)), code_page_(std::move(code_page)) {}

Server::~Server() { Stop(); }

void Server::PublishLocal(const std::string& path) {
  if (local_) Fail("the local endpoint is already published at '" + local_->path + "'");
  EnsurePrivateFolder(std::filesystem::path(path).parent_path().string());
  TakeOverStaleSocket(path);

  // The socket is bound under a name of its own, made private and listening, and only then
  // renamed to its path: a client never finds the path with the mode the process's umask gave
  // it, nor bound but not yet listening (which would read as no server at all).
  const std::string staging = path + "~";
  sockaddr_un staging_address = UnixAddress(staging);
  ::unlink(staging.c_str());
  auto listener = std::make_unique<Listener>();
  listener->transport = Transport::kLocal;
  listener->socket = Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->socket.Valid()) Fail("socket: " + ErrnoText(errno));
  if (::bind(listener->socket.Fd(), reinterpret_cast<sockaddr*>(&staging_address),
             sizeof staging_address) != 0) {
    Fail("cannot bind '" + staging + "': " + ErrnoText(errno));
  }
  listener->path = path;
  PublishedPaths::Instance().Add(path);
  if (::chmod(staging.c_str(), 0600) != 0 || ::listen(listener->socket.Fd(), SOMAXCONN) != 0 ||
      ::rename(staging.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(staging.c_str());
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
  dorva::MutexLock lock(connections_mutex_);
  stopping_ = true;
  for (auto& c : connections_) c->socket.Shutdown();
  while (!connections_.empty()) lock.Wait(connections_changed_);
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
  Refusals refusals(limits_.max_frame_bytes);
  Socket spare = OpenSpareDescriptor();
  bool out_of_descriptors = false;  // since the last connection accepted: logged once
  bool full = false;                // the last connection was refused: logged once
  Clock::time_point rest_until{};   // no descriptor left: the listener is not watched till then
  for (;;) {
    const bool resting = Clock::now() < rest_until;
    std::vector<pollfd> fds = {{listener->socket.Fd(), static_cast<short>(resting ? 0 : POLLIN), 0},
                               {listener->wake.Fd(), POLLIN, 0}};
    refusals.Watch(&fds);
    int timeout = refusals.TimeoutMs();
    if (resting) {
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(rest_until - Clock::now());
      const int rest_ms = static_cast<int>(std::max<long long>(rest.count(), 0));
      timeout = timeout < 0 ? rest_ms : std::min(timeout, rest_ms);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      LogLine("listener stopped: " + ErrnoText(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    refusals.Serve(fds.data() + 2);
    if (!spare.Valid()) spare = OpenSpareDescriptor();
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;

    sockaddr_storage address{};
    socklen_t size = sizeof address;
    int fd = ::accept4(listener->socket.Fd(), reinterpret_cast<sockaddr*>(&address), &size,
                       SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED || error == EAGAIN) continue;
      if (!out_of_descriptors) {
        LogLine("cannot accept a connection: " + ErrnoText(error) +
                (error == EMFILE || error == ENFILE
                     ? "; new connections are refused until descriptors are free"
                     : ""));
        out_of_descriptors = true;
      }
      if ((error == EMFILE || error == ENFILE) && spare.Valid()) {
        spare.Close();
        Socket refused(::accept4(listener->socket.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (refused.Valid()) refusals.Add(std::move(refused));
        spare = OpenSpareDescriptor();
        continue;
      }
      rest_until = Clock::now() + kDescriptorRest;
      continue;
    }
    Socket accepted(fd);
    if (out_of_descriptors) {
      LogLine("accepting connections again");
      out_of_descriptors = false;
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
    if (StartConnection(accepted, peer)) {
      full = false;
      continue;
    }
    if (!full) {
      LogLine(peer.address + ": connection refused: " + std::to_string(limits_.max_connections) +
              " connections are served already; further ones are refused until one ends");
      full = true;
    }
    refusals.Add(std::move(accepted));
  }
}

bool Server::StartConnection(Socket& socket, PeerInfo peer) {
  // A packet of many rows goes out in fewer, larger pieces (fewer wake-ups of both sides) when
  // the socket may hold more than its default; the kernel caps the size it grants.
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  dorva::MutexLock lock(connections_mutex_);
  if (stopping_) {
    socket.Close();
    return true;
  }
  if (connections_.size() >= limits_.max_connections) return false;
  connections_.push_back(std::make_unique<Connection>());
  Connection* raw = connections_.back().get();
  raw->socket = std::move(socket);
  raw->peer = std::move(peer);
  try {
    // The thread removes its connection in Finish, which waits for this lock.
    std::thread([this, raw] { Serve(raw); }).detach();
  } catch (const std::system_error& e) {
    LogLine(raw->peer.address + ": no thread for the connection: " + e.what());
    socket = std::move(raw->socket);
    connections_.pop_back();
    return false;
  }
  return true;
}

void Server::Finish(Connection* connection) {
  dorva::MutexLock lock(connections_mutex_);
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [connection](const auto& c) { return c.get() == connection; });
  connections_.erase(it);  // closes the socket
  connections_changed_.notify_all();
}

namespace {

// The handshake's reply; false when the connection is refused (the reply says why). *version
// is the highest version both sides speak.
bool Handshake(int fd, std::uint32_t max_frame_bytes, const PeerInfo& peer,
               const CodePageSource& code_page, std::uint32_t* peer_max_frame_bytes,
               std::uint16_t* version) {
  // Nothing but a Hello is read from a peer that has not shaken hands.
  SetReceiveTimeout(fd, kHandshakeTimeoutMs);
  std::vector<std::uint8_t> frame;
  if (!ReadFrame(fd, kHelloFrameBytes, &frame, kHandshakeTimeoutMs)) return false;
  FrameHeader header;
  Request request = DecodeRequest(frame, kHelloFrameVersion, &header);
  const auto* hello = std::get_if<HelloRequest>(&request);
  if (!hello) throw ProtocolError("the first message is not the handshake");
  if (hello->max_frame_bytes < kMinMaxFrameBytes) {
    throw ProtocolError("the client's frame limit of " + std::to_string(hello->max_frame_bytes) +
                        " bytes is below the least of " + std::to_string(kMinMaxFrameBytes));
  }
  HelloReply reply;
  reply.max_frame_bytes = max_frame_bytes;
  const std::uint16_t common = std::min(hello->max_version, kProtocolVersion);
  if (peer.transport == Transport::kLocal && peer.uid != static_cast<long>(::geteuid()) &&
      peer.uid != 0) {
    reply.hr = kAccessDenied;
  } else if (common < kLowestProtocolVersion || common < hello->min_version) {
    reply.hr = kRpcVersionMismatch;
  } else {
    reply.version = common;
  }
  if (reply.version >= kCodePageVersion && code_page) reply.code_page = code_page();
  WriteAll(fd, EncodeReply(reply, header.call_id), kHandshakeTimeoutMs);
  if (reply.hr == kAccessDenied) {
    LogLine(peer.address + ": connection refused: the peer is neither this user nor root");
  } else if (reply.hr == kRpcVersionMismatch) {
    LogLine(peer.address + ": connection refused: protocol versions " +
            std::to_string(hello->min_version) + " to " + std::to_string(hello->max_version) +
            " do not include " + std::to_string(kLowestProtocolVersion) + " to " +
            std::to_string(kProtocolVersion));
  }
  SetReceiveTimeout(fd, 0);
  *peer_max_frame_bytes = hello->max_frame_bytes;
  *version = reply.version;
  return com::Succeeded(reply.hr);
}

// The reply to one request into *reply, and its frame, one the client will accept; a data packet
// that the reply holds stays there and is sent from there.
WireWriter Answer(ConnectionHandler& handler, const Request& request, std::uint32_t call_id,
                  std::uint16_t version, std::uint32_t peer_max_frame_bytes, const PeerInfo& peer,
                  Reply* answer) {
  Reply& reply = *answer;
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
  WireWriter frame = EncodeReplyGathered(reply, call_id, version);
  const std::size_t length = frame.Size() - kFrameLengthBytes;
  if (length > peer_max_frame_bytes) {
    LogLine(peer.address + ": a reply of " + std::to_string(length) +
            " bytes exceeds the client's frame limit");
    reply = FailureReply(request, com::E_OUTOFMEMORY);
    frame = EncodeReplyGathered(reply, call_id, version);
  }
  return frame;
}

// Decodes one request frame, answers it and writes the reply; returns the reply's size. Every
// buffer of the request but the frame itself ends with it.
std::size_t ServeRequest(int fd, ConnectionHandler& handler, const std::vector<std::uint8_t>& frame,
                         std::uint16_t version, std::uint32_t peer_max_frame_bytes,
                         const PeerInfo& peer, int frame_timeout_ms) {
  FrameHeader header;
  Request request = DecodeRequest(frame, version, &header);
  if (std::holds_alternative<HelloRequest>(request)) {
    throw ProtocolError("a second handshake on one connection");
  }
  Reply reply;
  const WireWriter out =
      Answer(handler, request, header.call_id, version, peer_max_frame_bytes, peer, &reply);
  WriteAll(fd, out.Pieces(), frame_timeout_ms);
  return out.Size();
}

// After a large request the connection's frame buffer is let go, and the allocator returns its
// free memory to the system: each connection thread and object thread allocates from an arena of
// its own, which would otherwise keep the request's peak for the life of the process.
void GiveBackLargeRequest(std::vector<std::uint8_t>* frame) {
  std::vector<std::uint8_t>().swap(*frame);
  ::malloc_trim(0);
}

}  // namespace

void Server::Serve(Connection* connection) {
  const int fd = connection->socket.Fd();
  const PeerInfo& peer = connection->peer;
  std::unique_ptr<ConnectionHandler> handler;
  try {
    std::uint32_t peer_limit = 0;
    std::uint16_t version = kProtocolVersion;
    if (Handshake(fd, limits_.max_frame_bytes, peer, code_page_, &peer_limit, &version)) {
      handler = factory_(peer);
      if (!handler) throw ProtocolError("no handler for this connection");
      std::vector<std::uint8_t> frame;
      while (ReadFrame(fd, limits_.max_frame_bytes, &frame, limits_.frame_timeout_ms)) {
        const std::size_t reply_bytes =
            ServeRequest(fd, *handler, frame, version, peer_limit, peer, limits_.frame_timeout_ms);
        if (std::max(frame.size(), reply_bytes) >= kLargeFrameBytes) GiveBackLargeRequest(&frame);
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
  Finish(connection);
}

}  // namespace remoting
