// Frame reads and writes over stream sockets, and host:port parsing.
#include "platform/remoting/socket_io.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/com/exception.h"
#include "platform/remoting/messages.h"

namespace remoting {

namespace {

[[noreturn]] void Disconnected(const std::string& what) {
  throw com::EOleSysError("connection lost: " + what, com::RPC_E_DISCONNECTED);
}

// Reads exactly n bytes. False when the stream ends before the first byte and `may_end`.
bool ReadExactly(int fd, std::uint8_t* out, std::size_t n, bool may_end) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::recv(fd, out + done, n - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      if (done == 0 && may_end) return false;
      Disconnected("the stream ended inside a frame");
    } else if (errno != EINTR) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        throw com::EOleSysError("no answer from the peer in time", kRpcTimeout);
      }
      Disconnected(ErrnoText(errno));
    }
  }
  return true;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Socket::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Socket::Shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool ReadFrame(int fd, std::uint32_t max_frame_bytes, std::vector<std::uint8_t>* frame) {
  std::uint8_t prefix[4];
  if (!ReadExactly(fd, prefix, sizeof prefix, true)) return false;
  std::uint32_t length = WireReader(prefix).U32();
  if (length < kFrameHeaderBytes) {
    throw ProtocolError("frame length " + std::to_string(length) + " is shorter than its header");
  }
  if (length > max_frame_bytes) {
    throw ProtocolError("frame length " + std::to_string(length) + " exceeds the limit of " +
                        std::to_string(max_frame_bytes) + " bytes");
  }
  frame->resize(length);
  ReadExactly(fd, frame->data(), length, false);
  return true;
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent >= 0) {
      done += static_cast<std::size_t>(sent);
    } else if (errno != EINTR) {
      Disconnected(ErrnoText(errno));
    }
  }
}

HostPort ParseHostPort(const std::string& text) {
  auto bad = [&text](const char* why) -> HostPort {
    throw com::EOleSysError("'" + text + "' is not a valid host:port address (" + why + ")",
                            com::E_INVALIDARG);
  };
  HostPort result;
  std::size_t colon;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos) return bad("no closing bracket");
    result.host = text.substr(1, close - 1);
    colon = close + 1;
    if (colon >= text.size() || text[colon] != ':') return bad("no port");
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) return bad("no port");
    result.host = text.substr(0, colon);
    if (result.host.find(':') != std::string::npos) return bad("IPv6 hosts go in brackets");
  }
  result.port = text.substr(colon + 1);
  if (result.host.empty()) return bad("no host");
  if (result.port.empty() || result.port.size() > 5 ||
      result.port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(result.port) > 65535) {
    return bad("the port is not a number from 0 to 65535");
  }
  return result;
}

void SetReceiveTimeout(int fd, int milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string ErrnoText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace remoting
