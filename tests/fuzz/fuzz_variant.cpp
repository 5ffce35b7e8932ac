// One VARIANT as it travels inside a call: scalars, texts, arrays of bytes and nested arrays.
#include "platform/remoting/messages.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

com::Variant DecodeWhole(std::span<const std::uint8_t> bytes) {
  remoting::WireReader in(bytes);
  com::Variant value = remoting::DecodeVariant(in);
  in.ExpectEnd("VARIANT");
  return value;
}

std::vector<std::uint8_t> Encode(const com::Variant& value) {
  remoting::WireWriter out;
  remoting::EncodeVariant(out, value);
  return out.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::RoundTripTarget(data, size, DecodeWhole, Encode);
}
