// The client side of one connection to a server endpoint: connects to the server's Unix socket
// or to host:port over TCP within a bounded time, performs the handshake, and sends requests,
// each waiting for its reply. Failures are com::EOleSysError: kRpcServerUnavailable when
// nothing listens there, kRpcTimeout when the connection or handshake takes too long,
// kAccessDenied, kRpcVersionMismatch or kRpcServerTooBusy when the server refuses it,
// RPC_E_DISCONNECTED when the connection is lost (and for every request after that). A Channel may
// be shared by threads: requests go one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/thread_annotations.h"
#include "platform/remoting/messages.h"
#include "platform/remoting/socket_io.h"
#include "platform/settings/settings.h"

namespace remoting {

struct ChannelOptions {
  std::chrono::milliseconds connect_timeout{10000};
  std::uint32_t max_frame_bytes = kDefaultMaxFrameBytes;  // the largest reply accepted

  // [server] MaxFrameBytes and [client] ConnectTimeoutMs.
  static ChannelOptions From(const settings::Settings& settings);
};

class Channel {
 public:
  static std::unique_ptr<Channel> ConnectLocal(const std::string& socket_path,
                                               const ChannelOptions& options = {});
  static std::unique_ptr<Channel> ConnectTcp(const std::string& host_port,
                                             const ChannelOptions& options = {});
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sends one request and returns its reply. A request larger than the server accepts is
  // refused with E_INVALIDARG and the channel stays usable.
  Reply Send(const Request& request);

  // Send, expecting the reply type R of the request's kind.
  template <class R>
  R Call(const Request& request) {
    return std::get<R>(Send(request));
  }

  bool Connected() const;
  // The largest frame the server accepts, from its handshake.
  std::uint32_t ServerMaxFrameBytes() const { return server_max_frame_bytes_; }
  // The protocol version agreed at the handshake.
  std::uint16_t Version() const { return version_; }
  // The server's ANSI code page, the encoding of the texts in its data packets, as its
  // handshake named it; empty from a server of version 1, which does not tell it.
  const std::string& ServerCodePage() const { return server_code_page_; }
  // Closes the connection; the server releases what the connection held.
  void Close();

 private:
  Channel(Socket socket, const ChannelOptions& options, const std::string& where);
  void Handshake();
  [[noreturn]] void Broken(const std::string& why) REQUIRES(mutex_);

  mutable dorva::Mutex mutex_;  // one request at a time
  Socket socket_ GUARDED_BY(mutex_);
  const ChannelOptions options_;
  const std::string where_;  // the endpoint, for messages
  std::uint32_t server_max_frame_bytes_ = kMinMaxFrameBytes;
  std::uint16_t version_ = kLowestProtocolVersion;
  std::string server_code_page_;
  std::uint32_t next_call_id_ GUARDED_BY(mutex_) = 1;
};

}  // namespace remoting
