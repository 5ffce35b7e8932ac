// Rows of a query as a client library receives them.
#include "platform/com/exception.h"
#include "platform/provider/datapacket.h"
#include "tests/fuzz/fuzz_common.h"

// Checks the shape of a decoded packet, then its round trip. With metadata, each row must hold one
// value per field; without it there must be no fields, so row widths have nothing to be compared
// with.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const provider::DataPacket packet = provider::DecodeDataPacket(fuzz::Bytes(data, size));
    if (packet.has_metadata) {
      for (const provider::Row& row : packet.rows) FUZZ_CHECK(row.size() == packet.fields.size());
    } else {
      FUZZ_CHECK(packet.fields.empty());
    }
    fuzz::CheckStableRoundTrip(fuzz::Bytes(data, size), provider::DecodeDataPacket,
                               provider::EncodeDataPacket);
  } catch (const com::Exception&) {
  }
  return 0;
}
