// Parameter lists a client sends with AS_Execute, AS_GetRecords and AS_RowRequest.
#include "platform/provider/datapacket.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::RoundTripTarget(data, size, provider::DecodeParamList, provider::EncodeParamList);
}
