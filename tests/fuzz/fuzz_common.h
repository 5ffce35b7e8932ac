// Helpers shared by the fuzz targets of the decoders of outside input. Each target defines
// LLVMFuzzerTestOneInput; a decoder may refuse its input only with com::Exception (its own
// documented failure), so any other exception escapes and is reported as a finding, as are
// sanitizer reports and failed FUZZ_CHECKs. Header only; each target runs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/com/exception.h"

// A property of decoded input that must hold; a broken one ends the run like a crash.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace fuzz {

inline std::span<const std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

inline std::string Text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Decoding what the encoder wrote must give back the same value, so encoding it again gives
// the same bytes: `decode(encode(decode(x)))` re-encodes to `encode(decode(x))`. Byte equality
// rather than value equality keeps NaN amounts comparable.
template <class Decode, class Encode>
void CheckStableRoundTrip(std::span<const std::uint8_t> input, Decode decode, Encode encode) {
  const std::vector<std::uint8_t> first = encode(decode(input));
  const std::vector<std::uint8_t> second = encode(decode(std::span<const std::uint8_t>(first)));
  FUZZ_CHECK(first == second);
}

// The whole of a target whose only property is the stable round trip above; a refusal with
// com::Exception is the decoder's documented answer to malformed input.
template <class Decode, class Encode>
int RoundTripTarget(const std::uint8_t* data, std::size_t size, Decode decode, Encode encode) {
  try {
    CheckStableRoundTrip(Bytes(data, size), decode, encode);
  } catch (const com::Exception&) {
  }
  return 0;
}

}  // namespace fuzz
