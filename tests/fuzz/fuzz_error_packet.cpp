// The rows AS_ApplyUpdates could not apply, as a client library receives them.
#include "platform/provider/datapacket.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::RoundTripTarget(data, size, provider::DecodeErrorPacket,
                               provider::EncodeErrorPacket);
}
