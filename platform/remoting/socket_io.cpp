// Frame reads and writes over stream sockets, and host:port parsing.
#include "platform/remoting/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/com/exception.h"
#include "platform/remoting/frame_format.h"
#include "platform/remoting/messages.h"

namespace remoting {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Disconnected(const std::string& what) {
  throw com::EOleSysError("connection lost: " + what, com::RPC_E_DISCONNECTED);
}

// Waits until the socket is ready for `events` or the deadline has passed (false). Without a
// deadline it returns at once: the blocking call that follows does the waiting.
bool ReadyBy(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return true;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) Disconnected(ErrnoText(errno));
  }
}

[[noreturn]] void FrameUnfinished(int timeout_ms) {
  throw com::EOleSysError("a frame was not finished within " + std::to_string(timeout_ms) + " ms",
                          kRpcTimeout);
}

// One receive of up to n bytes: how many arrived, 0 at the end of the stream; nullopt when
// `flags` hold MSG_DONTWAIT and nothing is there yet.
std::optional<std::size_t> ReceiveSome(int fd, std::uint8_t* out, std::size_t n, int flags = 0) {
  for (;;) {
    ssize_t got = ::recv(fd, out, n, flags);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (flags & MSG_DONTWAIT) return std::nullopt;
      throw com::EOleSysError("no answer from the peer in time", kRpcTimeout);
    }
    Disconnected(ErrnoText(errno));
  }
}

// Reads exactly n bytes of a frame that has begun, by the deadline when one is given (else
// FrameUnfinished). Bytes already there are taken without waiting.
void ReadExactly(int fd, std::uint8_t* out, std::size_t n,
                 const std::optional<Clock::time_point>& deadline, int timeout_ms) {
  std::size_t done = 0;
  while (done < n) {
    const std::optional<std::size_t> got =
        ReceiveSome(fd, out + done, n - done, deadline ? MSG_DONTWAIT : 0);
    if (!got) {
      if (!ReadyBy(fd, POLLIN, deadline)) FrameUnfinished(timeout_ms);
      continue;
    }
    if (*got == 0) Disconnected("the stream ended inside a frame");
    done += *got;
  }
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

namespace {

// Appends `n` bytes to *into. The buffer grows with what has arrived, never with what a prefix
// announces alone.
void ReadGrowing(int fd, std::vector<std::uint8_t>* into, std::size_t n,
                 std::optional<Clock::time_point> deadline, int frame_timeout_ms) {
  const std::size_t start = into->size();
  std::size_t done = 0;
  while (done < n) {
    const std::size_t next = std::min<std::size_t>(n, std::max(kFrameChunkBytes, 2 * done));
    into->resize(start + next);
    ReadExactly(fd, into->data() + start + done, next - done, deadline, frame_timeout_ms);
    done = next;
  }
}

}  // namespace

bool ReadFrame(int fd, std::uint32_t max_frame_bytes, std::vector<std::uint8_t>* frame,
               std::vector<std::uint8_t>* result_bytes, bool* apart, int frame_timeout_ms) {
  if (apart) *apart = false;
  std::uint8_t prefix[kFrameLengthBytes];
  // The frame's clock starts with its first byte: an idle connection waits between frames.
  const std::size_t first = *ReceiveSome(fd, prefix, sizeof prefix);
  if (first == 0) return false;
  std::optional<Clock::time_point> deadline;
  if (frame_timeout_ms > 0) deadline = Clock::now() + std::chrono::milliseconds(frame_timeout_ms);
  ReadExactly(fd, prefix + first, sizeof prefix - first, deadline, frame_timeout_ms);
  std::uint32_t length = WireReader(prefix).U32();
  if (length < kFrameHeaderBytes) {
    throw ProtocolError("frame length " + std::to_string(length) + " is shorter than its header");
  }
  if (length > max_frame_bytes) {
    throw ProtocolError("frame length " + std::to_string(length) + " exceeds the limit of " +
                        std::to_string(max_frame_bytes) + " bytes");
  }
  frame->clear();
  if (!result_bytes) {
    ReadGrowing(fd, frame, length, deadline, frame_timeout_ms);
    return true;
  }
  // A call reply's data packet goes into a buffer of its own, the rest of the frame into *frame.
  const std::size_t head = std::min<std::size_t>(length, kResultBytesAt);
  ReadGrowing(fd, frame, head, deadline, frame_timeout_ms);
  const std::optional<std::uint32_t> count = ResultBytesCount(*frame);
  *apart = count && *count <= length - head;
  if (*apart) {
    result_bytes->clear();
    ReadGrowing(fd, result_bytes, *count, deadline, frame_timeout_ms);
    ReadGrowing(fd, frame, length - head - *count, deadline, frame_timeout_ms);
  } else {
    ReadGrowing(fd, frame, length - head, deadline, frame_timeout_ms);
  }
  return true;
}

bool ReadFrame(int fd, std::uint32_t max_frame_bytes, std::vector<std::uint8_t>* frame,
               int frame_timeout_ms) {
  return ReadFrame(fd, max_frame_bytes, frame, nullptr, nullptr, frame_timeout_ms);
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, int timeout_ms) {
  const std::span<const std::uint8_t> pieces[] = {bytes};
  WriteAll(fd, std::span<const std::span<const std::uint8_t>>(pieces), timeout_ms);
}

void WriteAll(int fd, std::span<const std::span<const std::uint8_t>> pieces, int timeout_ms) {
  std::optional<Clock::time_point> deadline;
  if (timeout_ms > 0) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  // The pieces not yet sent whole; the first of them may be sent in part.
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (std::span<const std::uint8_t> piece : pieces) {
    if (!piece.empty())
      left.push_back(iovec{const_cast<std::uint8_t*>(piece.data()), piece.size()});
  }
  std::size_t first = 0;
  while (first < left.size()) {
    msghdr message{};
    message.msg_iov = left.data() + first;
    message.msg_iovlen = std::min<std::size_t>(left.size() - first, IOV_MAX);
    ssize_t sent = ::sendmsg(fd, &message, flags);
    if (sent >= 0) {
      auto done = static_cast<std::size_t>(sent);
      while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
      if (done > 0) {
        left[first].iov_base = static_cast<std::uint8_t*>(left[first].iov_base) + done;
        left[first].iov_len -= done;
      }
    } else if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ReadyBy(fd, POLLOUT, deadline)) {
        throw com::EOleSysError(
            "the peer did not take a frame within " + std::to_string(timeout_ms) + " ms",
            kRpcTimeout);
      }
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
