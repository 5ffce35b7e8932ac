// Data packets, parameter lists and provider names inside the variants of the provider calls.
#include "client/dorva_client.h"
#include "platform/com/exception.h"

namespace client {

namespace {

// The bytes of a packet variant; nullopt for EMPTY and NULL, which stand for "no packet".
std::optional<std::span<const std::uint8_t>> PacketBytes(const com::Variant& v, const char* what) {
  if (v.IsEmpty() || v.IsNull()) return std::nullopt;
  if (v.Type() != com::kByteArray) {
    throw com::Exception(std::string("The ") + what + " is not a byte array");
  }
  return std::span<const std::uint8_t>(v.AsBytes());
}

}  // namespace

provider::DataPacket ReadDataPacket(const com::Variant& packet) {
  auto bytes = PacketBytes(packet, "data packet");
  return bytes ? provider::DecodeDataPacket(*bytes) : provider::DataPacket{};
}

provider::ErrorPacket ReadErrorPacket(const com::Variant& packet) {
  auto bytes = PacketBytes(packet, "error packet");
  return bytes ? provider::DecodeErrorPacket(*bytes) : provider::ErrorPacket{};
}

provider::ParamList ReadParamList(const com::Variant& params) {
  auto bytes = PacketBytes(params, "parameter list");
  return bytes ? provider::DecodeParamList(*bytes) : provider::ParamList{};
}

com::Variant WriteChangePacket(const provider::ChangePacket& changes) {
  return com::Variant::Bytes(provider::EncodeChangePacket(changes));
}

com::Variant WriteParamList(const provider::ParamList& params) {
  if (params.empty()) return com::Variant::Null();
  return com::Variant::Bytes(provider::EncodeParamList(params));
}

std::vector<std::string> ReadProviderNames(const com::Variant& names) {
  std::vector<std::string> result;
  if (names.IsEmpty() || names.IsNull()) return result;
  for (const com::Variant& name : names.AsArray()) result.push_back(WideToUtf8(name.AsBstr()));
  return result;
}

}  // namespace client
