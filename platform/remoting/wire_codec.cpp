// Little-endian encoding and bounds-checked decoding of the protocol's primitive values.
#include "platform/remoting/wire_codec.h"

#include <bit>
#include <cstring>

#include "platform/base/check.h"

namespace remoting {

namespace {

// Shifting the value, not copying its memory, makes the order independent of the host: 0x1234 with
// bytes = 2 appends 0x34, then 0x12.
void AppendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t ReadLittleEndian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift; as a plain int, a shift by 32 or more would
  // be undefined.
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

void WireWriter::U16(std::uint16_t v) { AppendLittleEndian(bytes_, v, 2); }
void WireWriter::U32(std::uint32_t v) { AppendLittleEndian(bytes_, v, 4); }
void WireWriter::U64(std::uint64_t v) { AppendLittleEndian(bytes_, v, 8); }
void WireWriter::F32(float v) { U32(std::bit_cast<std::uint32_t>(v)); }
void WireWriter::F64(double v) { U64(std::bit_cast<std::uint64_t>(v)); }

void WireWriter::Bytes(std::span<const std::uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void WireWriter::Run(std::span<const std::uint8_t> data) {
  // The limit itself counts as large: a gathering writer still copies 65535 bytes but keeps 65536
  // apart.
  if (!gathering_ || data.size() < kRunApartBytes) return Bytes(data);
  // bytes_ does not grow here, so two runs in a row get the same `at`, and the positions in apart_
  // never decrease. Pieces and PatchU32 rely on that order.
  apart_.push_back(Apart{bytes_.size(), data});
  apart_bytes_ += data.size();
}

// Cuts bytes_ at each run's position: with 10 own bytes and one run at 4, the result is own bytes
// 0 to 3, the run, then own bytes 4 to 9. Empty stretches give no piece. The spans point into
// bytes_, so a later write, which may reallocate it, can leave them dangling.
std::vector<std::span<const std::uint8_t>> WireWriter::Pieces() const {
  std::vector<std::span<const std::uint8_t>> pieces;
  std::size_t from = 0;
  for (const Apart& run : apart_) {
    if (run.at > from) pieces.emplace_back(bytes_.data() + from, run.at - from);
    pieces.push_back(run.data);
    from = run.at;
  }
  if (bytes_.size() > from) pieces.emplace_back(bytes_.data() + from, bytes_.size() - from);
  return pieces;
}

std::vector<std::uint8_t> WireWriter::Take() {
  if (!apart_.empty()) {
    std::vector<std::uint8_t> whole;
    whole.reserve(Size());
    for (std::span<const std::uint8_t> piece : Pieces())
      whole.insert(whole.end(), piece.begin(), piece.end());
    // The runs may be forgotten only now, since Size and Pieces above still needed them.
    apart_.clear();
    apart_bytes_ = 0;
    bytes_.swap(whole);
  }
  return std::move(bytes_);
}

void WireWriter::Utf8(const std::string& text) {
  U32(static_cast<std::uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void WireWriter::Utf16(const com::WideString& text) {
  U32(static_cast<std::uint32_t>(text.size()));
  for (char16_t unit : text) U16(static_cast<std::uint16_t>(unit));
}

void WireWriter::PatchU32(std::size_t offset, std::uint32_t v) {
  // The first run has the lowest position, so checking it covers the later ones too. Past a run,
  // an offset in the message would no longer equal an index in bytes_.
  DORVA_ASSERT(apart_.empty() || offset + 4 <= apart_.front().at);
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const std::uint8_t* WireReader::Take(std::size_t n, const char* what) {
  // Comparing n with what is left, instead of adding it to pos_, cannot wrap for a huge n. The
  // throw comes before pos_ moves.
  if (n > Remaining()) {
    throw ProtocolError("truncated message: " + std::string(what) + " needs " + std::to_string(n) +
                        " bytes at offset " + std::to_string(pos_) + ", " +
                        std::to_string(Remaining()) + " left");
  }
  const std::uint8_t* p = data_.data() + pos_;
  pos_ += n;
  return p;
}

std::uint8_t WireReader::U8() { return *Take(1, "u8"); }
std::uint16_t WireReader::U16() {
  return static_cast<std::uint16_t>(ReadLittleEndian(Take(2, "u16"), 2));
}
std::uint32_t WireReader::U32() {
  return static_cast<std::uint32_t>(ReadLittleEndian(Take(4, "u32"), 4));
}
std::uint64_t WireReader::U64() { return ReadLittleEndian(Take(8, "u64"), 8); }
float WireReader::F32() { return std::bit_cast<float>(U32()); }
double WireReader::F64() { return std::bit_cast<double>(U64()); }

bool WireReader::Bool() {
  // U8 moves pos_, so the offset for the message is kept first.
  std::size_t at = pos_;
  std::uint8_t v = U8();
  if (v > 1) {
    throw ProtocolError("boolean byte " + std::to_string(v) + " at offset " + std::to_string(at));
  }
  return v == 1;
}

std::vector<std::uint8_t> WireReader::Bytes(std::size_t count) {
  const std::uint8_t* p = Take(count, "byte string");
  return std::vector<std::uint8_t>(p, p + count);
}

std::string WireReader::Utf8() {
  std::uint32_t n = U32();
  const std::uint8_t* p = Take(n, "text");
  return std::string(reinterpret_cast<const char*>(p), n);
}

com::WideString WireReader::Utf16() {
  std::uint32_t n = U32();
  // n is widened before doubling: in 32 bits, 0x80000000 * 2 would wrap to 0 and pass the check.
  // Take also runs before the string is allocated.
  const std::uint8_t* p = Take(static_cast<std::size_t>(n) * 2, "UTF-16 text");
  com::WideString text(n, u'\0');
  for (std::uint32_t i = 0; i < n; ++i) {
    text[i] = static_cast<char16_t>(ReadLittleEndian(p + 2 * i, 2));
  }
  return text;
}

std::uint32_t WireReader::Count(std::size_t min_item_bytes, const char* what) {
  std::size_t at = pos_;
  std::uint32_t n = U32();
  // Remaining is measured after the count's own four bytes. Dividing avoids an overflowing
  // product: with 19 bytes left and items of at least 4, 19 / 4 allows 4 items, so a count of 5
  // throws. A minimum of 0 turns the check off.
  if (min_item_bytes > 0 && n > Remaining() / min_item_bytes) {
    throw ProtocolError("count " + std::to_string(n) + " of " + what + " at offset " +
                        std::to_string(at) + " exceeds the " + std::to_string(Remaining()) +
                        " bytes left");
  }
  return n;
}

void WireReader::ExpectEnd(const char* what) const {
  if (Remaining() != 0) {
    throw ProtocolError(std::to_string(Remaining()) + " bytes left over after " + what);
  }
}

}  // namespace remoting
