// Round trips of every message and VARIANT type, and refusal of malformed frames.
#include "platform/remoting/messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace remoting {
namespace {

using com::Variant;

// The bytes within each field differ, so a decoder that read a field in another byte order than
// the encoder wrote it would give an unequal identifier.
constexpr com::GUID kClsid = {
    0x8DE4B621, 0x7E76, 0x4F82, {0x9D, 0xDF, 0x44, 0xC2, 0x4D, 0x6D, 0x85, 0x0D}};
constexpr com::GUID kIid = {
    0xB08C206C, 0x4F07, 0x49AA, {0xB8, 0xAB, 0x17, 0x80, 0x6B, 0x38, 0x95, 0xB4}};

// What a receiver reads of a whole frame that the encoders wrote.
std::vector<std::uint8_t> Body(const std::vector<std::uint8_t>& whole) {
  const std::span<const std::uint8_t> body = FrameBody(whole);
  // Copied, because FrameBody returns a view into `whole`: callers pass temporaries here, and
  // several of them then change bytes of the result.
  return {body.begin(), body.end()};
}

// A call request's style byte follows its object id (u64) and interface identifier (16 bytes).
constexpr std::size_t kCallStyleOffset = kFrameMessageOffset + sizeof(ObjectId) + 16;

// Wraps an I4 in `depth` arrays of one item each: Nested(2) is an array holding an array holding
// I4(2), and Nested(0) is the bare I4. The value at the core therefore stands at nesting depth
// `depth`, counted from 0 at the outermost value.
Variant Nested(int depth) {
  Variant v = Variant::I4(depth);
  for (int i = 0; i < depth; ++i) v = Variant::Array({v});
  return v;
}

// One value of every type the Variant holds, including arrays inside arrays.
std::vector<Variant> EveryVariant() {
  // The values sit at the edges of their types: the least I2 and I4, the greatest I8 and UI1, and
  // empty text, bytes and arrays. 0.1 + 0.2 is not the double nearest to 0.3, so it would show
  // rounding on the way. U+1F600 takes two UTF-16 units. The last entry is the deepest nesting
  // that must still be accepted.
  return {
      Variant(),
      Variant::Null(),
      Variant::I2(-32768),
      Variant::I4(std::numeric_limits<std::int32_t>::min()),
      Variant::I8(std::numeric_limits<std::int64_t>::max()),
      Variant::R4(-1.5f),
      Variant::R8(0.1 + 0.2),
      Variant::R8(-0.0),
      Variant::Cy(-123456789012345),
      Variant::Date(38138.75),
      Variant::Bstr(u""),
      Variant::Bstr(u"미수 \U0001F600 \0 end"),
      Variant::Bool(true),
      Variant::Bool(false),
      Variant::Error(com::DISP_E_PARAMNOTFOUND),
      Variant::UI1(255),
      Variant::Bytes({}),
      Variant::Bytes({0, 1, 2, 0xFF}),
      Variant::Array({}),
      Variant::Array({Variant::Bstr(u"DSP1"), Variant::Null(),
                      Variant::Array({Variant::I4(7), Variant::Bytes({9})})}),
      Nested(kMaxVariantDepth),
  };
}

// Encodes and decodes one value outside a message. ExpectEnd makes the decoder account for all
// that the encoder wrote, so a surplus byte is noticed even when the value itself comes back
// equal.
Variant RoundTrip(const Variant& v) {
  WireWriter out;
  EncodeVariant(out, v);
  std::vector<std::uint8_t> bytes = out.Take();
  WireReader in(bytes);
  Variant back = DecodeVariant(in);
  in.ExpectEnd("the variant");
  return back;
}

// The type is also compared by itself, so a change of type shows without relying on what Variant's
// equality takes into account.
TEST(WireVariant, EveryTypeRoundTrips) {
  for (const Variant& v : EveryVariant()) {
    Variant back = RoundTrip(v);
    EXPECT_EQ(back, v) << "type 0x" << std::hex << v.Type();
    EXPECT_EQ(back.Type(), v.Type());
  }
}

// Plain comparison cannot judge these values: -0.0 equals 0.0, and a NaN differs even from itself.
// Hence the looks at the sign bit and at isnan. The smallest denormal would become 0 if a
// conversion flushed it. For the NaN only its being one is checked, not its payload bits.
TEST(WireVariant, FloatBitsSurvive) {
  EXPECT_TRUE(std::signbit(RoundTrip(Variant::R8(-0.0)).AsR8()));
  EXPECT_TRUE(std::isnan(RoundTrip(Variant::R8(std::nan(""))).AsR8()));
  EXPECT_EQ(RoundTrip(Variant::R4(std::numeric_limits<float>::denorm_min())).AsR4(),
            std::numeric_limits<float>::denorm_min());
}

// One level past the bound is refused here, while EveryVariant holds the level at the bound, so
// the two tests together pin the exact limit. Both refusals may share one writer because nothing
// reads what it holds afterwards.
TEST(WireVariant, RefusesWhatCannotTravel) {
  Variant target = Variant::I4(1);
  WireWriter out;
  EXPECT_THROW(EncodeVariant(out, Variant::ByRef(&target)), ProtocolError);
  EXPECT_THROW(EncodeVariant(out, Nested(kMaxVariantDepth + 1)), ProtocolError);
}

TEST(WireVariant, DecoderRefusesBadInput) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> deep;
  // The loop runs from 0 through kMaxVariantDepth + 1, which makes 34 nested arrays for a bound of
  // 32.
  for (int i = 0; i <= kMaxVariantDepth + 1; ++i) {
    deep.insert(deep.end(), {0x0C, 0x20, 1, 0, 0, 0});  // an array of one item
  }
  // An empty variant closes the innermost array, so the input is complete and its depth alone is
  // the reason to refuse it.
  deep.insert(deep.end(), {0, 0});
  // Each entry starts with the type as a little-endian u16: {0x0C, 0x20} is 0x200C, an array
  // (0x2000) of variants (0x0C), and {0x0C, 0x40} is the by-reference form. Lengths and counts
  // follow as a u32. The byte array claims 5 bytes and has 2, and the variant array claims
  // 0xFFFFFFFF items with two bytes behind it, so a count must be checked against the remaining
  // bytes.
  const Case cases[] = {
      {"unknown type", {0x09, 0x00}},
      {"by-reference type", {0x0C, 0x40}},
      {"boolean byte 2", {0x0B, 0x00, 2}},
      {"array count beyond the bytes", {0x0C, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {"byte count beyond the bytes", {0x11, 0x20, 5, 0, 0, 0, 1, 2}},
      {"UTF-16 length beyond the bytes", {0x08, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x41, 0x00}},
      {"nesting beyond the bound", deep},
  };
  for (const Case& c : cases) {
    WireReader in(c.bytes);
    EXPECT_THROW(DecodeVariant(in), ProtocolError) << c.name;
  }
}

// Several tests share these samples, so each must be a valid request. by_entry mixes by-value and
// by-reference arguments, by_dispid has negative identifiers and an object id with all 64 bits
// set, and CallRequest{} has empty lists. The Hello offers version 3, above kProtocolVersion: the
// codec carries the range as it stands, and choosing a version is left to the server's handshake.
std::vector<Request> SampleRequests() {
  CallRequest by_entry;
  by_entry.object = 42;
  by_entry.iid = kIid;
  by_entry.member = 8;
  by_entry.args = {{Variant::Bstr(u"DSP2"), false},
                   {Variant::I4(-1), false},
                   {Variant(), true},
                   {Variant::I4(0), false},
                   {Variant::Bstr(u""), false},
                   {Variant::Null(), true},
                   {Variant::Array({Variant::I2(3)}), true}};
  CallRequest by_dispid;
  by_dispid.object = 0xFFFFFFFFFFFFFFFFull;
  by_dispid.iid = com::GUID_NULL;
  by_dispid.style = CallStyle::kDispatch;
  by_dispid.member = -5;
  by_dispid.flags = 4;
  by_dispid.lcid = 0x409;
  by_dispid.args = {{Variant::Bool(true), false}, {Variant::Date(1.5), false}};
  // One name for two arguments: it belongs to the first, Bool(true), and the date stays
  // positional.
  by_dispid.named_dispids = {-3};
  return {
      HelloRequest{1, 3, 1u << 20},
      ActivateRequest{ClassRef::ByClsid(kClsid), com::IID_IDispatch},
      ActivateRequest{ClassRef::ByProgId("pro_dorva.dorva"), kIid},
      by_entry,
      by_dispid,
      CallRequest{},
      GetIDsOfNamesRequest{7, com::GUID_NULL, 0x409, {u"MISU_ILJA", u"ilja"}},
      QueryInterfaceRequest{7, com::IID_IUnknown},
      AddRefRequest{7},
      ReleaseRequest{9},
      LockServerRequest{ClassRef::ByClsid(kClsid), true},
      LockServerRequest{ClassRef::ByProgId("x"), false},
  };
}

// The counterpart of SampleRequests. `failed` fills both optional parts of a call reply, and `ok`
// leaves them out. A Hello reply of version 1 must have an empty code_page here: the name travels
// only from version 2 on, and equality compares it.
std::vector<Reply> SampleReplies() {
  CallReply failed;
  failed.hr = com::DISP_E_EXCEPTION;
  failed.out_values = {Variant::I4(3), Variant::Bytes({1, 2, 3}), Variant()};
  failed.error = ErrorInfoData{kIid, u"pro_dorva.dorva", u"'x' is not a valid date", u"", 0};
  failed.excep = ExcepInfoData{0, u"pro_dorva.dorva", u"날짜", u"help.hlp", 17, com::E_UNEXPECTED};
  failed.arg_err = 2;
  CallReply ok;
  ok.result = Variant::Array({Variant::Bstr(u"DSP1"), Variant::Bstr(u"DSP2")});
  return {
      HelloReply{com::S_OK, 1, kDefaultMaxFrameBytes, ""},
      HelloReply{kAccessDenied, 1, 4096, ""},
      HelloReply{com::S_OK, 2, kDefaultMaxFrameBytes, "CP949"},
      HelloReply{kRpcVersionMismatch, 2, 4096, ""},
      ActivateReply{com::S_OK, 1, std::nullopt},
      ActivateReply{com::E_UNEXPECTED, 0, ErrorInfoData{com::GUID_NULL, u"s", u"d", u"h", 5}},
      ok,
      failed,
      GetIDsOfNamesReply{com::DISP_E_UNKNOWNNAME, {1, -1}},
      QueryInterfaceReply{com::E_NOINTERFACE, 0},
      AddRefReply{com::S_OK, 2},
      ReleaseReply{kRpcInvalidObject, 0},
      LockServerReply{com::S_OK},
  };
}

TEST(WireMessages, EveryRequestKindRoundTrips) {
  // Changes with each request, so that a header with a fixed or stale call id would be caught.
  std::uint32_t call_id = 1;
  for (const Request& request : SampleRequests()) {
    std::vector<std::uint8_t> frame = EncodeRequest(request, call_id);
    std::span<const std::uint8_t> body = FrameBody(frame);  // checks the length prefix
    FrameHeader header;
    Request back = DecodeRequest(body, kProtocolVersion, &header);
    EXPECT_EQ(back, request) << "kind " << static_cast<int>(KindOf(request));
    EXPECT_EQ(header.call_id, call_id);
    EXPECT_EQ(header.kind, static_cast<std::uint16_t>(KindOf(request)));
    // The one frame a server reads before the handshake has one length.
    if (std::holds_alternative<HelloRequest>(request)) {
      // Past the header come the u32 magic, two u16 versions and the u32 frame limit: 4 + 2 + 2 +
      // 4 = 12 bytes.
      EXPECT_EQ(body.size(), kHelloFrameBytes);
    }
    ++call_id;
  }
}

TEST(WireMessages, EveryReplyKindRoundTrips) {
  for (const Reply& reply : SampleReplies()) {
    std::vector<std::uint8_t> frame = EncodeReply(reply, 77);
    FrameHeader header;
    Reply back = DecodeReply(FrameBody(frame), kProtocolVersion, &header);
    EXPECT_EQ(back, reply) << "kind " << static_cast<int>(KindOf(reply));
    EXPECT_EQ(header.call_id, 77u);
    // For a call, kind 3, the header holds 0x8003.
    EXPECT_EQ(header.kind, static_cast<std::uint16_t>(KindOf(reply)) | kReplyBit);
    if (std::holds_alternative<HelloReply>(reply)) {
      // Only an upper bound, since the code page name varies in length: "CP949" takes 5 of the 64
      // bytes allowed for it.
      EXPECT_LE(FrameBody(frame).size(), kHelloReplyFrameBytes);
    }
  }
}

TEST(WireMessages, FailureReplyMatchesTheRequestKind) {
  for (const Request& request : SampleRequests()) {
    Reply reply = FailureReply(request, com::E_OUTOFMEMORY);
    EXPECT_EQ(KindOf(reply), KindOf(request));
    // The generic lambda compiles only while every reply type has an `hr` member, so a new reply
    // kind needs one too.
    std::visit([](const auto& r) { EXPECT_EQ(r.hr, com::E_OUTOFMEMORY); }, reply);
  }
}

// Every proper prefix of every message is refused, never read past.
TEST(WireMessages, TruncationAtEveryOffsetIsRefused) {
  auto check = [](const std::vector<std::uint8_t>& frame, bool reply) {
    std::span<const std::uint8_t> body = FrameBody(frame);
    // Stops short of body.size(), because the whole body is a valid frame and would decode.
    for (std::size_t n = 0; n < body.size(); ++n) {
      std::vector<std::uint8_t> cut(body.begin(), body.begin() + n);  // exact size for ASan
      if (reply) {
        EXPECT_THROW(DecodeReply(cut, kProtocolVersion), ProtocolError) << n;
      } else {
        EXPECT_THROW(DecodeRequest(cut, kProtocolVersion), ProtocolError) << n;
      }
    }
  };
  for (const Request& r : SampleRequests()) check(EncodeRequest(r, 1), false);
  for (const Reply& r : SampleReplies()) check(EncodeReply(r, 1), true);
}

TEST(WireMessages, MalformedFramesAreRefused) {
  const auto body = Body(EncodeRequest(AddRefRequest{5}, 1));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
  };
  // Changes one byte in a copy of a valid frame, so whatever refuses the frame can only be
  // reacting to that byte.
  auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> f = body;
    f[at] = value;
    return f;
  };
  std::vector<std::uint8_t> trailing = body;
  trailing.push_back(0);
  std::vector<std::uint8_t> bad_magic = Body(EncodeRequest(HelloRequest{}, 0));
  bad_magic[kFrameMessageOffset] ^= 1;  // the magic opens the message
  std::vector<std::uint8_t> hello_v2 = Body(EncodeRequest(HelloRequest{}, 0));
  hello_v2[kFrameVersionOffset] = 2;  // Hello always travels in a frame of version 1
  std::vector<std::uint8_t> bad_style = Body(EncodeRequest(CallRequest{}, 0));
  bad_style[kCallStyleOffset] = 2;
  // An empty call whose list of named DISPIDs (its last field, a u32 count) names one.
  std::vector<std::uint8_t> too_many_named = Body(EncodeRequest(CallRequest{}, 0));
  // Drops the zero count and appends a count of 1 with DISPID 9. The lengths still agree, so only
  // comparing the names with the empty argument list can refuse it.
  too_many_named.resize(too_many_named.size() - sizeof(std::uint32_t));
  too_many_named.insert(too_many_named.end(), {1, 0, 0, 0, 9, 0, 0, 0});
  const Case cases[] = {
      {"bad version", with(kFrameVersionOffset, 9)},
      {"handshake in a frame of the agreed version", hello_v2},
      {"unknown kind", with(kFrameKindOffset, 0x63)},
      {"a reply where a request is due", with(kFrameKindOffset + 1, kReplyBit >> 8)},
      {"bytes after the message", trailing},
      {"handshake without magic", bad_magic},
      {"unknown call style", bad_style},
      {"more named arguments than arguments", too_many_named},
      {"shorter than the header",
       std::vector<std::uint8_t>(body.begin(), body.begin() + kFrameHeaderBytes - 1)},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(DecodeRequest(c.frame, kProtocolVersion), ProtocolError) << c.name;
  }
  EXPECT_THROW(DecodeReply(body, kProtocolVersion), ProtocolError) << "a request as a reply";
}

// Random byte changes in valid frames: each decodes or is refused with ProtocolError, and
// nothing else happens (under the sanitizers this is a small fuzzer with a fixed seed).
TEST(WireMessages, MutatedFramesDecodeOrAreRefused) {
  // One generator serves all rounds, so adding or reordering samples changes every mutation that
  // follows.
  std::mt19937 random(20040531);
  auto mutate = [&](std::vector<std::uint8_t> body) {
    // The upper bound is inclusive. A body holds at least the frame header, so size() - 1 cannot
    // wrap around.
    std::uniform_int_distribution<std::size_t> at(0, body.size() - 1);
    // One to four changes. They may hit the same byte twice or write the value already there, so a
    // mutated frame can still be valid and the test must not demand a refusal.
    int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) body[at(random)] = static_cast<std::uint8_t>(random());
    // Keep the version so that the messages themselves are tried.
    body[kFrameVersionOffset] = kProtocolVersion & 0xFF;
    body[kFrameVersionOffset + 1] = kProtocolVersion >> 8;
    return body;
  };
  for (int round = 0; round < 50; ++round) {
    for (const Request& r : SampleRequests()) {
      std::vector<std::uint8_t> frame = EncodeRequest(r, 1);
      std::vector<std::uint8_t> body = mutate(Body(frame));
      // Any other exception passes this handler and fails the test.
      try {
        DecodeRequest(body, kProtocolVersion);
      } catch (const ProtocolError&) {
      }
    }
    for (const Reply& r : SampleReplies()) {
      std::vector<std::uint8_t> frame = EncodeReply(r, 1);
      std::vector<std::uint8_t> body = mutate(Body(frame));
      try {
        DecodeReply(body, kProtocolVersion);
      } catch (const ProtocolError&) {
      }
    }
  }
}

}  // namespace
}  // namespace remoting
