// The messages of the wire protocol between a client process and the server: the handshake,
// activation, calls by method-table entry or by dispatch identifier, name lookup,
// QueryInterface, AddRef, Release and LockServer, each with its reply; the VARIANT encoding;
// and the frame that carries one message. docs/wire-protocol.md is the byte-level description.
// Every decoder bounds sizes, counts and nesting and throws ProtocolError on malformed input.
// Messages are plain values; the functions keep no state, so any thread may use them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/com/widestring.h"
#include "platform/remoting/frame_format.h"
#include "platform/remoting/wire_codec.h"

namespace remoting {

// The versions this side speaks, the highest first choice: version 2's Hello reply also names
// the server's ANSI code page; the messages are otherwise those of version 1.
inline constexpr std::uint16_t kProtocolVersion = 2;
inline constexpr std::uint16_t kLowestProtocolVersion = 1;
inline constexpr std::uint16_t kCodePageVersion = 2;
// Hello and its reply travel in frames of version 1, whatever version they agree on; the
// encoder writes them so and the decoder expects them so.
inline constexpr std::uint16_t kHelloFrameVersion = 1;
// "DRVA" as a little-endian u32: the first bytes of every handshake.
inline constexpr std::uint32_t kHelloMagic = 0x41565244u;
inline constexpr std::uint32_t kDefaultMaxFrameBytes = 64u * 1024u * 1024u;
// The smallest frame limit a side may announce: every message but a call fits in it.
inline constexpr std::uint32_t kMinMaxFrameBytes = 4096;
// Arrays inside arrays: deeper values are refused by the encoder and the decoder alike.
inline constexpr int kMaxVariantDepth = 32;
// The longest code page name a Hello reply carries (iconv's names are far shorter).
inline constexpr std::uint32_t kMaxCodePageNameBytes = 64;
// The length of a Hello frame and the longest of its reply (after the length prefix): a server
// reads no longer frame before the handshake, nor a client while it waits for the handshake's
// reply.
inline constexpr std::uint32_t kHelloFrameBytes = kFrameHeaderBytes + 12;
inline constexpr std::uint32_t kHelloReplyFrameBytes =
    kFrameHeaderBytes + 10 + 4 + kMaxCodePageNameBytes;

// Marks the kind of a reply: the request's kind with the high bit set.
inline constexpr std::uint16_t kReplyBit = 0x8000;

enum class MessageKind : std::uint16_t {
  kHello = 1,
  kActivate = 2,
  kCall = 3,
  kGetIDsOfNames = 4,
  kQueryInterface = 5,
  kAddRef = 6,
  kRelease = 7,
  kLockServer = 8,
};

// A remote object reference handed out by the server; 0 is never a valid object.
using ObjectId = std::uint64_t;

// A class named by its identifier or by its ProgID text.
struct ClassRef {
  bool by_progid = false;
  com::GUID clsid = com::GUID_NULL;
  std::string progid;  // UTF-8

  static ClassRef ByClsid(const com::GUID& clsid) { return {false, clsid, {}}; }
  static ClassRef ByProgId(std::string progid) { return {true, com::GUID_NULL, std::move(progid)}; }
  friend bool operator==(const ClassRef&, const ClassRef&) = default;
};

// The error information of a failed call, as the called thread had set it.
struct ErrorInfoData {
  com::GUID iid = com::GUID_NULL;
  com::WideString source, description, help_file;
  std::uint32_t help_context = 0;
  friend bool operator==(const ErrorInfoData&, const ErrorInfoData&) = default;
};

// The exception information a late-bound call fills when it returns DISP_E_EXCEPTION.
struct ExcepInfoData {
  std::uint16_t code = 0;  // wCode
  com::WideString source, description, help_file;
  std::uint32_t help_context = 0;
  com::HRESULT scode = 0;
  friend bool operator==(const ExcepInfoData&, const ExcepInfoData&) = default;
};

struct HelloRequest {
  static constexpr MessageKind kKind = MessageKind::kHello;
  std::uint16_t min_version = kLowestProtocolVersion, max_version = kProtocolVersion;
  std::uint32_t max_frame_bytes = kDefaultMaxFrameBytes;  // what this client accepts
  friend bool operator==(const HelloRequest&, const HelloRequest&) = default;
};
struct HelloReply {
  static constexpr MessageKind kKind = MessageKind::kHello;
  // kRpcVersionMismatch, kAccessDenied, kRpcServerTooBusy: the server closes next
  com::HRESULT hr = com::S_OK;
  std::uint16_t version = kProtocolVersion;
  std::uint32_t max_frame_bytes = kDefaultMaxFrameBytes;  // what the server accepts
  // From version 2 on: the iconv name of the code page of the 8-bit texts in data packets.
  std::string code_page;
  friend bool operator==(const HelloReply&, const HelloReply&) = default;
};

struct ActivateRequest {
  static constexpr MessageKind kKind = MessageKind::kActivate;
  ClassRef cls;
  com::GUID iid = com::GUID_NULL;
  friend bool operator==(const ActivateRequest&, const ActivateRequest&) = default;
};
struct ActivateReply {
  static constexpr MessageKind kKind = MessageKind::kActivate;
  com::HRESULT hr = com::S_OK;
  ObjectId object = 0;  // holds one reference for the connection when hr succeeded
  std::optional<ErrorInfoData> error;
  friend bool operator==(const ActivateReply&, const ActivateReply&) = default;
};

enum class CallStyle : std::uint8_t {
  kMethodTable = 0,  // member is the entry number of the interface's method table
  kDispatch = 1,     // member is a DISPID; flags are the dispatch flags
};

struct CallArgument {
  com::Variant value;
  bool by_ref = false;  // [out] or [in, out]: its value after the call comes back
  friend bool operator==(const CallArgument&, const CallArgument&) = default;
};

struct CallRequest {
  static constexpr MessageKind kKind = MessageKind::kCall;
  ObjectId object = 0;
  com::GUID iid = com::GUID_NULL;  // the interface whose method table is meant
  CallStyle style = CallStyle::kMethodTable;
  std::int32_t member = 0;
  std::uint16_t flags = 0;
  std::uint32_t lcid = 0;
  // In declaration order, the first parameter first (not reversed as DISPPARAMS holds them).
  std::vector<CallArgument> args;
  // Dispatch only: the DISPIDs of named arguments, naming the first args in order.
  std::vector<std::int32_t> named_dispids;
  friend bool operator==(const CallRequest&, const CallRequest&) = default;
};
struct CallReply {
  static constexpr MessageKind kKind = MessageKind::kCall;
  com::HRESULT hr = com::S_OK;
  com::Variant result;
  // One value per by-reference argument, in the order of the arguments.
  std::vector<com::Variant> out_values;
  std::optional<ErrorInfoData> error;  // the called thread's error information, if any
  std::optional<ExcepInfoData> excep;  // dispatch calls that returned DISP_E_EXCEPTION
  std::uint32_t arg_err = 0;           // dispatch: the argument a conversion refused
  friend bool operator==(const CallReply&, const CallReply&) = default;
};

struct GetIDsOfNamesRequest {
  static constexpr MessageKind kKind = MessageKind::kGetIDsOfNames;
  ObjectId object = 0;
  com::GUID iid = com::GUID_NULL;
  std::uint32_t lcid = 0;
  std::vector<com::WideString> names;
  friend bool operator==(const GetIDsOfNamesRequest&, const GetIDsOfNamesRequest&) = default;
};
struct GetIDsOfNamesReply {
  static constexpr MessageKind kKind = MessageKind::kGetIDsOfNames;
  com::HRESULT hr = com::S_OK;
  std::vector<std::int32_t> dispids;
  friend bool operator==(const GetIDsOfNamesReply&, const GetIDsOfNamesReply&) = default;
};

struct QueryInterfaceRequest {
  static constexpr MessageKind kKind = MessageKind::kQueryInterface;
  ObjectId object = 0;
  com::GUID iid = com::GUID_NULL;
  friend bool operator==(const QueryInterfaceRequest&, const QueryInterfaceRequest&) = default;
};
struct QueryInterfaceReply {
  static constexpr MessageKind kKind = MessageKind::kQueryInterface;
  com::HRESULT hr = com::S_OK;
  ObjectId object = 0;  // holds one more reference for the connection when hr succeeded
  friend bool operator==(const QueryInterfaceReply&, const QueryInterfaceReply&) = default;
};

struct AddRefRequest {
  static constexpr MessageKind kKind = MessageKind::kAddRef;
  ObjectId object = 0;
  friend bool operator==(const AddRefRequest&, const AddRefRequest&) = default;
};
struct AddRefReply {
  static constexpr MessageKind kKind = MessageKind::kAddRef;
  com::HRESULT hr = com::S_OK;  // kRpcInvalidObject for an object the connection does not hold
  std::uint32_t count = 0;
  friend bool operator==(const AddRefReply&, const AddRefReply&) = default;
};

struct ReleaseRequest {
  static constexpr MessageKind kKind = MessageKind::kRelease;
  ObjectId object = 0;
  friend bool operator==(const ReleaseRequest&, const ReleaseRequest&) = default;
};
struct ReleaseReply {
  static constexpr MessageKind kKind = MessageKind::kRelease;
  com::HRESULT hr = com::S_OK;
  std::uint32_t count = 0;
  friend bool operator==(const ReleaseReply&, const ReleaseReply&) = default;
};

struct LockServerRequest {
  static constexpr MessageKind kKind = MessageKind::kLockServer;
  ClassRef cls;
  bool lock = true;
  friend bool operator==(const LockServerRequest&, const LockServerRequest&) = default;
};
struct LockServerReply {
  static constexpr MessageKind kKind = MessageKind::kLockServer;
  com::HRESULT hr = com::S_OK;
  friend bool operator==(const LockServerReply&, const LockServerReply&) = default;
};

using Request =
    std::variant<HelloRequest, ActivateRequest, CallRequest, GetIDsOfNamesRequest,
                 QueryInterfaceRequest, AddRefRequest, ReleaseRequest, LockServerRequest>;
using Reply = std::variant<HelloReply, ActivateReply, CallReply, GetIDsOfNamesReply,
                           QueryInterfaceReply, AddRefReply, ReleaseReply, LockServerReply>;

MessageKind KindOf(const Request& request);
MessageKind KindOf(const Reply& reply);
// The reply of the request's kind that carries only the failure `hr`.
Reply FailureReply(const Request& request, com::HRESULT hr);

// One frame header (the bytes after the length prefix; frame_format.h gives their layout).
struct FrameHeader {
  std::uint16_t version = kProtocolVersion;
  std::uint16_t kind = 0;  // a MessageKind, with kReplyBit for replies
  std::uint32_t call_id = 0;
};

// A whole frame: the u32 length prefix, the header, the message.
std::vector<std::uint8_t> EncodeRequest(const Request& request, std::uint32_t call_id,
                                        std::uint16_t version = kProtocolVersion);
std::vector<std::uint8_t> EncodeReply(const Reply& reply, std::uint32_t call_id,
                                      std::uint16_t version = kProtocolVersion);

// The same frame as EncodeReply, with a call's byte-array result (a data packet) kept where the
// reply holds it instead of copied in: its Pieces go out in one gathered write, and `reply` must
// outlive them.
WireWriter EncodeReplyGathered(const Reply& reply, std::uint32_t call_id,
                               std::uint16_t version = kProtocolVersion);

// Where a call reply whose result is a byte array holds the count of its bytes, counted in the
// bytes after the length prefix (the header, the result code and the variant's type come first),
// and where those bytes begin. A reader that has read that far can read the result's bytes
// straight into a buffer of their own.
inline constexpr std::size_t kResultBytesCountAt = kFrameHeaderBytes + 4 + 2;
inline constexpr std::size_t kResultBytesAt = kResultBytesCountAt + 4;
// The count of the result's bytes from the first kResultBytesAt bytes of a frame (after its
// length prefix); std::nullopt when the frame is no call reply with a byte-array result.
std::optional<std::uint32_t> ResultBytesCount(std::span<const std::uint8_t> head);
// A call reply whose result's bytes were read apart into `result_bytes`: *frame holds the rest of
// the frame after its length prefix (with the count at kResultBytesCountAt). The result takes the
// bytes over without a copy; *frame is changed.
Reply DecodeReplyApart(std::vector<std::uint8_t>* frame, std::uint16_t version,
                       std::vector<std::uint8_t> result_bytes, FrameHeader* header = nullptr);

// What follows the length prefix of a whole frame that the encoders above wrote: the bytes that
// the decoders below read, as ReadFrame hands them over. ProtocolError when the prefix does not
// count exactly those bytes.
std::span<const std::uint8_t> FrameBody(std::span<const std::uint8_t> whole);

// `frame` is what follows the length prefix. The header's version must equal `version`.
FrameHeader DecodeHeader(std::span<const std::uint8_t> frame);
Request DecodeRequest(std::span<const std::uint8_t> frame, std::uint16_t version,
                      FrameHeader* header = nullptr);
Reply DecodeReply(std::span<const std::uint8_t> frame, std::uint16_t version,
                  FrameHeader* header = nullptr);

// The VARIANT encoding on its own (used inside the messages above). A reference variant
// (VT_BYREF) cannot travel: by-reference arguments go as CallArgument values.
void EncodeVariant(WireWriter& out, const com::Variant& value, int depth = 0);
com::Variant DecodeVariant(WireReader& in, int depth = 0);

}  // namespace remoting
