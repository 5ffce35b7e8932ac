// The layout of one frame of the wire protocol, named once for its writer (messages.cpp's
// encoders), its readers (the frame reader of socket_io.h, the decoders of messages.h) and the
// tests that build or break frames by hand. docs/wire-protocol.md draws the same table.
//
//   length prefix  u32  count of the bytes after it: the header and the message
//   header         u16 version, u16 kind, u32 call id
//   message        the rest of the frame
//
// Every integer is little-endian. Offsets of the header's fields count from the end of the
// length prefix, since that is where a received frame starts once its prefix is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace remoting {

// The length prefix: a u32 that counts what follows it, not itself.
inline constexpr std::size_t kFrameLengthBytes = sizeof(std::uint32_t);

// The header's fields, in their order on the wire: u16 protocol version, u16 message kind (with
// kReplyBit for replies, so its high byte carries that bit), u32 call id (echoed by the reply).
inline constexpr std::size_t kFrameVersionOffset = 0;
inline constexpr std::size_t kFrameKindOffset = kFrameVersionOffset + sizeof(std::uint16_t);
inline constexpr std::size_t kFrameCallIdOffset = kFrameKindOffset + sizeof(std::uint16_t);
inline constexpr std::size_t kFrameHeaderBytes = kFrameCallIdOffset + sizeof(std::uint32_t);

// The message starts right after the header.
inline constexpr std::size_t kFrameMessageOffset = kFrameHeaderBytes;

static_assert(kFrameHeaderBytes == 8, "the header of docs/wire-protocol.md is eight bytes");

}  // namespace remoting
