// The byte-level codec of the wire protocol: little-endian integers, IEEE floats, strings with
// explicit lengths, and the bounds every decoder of outside input keeps. WireWriter appends to
// a buffer; WireReader reads a received frame body and throws ProtocolError on anything
// malformed (truncated data, a length beyond the bytes left, a value out of range), so a bad
// frame can never make the reader run past its buffer or allocate without bound.
// Owned by the remoting layer. A writer or reader belongs to the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/com/exception.h"
#include "platform/com/hresult.h"
#include "platform/com/widestring.h"

namespace remoting {

// Result codes of the transport.
constexpr com::HRESULT kRpcServerUnavailable = com::RPC_E_SERVER_UNAVAILABLE;
// The server serves as many connections as it may (or has no descriptor left for another).
constexpr com::HRESULT kRpcServerTooBusy = com::RPC_S_SERVER_TOO_BUSY;
constexpr com::HRESULT kRpcTimeout = com::RPC_E_TIMEOUT;
constexpr com::HRESULT kRpcVersionMismatch = com::RPC_E_VERSION_MISMATCH;
constexpr com::HRESULT kRpcInvalidHeader = com::RPC_E_INVALID_HEADER;
constexpr com::HRESULT kRpcInvalidObject = com::RPC_E_INVALID_OBJECT;
constexpr com::HRESULT kAccessDenied = com::E_ACCESSDENIED;

// A frame or message that does not follow the protocol. Its message says what was wrong and
// where, in one line, for the log of the side that received it.
class ProtocolError : public com::EOleSysError {
 public:
  explicit ProtocolError(const std::string& message)
      : com::EOleSysError(message, kRpcInvalidHeader) {}
  const char* ClassName() const override { return "EProtocolError"; }
};

// The smallest run that a gathering writer keeps apart instead of copying it: below it, the
// copy costs less than one more piece of a gathered write.
inline constexpr std::size_t kRunApartBytes = 64 * 1024;

class WireWriter {
 public:
  // A writer whose Runs may stay where they are (see Run); a plain writer copies every byte.
  static WireWriter Gathering() {
    WireWriter out;
    out.gathering_ = true;
    return out;
  }

  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v);
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void I16(std::int16_t v) { U16(static_cast<std::uint16_t>(v)); }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void I64(std::int64_t v) { U64(static_cast<std::uint64_t>(v)); }
  void F32(float v);
  void F64(double v);
  void Bytes(std::span<const std::uint8_t> data);
  // u32 byte count, then the bytes.
  void Utf8(const std::string& text);
  // u32 count of UTF-16 code units, then the units.
  void Utf16(const com::WideString& text);
  // Bytes like Bytes, except that a gathering writer keeps a large run where it is, to be sent
  // from there (Pieces): the run must then outlive the writer's pieces.
  void Run(std::span<const std::uint8_t> data);
  // Overwrites four bytes at `offset` (for a length written after its contents); the bytes must
  // come before any run kept apart.
  void PatchU32(std::size_t offset, std::uint32_t v);

  // The bytes written so far, runs kept apart included.
  std::size_t Size() const { return bytes_.size() + apart_bytes_; }
  // The bytes in their order, for one gathered write: the writer's own and the runs kept apart.
  std::vector<std::span<const std::uint8_t>> Pieces() const;
  // The writer's own bytes (without the runs kept apart).
  std::vector<std::uint8_t>& Buffer() { return bytes_; }
  // The bytes as one buffer (the runs kept apart copied in).
  std::vector<std::uint8_t> Take();

 private:
  // A run kept apart, which stands before the writer's own byte `at`.
  struct Apart {
    std::size_t at;
    std::span<const std::uint8_t> data;
  };
  std::vector<std::uint8_t> bytes_;
  bool gathering_ = false;
  std::vector<Apart> apart_;
  std::size_t apart_bytes_ = 0;
};

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  float F32();
  double F64();
  bool Bool();  // one byte, 0 or 1
  std::vector<std::uint8_t> Bytes(std::size_t count);
  std::string Utf8();
  com::WideString Utf16();
  // A count of items that each take at least `min_item_bytes` on the wire: a count that the
  // bytes left cannot hold is refused before anything is allocated for it.
  std::uint32_t Count(std::size_t min_item_bytes, const char* what);

  std::size_t Remaining() const { return data_.size() - pos_; }
  std::size_t Offset() const { return pos_; }
  // Refuses bytes left over after the last field of a message.
  void ExpectEnd(const char* what) const;

 private:
  const std::uint8_t* Take(std::size_t n, const char* what);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace remoting
