// Connecting, the client's half of the handshake, and request/reply exchange.
#include "platform/remoting/channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace remoting {

namespace {

using Clock = std::chrono::steady_clock;

// Zero once the deadline has passed, so poll looks once and returns; a negative value would make
// it wait for ever.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects a new socket to `address` by the deadline. Returns the connected socket, or an
// invalid one with *error set.
Socket ConnectBy(int family, const sockaddr* address, socklen_t size, Clock::time_point deadline,
                 int* error) {
  // Non-blocking, so that connect returns at once and the poll below, not the system's own limit,
  // decides how long to wait.
  Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.Valid()) {
    *error = errno;
    return Socket();
  }
  if (::connect(s.Fd(), address, size) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) {
      *error = errno;
      return Socket();
    }
    pollfd fd{s.Fd(), POLLOUT, 0};
    int rc;
    // A signal only restarts the wait for the time still left, as the remainder is worked out anew
    // on each turn.
    do {
      rc = ::poll(&fd, 1, RemainingMs(deadline));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      *error = ETIMEDOUT;
      return Socket();
    }
    // Poll also wakes up when the attempt has failed, as with a refused connection; SO_ERROR holds
    // the outcome.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (rc < 0 || so_error != 0) {
      *error = rc < 0 ? errno : so_error;
      return Socket();
    }
  }
  ::fcntl(s.Fd(), F_SETFL, ::fcntl(s.Fd(), F_GETFL) & ~O_NONBLOCK);
  // The socket is blocking again at this point; the handshake limits its waits by a receive
  // timeout instead of poll.
  return s;
}

[[noreturn]] void CannotConnect(const std::string& where, int error) {
  if (error == ETIMEDOUT) {
    throw com::EOleSysError("no connection to '" + where + "' in time", kRpcTimeout);
  }
  throw com::EOleSysError("no server at '" + where + "': " + ErrnoText(error),
                          kRpcServerUnavailable);
}

}  // namespace

ChannelOptions ChannelOptions::From(const settings::Settings& settings) {
  ChannelOptions options;
  long long limit = settings.GetInt("server", "MaxFrameBytes", kDefaultMaxFrameBytes);
  // Compared as long long before the cast: 4294967296 would otherwise narrow to 0. A value out of
  // range leaves the default of ChannelOptions in place.
  if (limit >= kMinMaxFrameBytes && limit <= 0xFFFFFFFFll) {
    options.max_frame_bytes = static_cast<std::uint32_t>(limit);
  }
  long long timeout = settings.GetInt("client", "ConnectTimeoutMs", 10000);
  if (timeout > 0) options.connect_timeout = std::chrono::milliseconds(timeout);
  return options;
}

std::unique_ptr<Channel> Channel::ConnectLocal(const std::string& socket_path,
                                               const ChannelOptions& options) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the zeroed address supplies: with the
  // 108 bytes of Linux, 107 characters are the most.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) {
    throw com::EOleSysError("socket path '" + socket_path + "' is empty or too long",
                            com::E_INVALIDARG);
  }
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  int error = 0;
  Socket s = ConnectBy(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address,
                       Clock::now() + options.connect_timeout, &error);
  if (!s.Valid()) CannotConnect(socket_path, error);
  std::unique_ptr<Channel> channel(new Channel(std::move(s), options, socket_path));
  channel->Handshake();
  return channel;
}

std::unique_ptr<Channel> Channel::ConnectTcp(const std::string& host_port,
                                             const ChannelOptions& options) {
  HostPort where = ParseHostPort(host_port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found); rc != 0) {
    throw com::EOleSysError("cannot resolve '" + host_port + "': " + ::gai_strerror(rc),
                            kRpcServerUnavailable);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> holder(found, ::freeaddrinfo);
  // One deadline for the addresses together, started after the name is resolved: if the first
  // address uses 4000 of 10000 ms, 6000 remain for the others.
  Clock::time_point deadline = Clock::now() + options.connect_timeout;
  // Reported if the list is empty; otherwise each failed address overwrites it and the last
  // failure is the one named.
  int error = ECONNREFUSED;
  for (addrinfo* a = found; a; a = a->ai_next) {
    Socket s = ConnectBy(a->ai_family, a->ai_addr, a->ai_addrlen, deadline, &error);
    if (!s.Valid()) continue;
    int yes = 1;
    ::setsockopt(s.Fd(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::unique_ptr<Channel> channel(new Channel(std::move(s), options, host_port));
    // Only a failed connect moves on to the next address; an exception from the handshake leaves
    // the loop and reaches the caller.
    channel->Handshake();
    return channel;
  }
  CannotConnect(host_port, error);
}

Channel::Channel(Socket socket, const ChannelOptions& options, const std::string& where)
    : socket_(std::move(socket)), options_(options), where_(where) {}

// Agrees on the version and frame limits before the first call. The results are stored only after
// the reply has passed the checks, and the connect timeout serves as receive timeout just for this
// exchange.
void Channel::Handshake() {
  dorva::MutexLock lock(mutex_);
  HelloRequest hello;
  hello.max_frame_bytes = options_.max_frame_bytes;
  SetReceiveTimeout(socket_.Fd(), static_cast<int>(options_.connect_timeout.count()));
  HelloReply reply;
  try {
    WriteAll(socket_.Fd(), EncodeRequest(hello, 0));
    std::vector<std::uint8_t> frame;
    if (!ReadFrame(socket_.Fd(), kHelloReplyFrameBytes, &frame)) {
      Broken("the server closed the connection during the handshake");
    }
    Reply decoded = DecodeReply(frame, kHelloFrameVersion);
    if (!std::holds_alternative<HelloReply>(decoded)) {
      throw ProtocolError("the server did not answer the handshake");
    }
    reply = std::get<HelloReply>(decoded);
  } catch (const com::EOleSysError& e) {
    socket_.Close();
    if (e.ErrorCode() == kRpcTimeout) {
      throw com::EOleSysError("no handshake from '" + where_ + "' in time", kRpcTimeout);
    }
    throw;
  }
  // A refusal is a well-formed reply with a failing code; the code goes on unchanged into the
  // exception, so callers can tell a busy server from denied access.
  if (com::Failed(reply.hr)) {
    socket_.Close();
    std::string why =
        reply.hr == kAccessDenied         ? "access denied"
        : reply.hr == kRpcVersionMismatch ? "no common protocol version"
        : reply.hr == kRpcServerTooBusy
            ? "it serves as many connections as it may; try again when a client has gone"
            : com::OleSysErrorMessage(reply.hr);
    throw com::EOleSysError("the server at '" + where_ + "' refused the connection: " + why,
                            reply.hr);
  }
  if (reply.version < hello.min_version || reply.version > hello.max_version ||
      reply.max_frame_bytes < kMinMaxFrameBytes) {
    socket_.Close();
    throw ProtocolError("the handshake of '" + where_ + "' is not valid");
  }
  // This limit is the server's and binds what Send may write; options_.max_frame_bytes binds what
  // Send reads.
  server_max_frame_bytes_ = reply.max_frame_bytes;
  version_ = reply.version;
  server_code_page_ = reply.code_page;
  SetReceiveTimeout(socket_.Fd(), 0);
}

// Callers hold mutex_. The socket is closed before the throw, so later calls of Send fail at their
// first check.
void Channel::Broken(const std::string& why) {
  socket_.Close();
  throw com::EOleSysError("connection to '" + where_ + "' lost: " + why, com::RPC_E_DISCONNECTED);
}

Reply Channel::Send(const Request& request) {
  // Held until the reply has been read: one request is under way at a time, and other threads wait
  // here.
  dorva::MutexLock lock(mutex_);
  if (!socket_.Valid()) Broken("the connection is closed");
  std::uint32_t call_id = next_call_id_++;
  std::vector<std::uint8_t> frame = EncodeRequest(request, call_id, version_);
  const std::size_t length = frame.size() - kFrameLengthBytes;
  // Checked before any byte is written, so the connection stays usable after this error. The
  // length prefix itself is not counted.
  if (length > server_max_frame_bytes_) {
    throw com::EOleSysError("a request of " + std::to_string(length) +
                                " bytes exceeds the server's frame limit of " +
                                std::to_string(server_max_frame_bytes_),
                            com::E_INVALIDARG);
  }
  try {
    WriteAll(socket_.Fd(), frame);
    // A data packet that a call returns is read straight into the result's own buffer.
    std::vector<std::uint8_t> reply_frame, result_bytes;
    bool apart = false;
    if (!ReadFrame(socket_.Fd(), options_.max_frame_bytes, &reply_frame, &result_bytes, &apart)) {
      Broken("the server closed the connection");
    }
    FrameHeader header;
    Reply reply = apart ? DecodeReplyApart(&reply_frame, version_, std::move(result_bytes), &header)
                        : DecodeReply(reply_frame, version_, &header);
    // A mismatch means requests and replies are out of step; the ProtocolError is caught below and
    // ends the connection.
    if (header.call_id != call_id || KindOf(reply) != KindOf(request)) {
      throw ProtocolError("the server answered another request");
    }
    return reply;
  } catch (const ProtocolError& e) {
    Broken(e.Message());
  } catch (const com::EOleSysError& e) {
    if (e.ErrorCode() == com::RPC_E_DISCONNECTED && socket_.Valid()) socket_.Close();
    throw;
  }
}

// Tells whether this end still holds an open socket; a server that has gone is noticed at the next
// Send. Waits while a Send is running.
bool Channel::Connected() const {
  dorva::MutexLock lock(mutex_);
  return socket_.Valid();
}

void Channel::Close() {
  dorva::MutexLock lock(mutex_);
  socket_.Close();
}

}  // namespace remoting
