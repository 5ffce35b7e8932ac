// Stream-socket plumbing shared by the server endpoints and the client channel: an owning file
// descriptor, whole-frame reads and writes with the frame limit, and the address forms the
// settings use ("host:port", "[v6-host]:port"). Linux only (POSIX sockets).
// A Socket belongs to one thread at a time; Shutdown may be called from any thread to wake a
// reader blocked on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace remoting {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  ~Socket() { Close(); }

  int Fd() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Close();
  // Ends both directions; a thread blocked reading this socket returns.
  void Shutdown() const;

 private:
  int fd_ = -1;
};

// Reads one frame (the bytes after its u32 length prefix) into *frame. False on an orderly end
// of the stream before the first byte of a frame. A length below the frame header or above
// max_frame_bytes throws ProtocolError before anything is allocated. The buffer grows with the
// bytes that actually arrive (to at most twice what has arrived, and kFrameChunkBytes), so a
// length prefix alone reserves next to nothing. With frame_timeout_ms above 0 the frame must be
// whole within that many milliseconds of its first byte, else com::EOleSysError(kRpcTimeout);
// the wait for the first byte is not limited by it. An end of the stream inside a frame or an
// I/O error throws com::EOleSysError(RPC_E_DISCONNECTED).
bool ReadFrame(int fd, std::uint32_t max_frame_bytes, std::vector<std::uint8_t>* frame,
               int frame_timeout_ms = 0);
// The same for a reply: when the frame is a call reply whose result is a byte array (a data
// packet), the result's bytes are read into *result_bytes and *apart set, and *frame holds the
// rest (DecodeReplyApart reads them together); otherwise *frame holds the whole frame.
bool ReadFrame(int fd, std::uint32_t max_frame_bytes, std::vector<std::uint8_t>* frame,
               std::vector<std::uint8_t>* result_bytes, bool* apart, int frame_timeout_ms = 0);

// The least a frame's buffer grows by while its bytes arrive.
inline constexpr std::size_t kFrameChunkBytes = 64 * 1024;

// Writes all the bytes (no SIGPIPE); a peer that is gone throws
// com::EOleSysError(RPC_E_DISCONNECTED). With timeout_ms above 0 a peer that has not taken every
// byte within that many milliseconds throws com::EOleSysError(kRpcTimeout).
void WriteAll(int fd, std::span<const std::uint8_t> bytes, int timeout_ms = 0);
// The same for the pieces of one message, in their order, with gathered writes.
void WriteAll(int fd, std::span<const std::span<const std::uint8_t>> pieces, int timeout_ms = 0);

struct HostPort {
  std::string host;
  std::string port;
};
// "localhost:7000", "127.0.0.1:7000", "[::1]:7000". Malformed text throws com::EOleSysError
// (E_INVALIDARG) with a message that quotes it.
HostPort ParseHostPort(const std::string& text);

// Sets or clears (0) the receive timeout of a socket, in milliseconds.
void SetReceiveTimeout(int fd, int milliseconds);

// The text of errno, for one-line messages.
std::string ErrnoText(int error);

}  // namespace remoting
