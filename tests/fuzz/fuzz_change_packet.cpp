// The changes a client sends to AS_ApplyUpdates: the server applies what this decoder returns.
#include "platform/com/exception.h"
#include "platform/provider/datapacket.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const provider::ChangePacket packet = provider::DecodeChangePacket(fuzz::Bytes(data, size));
    const std::size_t columns = packet.fields.size();
    for (const provider::ChangeRow& row : packet.rows) {
      // The provider indexes both lists by column: a list the row state carries covers every
      // column, and the other is empty.
      const bool has_original = row.state != provider::RowState::kInserted;
      const bool has_changed = row.state != provider::RowState::kDeleted;
      FUZZ_CHECK(row.original.size() == (has_original ? columns : 0));
      FUZZ_CHECK(row.changed.size() == (has_changed ? columns : 0));
    }
    fuzz::CheckStableRoundTrip(fuzz::Bytes(data, size), provider::DecodeChangePacket,
                               provider::EncodeChangePacket);
  } catch (const com::Exception&) {
  }
  return 0;
}
