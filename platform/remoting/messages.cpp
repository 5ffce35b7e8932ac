// Encoding and decoding of the protocol's messages and of the VARIANT values they carry.
#include "platform/remoting/messages.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <type_traits>

#include "platform/base/check.h"

namespace remoting {

namespace {

// Smallest encodings, used to refuse counts that the bytes left cannot hold.
constexpr std::size_t kMinVariantBytes = 2;   // the type tag alone (EMPTY, NULL)
// One byte for the flag and two for the tag: 1 + 2 = 3.
constexpr std::size_t kMinArgumentBytes = 3;  // by-ref flag and a type tag
constexpr std::size_t kMinTextBytes = 4;      // a length of 0

// Pads to four digits, so 10 becomes 0x000A; those six characters and the terminator fit the
// buffer.
std::string Hex16(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// ---- shared pieces -------------------------------------------------------------------------

void PutGuid(WireWriter& out, const com::GUID& g) {
  out.U32(g.data1);
  out.U16(g.data2);
  out.U16(g.data3);
  out.Bytes(g.data4);
}

// Reads in PutGuid's order, one statement per field, which fixes the order of the reads: 4 + 2 + 2
// + 8 = 16 bytes.
com::GUID GetGuid(WireReader& in) {
  com::GUID g;
  g.data1 = in.U32();
  g.data2 = in.U16();
  g.data3 = in.U16();
  for (auto& b : g.data4) b = in.U8();
  return g;
}

// The first byte tells the reader which form follows, the ProgID text or the 16 bytes of the
// CLSID; the other form does not travel.
void PutClass(WireWriter& out, const ClassRef& cls) {
  out.U8(cls.by_progid ? 1 : 0);
  if (cls.by_progid) {
    out.Utf8(cls.progid);
  } else {
    PutGuid(out, cls.clsid);
  }
}

// The field that was not sent keeps its default value, so callers must look at by_progid before
// they use either.
ClassRef GetClass(WireReader& in) {
  ClassRef cls;
  cls.by_progid = in.Bool();
  if (cls.by_progid) {
    cls.progid = in.Utf8();
  } else {
    cls.clsid = GetGuid(in);
  }
  return cls;
}

// Absent information takes a single 0 byte, which keeps "no error object" distinct from one whose
// fields are all empty.
void PutErrorInfo(WireWriter& out, const std::optional<ErrorInfoData>& info) {
  out.U8(info ? 1 : 0);
  if (!info) return;
  PutGuid(out, info->iid);
  out.Utf16(info->source);
  out.Utf16(info->description);
  out.Utf16(info->help_file);
  out.U32(info->help_context);
}

std::optional<ErrorInfoData> GetErrorInfo(WireReader& in) {
  if (!in.Bool()) return std::nullopt;
  ErrorInfoData info;
  info.iid = GetGuid(in);
  info.source = in.Utf16();
  info.description = in.Utf16();
  info.help_file = in.Utf16();
  info.help_context = in.U32();
  return info;
}

// Uses the same presence byte as PutErrorInfo, but the fields differ: a 16-bit code comes first
// and the signed scode last.
void PutExcepInfo(WireWriter& out, const std::optional<ExcepInfoData>& info) {
  out.U8(info ? 1 : 0);
  if (!info) return;
  out.U16(info->code);
  out.Utf16(info->source);
  out.Utf16(info->description);
  out.Utf16(info->help_file);
  out.U32(info->help_context);
  out.I32(info->scode);
}

std::optional<ExcepInfoData> GetExcepInfo(WireReader& in) {
  if (!in.Bool()) return std::nullopt;
  ExcepInfoData info;
  info.code = in.U16();
  info.source = in.Utf16();
  info.description = in.Utf16();
  info.help_file = in.Utf16();
  info.help_context = in.U32();
  info.scode = in.I32();
  return info;
}

void PutDispids(WireWriter& out, const std::vector<std::int32_t>& ids) {
  out.U32(static_cast<std::uint32_t>(ids.size()));
  for (std::int32_t id : ids) out.I32(id);
}

std::vector<std::int32_t> GetDispids(WireReader& in) {
  // A DISPID takes four bytes, so the count is held against the bytes left before the vector is
  // sized by it: 5 ids need 20 more bytes.
  std::uint32_t n = in.Count(4, "DISPIDs");
  std::vector<std::int32_t> ids(n);
  for (auto& id : ids) id = in.I32();
  return ids;
}

// ---- message bodies ------------------------------------------------------------------------

void Put(WireWriter& out, const HelloRequest& m) {
  out.U32(kHelloMagic);
  out.U16(m.min_version);
  out.U16(m.max_version);
  out.U32(m.max_frame_bytes);
}
void Get(WireReader& in, HelloRequest& m) {
  std::uint32_t magic = in.U32();
  // Checked before the version range is read, so the bytes of a peer that speaks something else
  // are not taken for versions and limits.
  if (magic != kHelloMagic) throw ProtocolError("handshake without the protocol's magic number");
  m.min_version = in.U16();
  m.max_version = in.U16();
  m.max_frame_bytes = in.U32();
}

// The code page name is appended from kCodePageVersion on. The version goes out ahead of it
// because the reader needs it to know whether the name follows.
void Put(WireWriter& out, const HelloReply& m) {
  out.I32(m.hr);
  out.U16(m.version);
  out.U32(m.max_frame_bytes);
  if (m.version >= kCodePageVersion) {
    // The limit counts bytes of the name, not characters, and a name of exactly the limit is
    // accepted.
    if (m.code_page.size() > kMaxCodePageNameBytes) {
      throw ProtocolError("a code page name longer than " + std::to_string(kMaxCodePageNameBytes) +
                          " bytes");
    }
    out.Utf8(m.code_page);
  }
}
void Get(WireReader& in, HelloReply& m) {
  m.hr = in.I32();
  m.version = in.U16();
  m.max_frame_bytes = in.U32();
  // A reply of a lower version ends after the frame limit, so reading a name there would run past
  // the message; code_page stays as it was.
  if (m.version >= kCodePageVersion) m.code_page = in.Utf8();
}

void Put(WireWriter& out, const ActivateRequest& m) {
  PutClass(out, m.cls);
  PutGuid(out, m.iid);
}
void Get(WireReader& in, ActivateRequest& m) {
  m.cls = GetClass(in);
  m.iid = GetGuid(in);
}

void Put(WireWriter& out, const ActivateReply& m) {
  out.I32(m.hr);
  out.U64(m.object);
  PutErrorInfo(out, m.error);
}
void Get(WireReader& in, ActivateReply& m) {
  m.hr = in.I32();
  m.object = in.U64();
  m.error = GetErrorInfo(in);
}

// Field order is the wire layout, and Get must follow it exactly. The DISPIDs of the named
// arguments come last, after all argument values.
void Put(WireWriter& out, const CallRequest& m) {
  out.U64(m.object);
  PutGuid(out, m.iid);
  out.U8(static_cast<std::uint8_t>(m.style));
  out.I32(m.member);
  out.U16(m.flags);
  out.U32(m.lcid);
  out.U32(static_cast<std::uint32_t>(m.args.size()));
  for (const CallArgument& arg : m.args) {
    out.U8(arg.by_ref ? 1 : 0);
    EncodeVariant(out, arg.value);
  }
  PutDispids(out, m.named_dispids);
}
void Get(WireReader& in, CallRequest& m) {
  m.object = in.U64();
  m.iid = GetGuid(in);
  std::uint8_t style = in.U8();
  // Compared while still a plain number, so a value above kDispatch is refused before it can
  // become a CallStyle.
  if (style > static_cast<std::uint8_t>(CallStyle::kDispatch)) {
    throw ProtocolError("unknown call style " + std::to_string(style));
  }
  m.style = static_cast<CallStyle>(style);
  m.member = in.I32();
  m.flags = in.U16();
  m.lcid = in.U32();
  // The count is checked against the smallest argument before the resize, so a short frame cannot
  // ask for a huge vector: 100 arguments need at least 300 bytes.
  std::uint32_t n = in.Count(kMinArgumentBytes, "call arguments");
  m.args.resize(n);
  for (CallArgument& arg : m.args) {
    arg.by_ref = in.Bool();
    arg.value = DecodeVariant(in);
  }
  m.named_dispids = GetDispids(in);
  // Names belong to arguments already in the list: two arguments with two names pass, two
  // arguments with three names are refused.
  if (m.named_dispids.size() > m.args.size()) {
    throw ProtocolError("more named arguments than arguments");
  }
}

// The result code and the result must stay first. ResultBytesCount and DecodeReplyApart find the
// result's type and count at fixed offsets, which a field placed before them would shift.
void Put(WireWriter& out, const CallReply& m) {
  out.I32(m.hr);
  EncodeVariant(out, m.result);
  out.U32(static_cast<std::uint32_t>(m.out_values.size()));
  for (const com::Variant& v : m.out_values) EncodeVariant(out, v);
  PutErrorInfo(out, m.error);
  PutExcepInfo(out, m.excep);
  out.U32(m.arg_err);
}
void Get(WireReader& in, CallReply& m) {
  m.hr = in.I32();
  m.result = DecodeVariant(in);
  // An out value can be a bare type tag, as for EMPTY, so two bytes is the least each one needs.
  std::uint32_t n = in.Count(kMinVariantBytes, "out values");
  m.out_values.resize(n);
  for (com::Variant& v : m.out_values) v = DecodeVariant(in);
  m.error = GetErrorInfo(in);
  m.excep = GetExcepInfo(in);
  m.arg_err = in.U32();
}

void Put(WireWriter& out, const GetIDsOfNamesRequest& m) {
  out.U64(m.object);
  PutGuid(out, m.iid);
  out.U32(m.lcid);
  out.U32(static_cast<std::uint32_t>(m.names.size()));
  for (const com::WideString& name : m.names) out.Utf16(name);
}
void Get(WireReader& in, GetIDsOfNamesRequest& m) {
  m.object = in.U64();
  m.iid = GetGuid(in);
  m.lcid = in.U32();
  // An empty name still takes its four-byte length, so 10 names need at least 40 bytes.
  std::uint32_t n = in.Count(kMinTextBytes, "names");
  m.names.resize(n);
  for (com::WideString& name : m.names) name = in.Utf16();
}

void Put(WireWriter& out, const GetIDsOfNamesReply& m) {
  out.I32(m.hr);
  PutDispids(out, m.dispids);
}
// The number of DISPIDs is taken from the reply alone; whether it matches the names asked for is
// not checked here.
void Get(WireReader& in, GetIDsOfNamesReply& m) {
  m.hr = in.I32();
  m.dispids = GetDispids(in);
}

void Put(WireWriter& out, const QueryInterfaceRequest& m) {
  out.U64(m.object);
  PutGuid(out, m.iid);
}
void Get(WireReader& in, QueryInterfaceRequest& m) {
  m.object = in.U64();
  m.iid = GetGuid(in);
}

void Put(WireWriter& out, const QueryInterfaceReply& m) {
  out.I32(m.hr);
  out.U64(m.object);
}
void Get(WireReader& in, QueryInterfaceReply& m) {
  m.hr = in.I32();
  m.object = in.U64();
}

// One body serves both requests because they have the same layout. The constraint tells it from
// the template for the two replies, whose signature is otherwise identical.
template <class T>
requires std::is_same_v<T, AddRefRequest> || std::is_same_v<T, ReleaseRequest>
void Put(WireWriter& out, const T& m) { out.U64(m.object); }
template <class T>
requires std::is_same_v<T, AddRefRequest> || std::is_same_v<T, ReleaseRequest>
void Get(WireReader& in, T& m) { m.object = in.U64(); }

// Both replies carry the result code and then the count, so they share this body as the two
// requests share theirs.
template <class T>
requires std::is_same_v<T, AddRefReply> || std::is_same_v<T, ReleaseReply>
void Put(WireWriter& out, const T& m) {
  out.I32(m.hr);
  out.U32(m.count);
}
template <class T>
requires std::is_same_v<T, AddRefReply> || std::is_same_v<T, ReleaseReply>
void Get(WireReader& in, T& m) {
  m.hr = in.I32();
  m.count = in.U32();
}

// Names a class rather than an object handle, so no activated object is needed to send it.
void Put(WireWriter& out, const LockServerRequest& m) {
  PutClass(out, m.cls);
  out.U8(m.lock ? 1 : 0);
}
void Get(WireReader& in, LockServerRequest& m) {
  m.cls = GetClass(in);
  m.lock = in.Bool();
}

void Put(WireWriter& out, const LockServerReply& m) { out.I32(m.hr); }
void Get(WireReader& in, LockServerReply& m) { m.hr = in.I32(); }

// ---- frames --------------------------------------------------------------------------------

// The header's fields in the order of frame_format.h; Put and Get mirror each other.
void Put(WireWriter& out, const FrameHeader& header) {
  out.U16(header.version);
  out.U16(header.kind);
  out.U32(header.call_id);
}
void Get(WireReader& in, FrameHeader& header) {
  header.version = in.U16();
  header.kind = in.U16();
  header.call_id = in.U32();
}

// Clears the reply bit first, so the handshake's request and its reply both match.
bool IsHello(std::uint16_t kind_bits) {
  return (kind_bits & ~kReplyBit) == static_cast<std::uint16_t>(MessageKind::kHello);
}

// Expects an empty writer, since the prefix is patched at offset 0. An AddRefRequest has 8 bytes
// of message after 8 of header, so its prefix becomes 16 and the whole frame is 20 bytes.
template <class Message>
void WriteFrame(WireWriter& out, const Message& message, std::uint16_t kind_bits,
                std::uint32_t call_id, std::uint16_t version) {
  out.U32(0);  // the length prefix, patched once the message is written
  // No version is agreed while the handshake runs, so its frames carry a fixed one whatever the
  // caller passes; DecodeFrame makes the same substitution.
  Put(out, FrameHeader{IsHello(kind_bits) ? kHelloFrameVersion : version, kind_bits, call_id});
  // The visit picks the Put overload by the message's type; the kind in the header comes
  // separately from the caller and must belong to that type.
  std::visit([&](const auto& m) { Put(out, m); }, message);
  // The length prefix counts what follows it: at least the header, and it must fit its u32.
  DORVA_ASSERT(out.Size() - kFrameLengthBytes >= kFrameHeaderBytes &&
               out.Size() - kFrameLengthBytes <= std::numeric_limits<std::uint32_t>::max());
  out.PatchU32(0, static_cast<std::uint32_t>(out.Size() - kFrameLengthBytes));
}

template <class Message>
std::vector<std::uint8_t> EncodeFrame(const Message& message, std::uint16_t kind_bits,
                                      std::uint32_t call_id, std::uint16_t version) {
  WireWriter out;
  WriteFrame(out, message, kind_bits, call_id, version);
  return out.Take();
}

// Decodes the alternative of `Variants` whose kind is `kind`.
template <class Variants, std::size_t I = 0>
Variants DecodeAlternative(MessageKind kind, WireReader& in) {
  // Every alternative has been tried, so the kind belongs to none of them. This also ends the
  // recursion at compile time.
  if constexpr (I == std::variant_size_v<Variants>) {
    throw ProtocolError("unknown message kind " + Hex16(static_cast<std::uint16_t>(kind)));
  } else {
    using T = std::variant_alternative_t<I, Variants>;
    // Tries the alternatives in order, one per step, until one has the kind found in the header.
    if (T::kKind != kind) return DecodeAlternative<Variants, I + 1>(kind, in);
    T message;
    Get(in, message);
    // Bytes left over mean that the two sides disagree on the layout, so the frame is refused
    // instead of being read in part.
    in.ExpectEnd("the message");
    return message;
  }
}

// Checks the header before any of the message: first the version, then the direction, and last the
// kind, while choosing the type to decode. Each mismatch is a ProtocolError.
template <class Variants>
Variants DecodeFrame(std::span<const std::uint8_t> frame, std::uint16_t version, bool reply,
                     FrameHeader* header_out) {
  FrameHeader header = DecodeHeader(frame);
  // Replaces the caller's version for handshake frames, which are sent before or while one is
  // agreed.
  if (IsHello(header.kind)) version = kHelloFrameVersion;
  if (header.version != version) {
    throw ProtocolError("frame of protocol version " + std::to_string(header.version) +
                        " where version " + std::to_string(version) + " was agreed");
  }
  // Both sides become a bool before the comparison, since the masked kind is a bit value and not 0
  // or 1.
  if (((header.kind & kReplyBit) != 0) != reply) {
    throw ProtocolError(std::string(reply ? "a request" : "a reply") + " of kind " +
                        Hex16(header.kind) + " where " + (reply ? "a reply" : "a request") +
                        " was expected");
  }
  // Filled in before the message is decoded, so the caller has the call id even when the message
  // then proves malformed. It stays untouched when the version or direction is wrong.
  if (header_out) *header_out = header;
  WireReader in(frame.subspan(kFrameMessageOffset));
  // The types' kinds are declared without the reply bit, so it is removed before the search.
  return DecodeAlternative<Variants>(static_cast<MessageKind>(header.kind & ~kReplyBit), in);
}

// The reply of `kind` that carries only the failure `hr`.
template <std::size_t I = 0>
Reply FailureOfKind(MessageKind kind, com::HRESULT hr) {
  // Reached when Reply has no alternative for the kind, which also stops the recursion.
  if constexpr (I == std::variant_size_v<Reply>) {
    throw ProtocolError("no reply for message kind " + Hex16(static_cast<std::uint16_t>(kind)));
  } else {
    using T = std::variant_alternative_t<I, Reply>;
    if (T::kKind != kind) return FailureOfKind<I + 1>(kind, hr);
    // The other fields keep their defaults; the failure code is the one value set.
    T reply;
    reply.hr = hr;
    return reply;
  }
}

// The nesting bound of variant arrays, the same for what is written and what is read.
void CheckVariantDepth(int depth) {
  // A depth equal to the bound still passes. The bound also limits how deep the recursive encoder
  // and decoder can go on the stack.
  if (depth > kMaxVariantDepth) {
    throw ProtocolError("variant arrays nested deeper than " + std::to_string(kMaxVariantDepth));
  }
}

}  // namespace

MessageKind KindOf(const Request& request) {
  return std::visit([](const auto& m) { return m.kKind; }, request);
}

// Gives the kind without the reply bit, so a request and its reply compare equal; the encoders add
// the bit.
MessageKind KindOf(const Reply& reply) {
  return std::visit([](const auto& m) { return m.kKind; }, reply);
}

// Lets a request that could not be carried out be answered with the reply type its sender expects.
Reply FailureReply(const Request& request, com::HRESULT hr) {
  return FailureOfKind(KindOf(request), hr);
}

std::vector<std::uint8_t> EncodeRequest(const Request& request, std::uint32_t call_id,
                                        std::uint16_t version) {
  return EncodeFrame(request, static_cast<std::uint16_t>(KindOf(request)), call_id, version);
}

// The reply bit set here is what DecodeFrame uses to tell a reply from a request of the same kind.
std::vector<std::uint8_t> EncodeReply(const Reply& reply, std::uint32_t call_id,
                                      std::uint16_t version) {
  return EncodeFrame(reply, static_cast<std::uint16_t>(KindOf(reply)) | kReplyBit, call_id,
                     version);
}

// Writes the same frame as EncodeReply, but hands back the gathering writer itself instead of one
// vector of bytes.
WireWriter EncodeReplyGathered(const Reply& reply, std::uint32_t call_id, std::uint16_t version) {
  WireWriter out = WireWriter::Gathering();
  WriteFrame(out, reply, static_cast<std::uint16_t>(KindOf(reply)) | kReplyBit, call_id, version);
  return out;
}

// Peeks at the start of a frame, without its length prefix, to learn whether a call's result is a
// byte array and how long it is. The fields read take 2 + 2 + 4 + 4 + 2 + 4 = 18 bytes. Any other
// reply or result type gives nullopt, and so does a head that is too short.
std::optional<std::uint32_t> ResultBytesCount(std::span<const std::uint8_t> head) {
  if (head.size() < kResultBytesAt) return std::nullopt;
  WireReader in(head);
  in.U16();  // the version, which the decoder checks
  if (in.U16() != (static_cast<std::uint16_t>(MessageKind::kCall) | kReplyBit)) return std::nullopt;
  in.U32();  // the call id
  in.I32();  // the result code
  if (in.U16() != com::kByteArray) return std::nullopt;
  return in.U32();
}

// Expects the frame with the result's bytes missing but their count still in place, and changes it
// while decoding. The count must equal the size of result_bytes; a frame that announces no byte
// array gives nullopt, which equals no size and is refused too.
Reply DecodeReplyApart(std::vector<std::uint8_t>* frame, std::uint16_t version,
                       std::vector<std::uint8_t> result_bytes, FrameHeader* header) {
  // The frame without the result's bytes reads as the same reply with an empty result, the
  // count's four bytes left out and the type made VT_EMPTY; the result then takes the bytes.
  if (frame->size() < kResultBytesAt || ResultBytesCount(*frame) != result_bytes.size()) {
    throw ProtocolError("bytes read apart from a frame that does not announce them");
  }
  // What follows the count moves up by four bytes, while the type tag lies before the gap and
  // keeps its offset.
  frame->erase(frame->begin() + kResultBytesCountAt, frame->begin() + kResultBytesAt);
  WireWriter type;
  // Written through a WireWriter so that the tag has the byte order of the wire.
  type.U16(com::VT_EMPTY);
  std::copy(type.Buffer().begin(), type.Buffer().end(),
            frame->begin() + (kResultBytesCountAt - sizeof(std::uint16_t)));
  Reply reply = DecodeReply(*frame, version, header);
  // The get cannot fail, because ResultBytesCount has already found the kind to be a call's reply.
  std::get<CallReply>(reply).result = com::Variant::Bytes(std::move(result_bytes));
  return reply;
}

// Returns a view into the given bytes, not a copy, so they must outlive it. For a whole frame of
// 20 bytes the prefix must say 16.
std::span<const std::uint8_t> FrameBody(std::span<const std::uint8_t> whole) {
  if (whole.size() < kFrameLengthBytes) {
    throw ProtocolError("frame of " + std::to_string(whole.size()) +
                        " bytes is shorter than its length prefix");
  }
  const std::span<const std::uint8_t> body = whole.subspan(kFrameLengthBytes);
  const std::uint32_t length = WireReader(whole.first(kFrameLengthBytes)).U32();
  // Refuses a frame that was cut short as well as one with extra bytes, such as two frames run
  // together.
  if (length != body.size()) {
    throw ProtocolError("frame length " + std::to_string(length) + " where " +
                        std::to_string(body.size()) + " bytes follow");
  }
  return body;
}

// Checks the length alone; whether the version and kind are acceptable is left to DecodeFrame.
FrameHeader DecodeHeader(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFrameHeaderBytes) {
    throw ProtocolError("frame of " + std::to_string(frame.size()) +
                        " bytes is shorter than its header");
  }
  WireReader in(frame.first(kFrameHeaderBytes));
  FrameHeader header;
  Get(in, header);
  return header;
}

Request DecodeRequest(std::span<const std::uint8_t> frame, std::uint16_t version,
                      FrameHeader* header) {
  return DecodeFrame<Request>(frame, version, false, header);
}

Reply DecodeReply(std::span<const std::uint8_t> frame, std::uint16_t version, FrameHeader* header) {
  return DecodeFrame<Reply>(frame, version, true, header);
}

// Writes the type tag and then the value, and calls itself one level deeper for the items of a
// variant array. The tag is out before an unsupported type is noticed, so after an exception the
// writer holds an unfinished frame and should be dropped.
void EncodeVariant(WireWriter& out, const com::Variant& value, int depth) {
  CheckVariantDepth(depth);
  std::uint16_t type = value.Type();
  out.U16(type);
  switch (type) {
    case com::VT_EMPTY:
    case com::VT_NULL:
      return;
    case com::VT_I2:
      return out.I16(value.AsI2());
    case com::VT_I4:
      return out.I32(value.AsI4());
    case com::VT_I8:
      return out.I64(value.AsI8());
    case com::VT_R4:
      return out.F32(value.AsR4());
    case com::VT_R8:
      return out.F64(value.AsR8());
    case com::VT_CY:
      return out.I64(value.AsCy());
    case com::VT_DATE:
      return out.F64(value.AsDate());
    case com::VT_BSTR:
      return out.Utf16(value.AsBstr());
    case com::VT_ERROR:
      return out.I32(value.AsError());
    case com::VT_BOOL:
      // Travels as one byte of 0 or 1, not as the 16-bit form that VARIANT_BOOL has in memory.
      return out.U8(value.AsBool() ? 1 : 0);
    case com::VT_UI1:
      return out.U8(value.AsUI1());
    case com::kVariantArray: {
      const auto& items = value.AsArray();
      out.U32(static_cast<std::uint32_t>(items.size()));
      for (const com::Variant& item : items) EncodeVariant(out, item, depth + 1);
      return;
    }
    case com::kByteArray: {
      // An array held in pieces goes out under one total count, so the reader sees a single array:
      // pieces of 3 and 5 bytes give a count of 8 and then 8 bytes.
      if (const com::BytePieces* shared = value.AsPieces()) {
        std::size_t size = 0;
        for (std::span<const std::uint8_t> piece : shared->pieces) size += piece.size();
        out.U32(static_cast<std::uint32_t>(size));
        for (std::span<const std::uint8_t> piece : shared->pieces) out.Run(piece);
        return;
      }
      const auto& bytes = value.AsBytes();
      out.U32(static_cast<std::uint32_t>(bytes.size()));
      return out.Run(bytes);
    }
    default:
      throw ProtocolError("variant type " + Hex16(type) + " cannot travel");
  }
}

// Mirrors EncodeVariant case by case; a type added to one must be added to the other with the same
// layout.
com::Variant DecodeVariant(WireReader& in, int depth) {
  CheckVariantDepth(depth);
  // Taken before the tag is read, so the error for an unknown type points at the tag itself.
  std::size_t at = in.Offset();
  std::uint16_t type = in.U16();
  switch (type) {
    case com::VT_EMPTY:
      return com::Variant();
    case com::VT_NULL:
      return com::Variant::Null();
    case com::VT_I2:
      return com::Variant::I2(in.I16());
    case com::VT_I4:
      return com::Variant::I4(in.I32());
    case com::VT_I8:
      return com::Variant::I8(in.I64());
    case com::VT_R4:
      return com::Variant::R4(in.F32());
    case com::VT_R8:
      return com::Variant::R8(in.F64());
    case com::VT_CY:
      return com::Variant::Cy(in.I64());
    case com::VT_DATE:
      return com::Variant::Date(in.F64());
    case com::VT_BSTR:
      return com::Variant::Bstr(in.Utf16());
    case com::VT_ERROR:
      return com::Variant::Error(in.I32());
    case com::VT_BOOL:
      return com::Variant::Bool(in.Bool());
    case com::VT_UI1:
      return com::Variant::UI1(in.U8());
    case com::kVariantArray: {
      // Checked before the reserve: an item takes at least its two-byte tag, so a count of 50
      // needs 100 bytes left.
      std::uint32_t n = in.Count(kMinVariantBytes, "array items");
      std::vector<com::Variant> items;
      items.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) items.push_back(DecodeVariant(in, depth + 1));
      return com::Variant::Array(std::move(items));
    }
    case com::kByteArray: {
      // The items are single bytes, so the count may be at most the number of bytes left.
      std::uint32_t n = in.Count(1, "array bytes");
      return com::Variant::Bytes(in.Bytes(n));
    }
    default:
      throw ProtocolError("unknown variant type " + Hex16(type) + " at offset " +
                          std::to_string(at));
  }
}

}  // namespace remoting
