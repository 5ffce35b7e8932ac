// Frames that a server or a client receives: the header, then a request or a reply.
#include "platform/com/exception.h"
#include "platform/remoting/messages.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// Decodes the frame as a request or a reply (`Decode`), checks that it keeps its call id, and
// that its re-encoding (`Encode`, which writes the length prefix the decoder does not read)
// decodes to the same message.
template <class Message, class Decode, class Encode>
void CheckFrame(std::span<const std::uint8_t> frame, const remoting::FrameHeader& header,
                Decode decode, Encode encode) {
  try {
    remoting::FrameHeader decoded_header;
    decode(frame, header.version, &decoded_header);
    FUZZ_CHECK(decoded_header.call_id == header.call_id);
    fuzz::CheckStableRoundTrip(
        frame,
        [&](std::span<const std::uint8_t> bytes) { return decode(bytes, header.version, nullptr); },
        [&](const Message& m) {
          const std::vector<std::uint8_t> whole = encode(m, header.call_id, header.version);
          const std::span<const std::uint8_t> body = remoting::FrameBody(whole);
          return std::vector<std::uint8_t>(body.begin(), body.end());
        });
  } catch (const com::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frame = fuzz::Bytes(data, size);
  remoting::FrameHeader header;
  try {
    header = remoting::DecodeHeader(frame);
  } catch (const com::Exception&) {
    return 0;
  }
  CheckFrame<remoting::Request>(frame, header, remoting::DecodeRequest, remoting::EncodeRequest);
  CheckFrame<remoting::Reply>(frame, header, remoting::DecodeReply, remoting::EncodeReply);
  return 0;
}
