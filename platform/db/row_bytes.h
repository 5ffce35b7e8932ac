// Row bytes: a row of field values in the form a data packet carries it (docs/data-packets.md):
// the count of its values, then each value as a tag and its little-endian payload. The data packet
// codec writes every value through these functions, and a working query that keeps its result for
// a provider (FetchMode::kPacked) keeps its rows in this form, so that packing them is a copy of
// their bytes. Header only, like value.h, so that the codec and the client library need no
// database client. Pure functions; any thread may call them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/db/value.h"

namespace db {

// Tags of a value.
enum class ValueTag : std::uint8_t {
  kNull = 0,
  kInteger = 1,
  kFloat = 2,
  kText = 3,
  kBlob = 4,
  kUnchanged = 5,  // only among the changed values of a change row
};

// The most bytes a value's head (tag and length) takes before its text or BLOB bytes.
inline constexpr std::size_t kValueHeadBytes = 1 + 4;
// The bytes of a row's head: the count of its values.
inline constexpr std::size_t kRowHeadBytes = 4;

// Writes the little-endian form of `v` in its first `n` bytes at `at`; returns the end.
inline std::uint8_t* PutLittle(std::uint8_t* at, std::uint64_t v, int n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &v, static_cast<std::size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return at + n;
}

// Reads the little-endian number in the `n` bytes at `at`.
inline std::uint64_t GetLittle(const std::uint8_t* at, int n) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, at, static_cast<std::size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) v |= std::uint64_t{at[i]} << (8 * i);
  }
  return v;
}

// Each Put* writes one value at `at`, which has room for it, and returns its end: the tag and
// 8 bytes for numbers, the tag, the length and the bytes for texts and BLOBs.
inline std::uint8_t* PutNull(std::uint8_t* at) {
  *at = static_cast<std::uint8_t>(ValueTag::kNull);
  return at + 1;
}
inline std::uint8_t* PutInteger(std::uint8_t* at, std::int64_t v) {
  *at = static_cast<std::uint8_t>(ValueTag::kInteger);
  return PutLittle(at + 1, static_cast<std::uint64_t>(v), 8);
}
inline std::uint8_t* PutFloat(std::uint8_t* at, double v) {
  *at = static_cast<std::uint8_t>(ValueTag::kFloat);
  return PutLittle(at + 1, std::bit_cast<std::uint64_t>(v), 8);
}
inline std::uint8_t* PutBytes(std::uint8_t* at, ValueTag tag, const void* data, std::size_t size) {
  *at = static_cast<std::uint8_t>(tag);
  at = PutLittle(at + 1, size, 4);
  if (size != 0) std::memcpy(at, data, size);
  return at + size;
}
inline std::uint8_t* PutRowHead(std::uint8_t* at, std::size_t values) {
  return PutLittle(at, values, 4);
}

// Writes `v` at `at`, which has room for it; returns the end.
inline std::uint8_t* PutValue(std::uint8_t* at, const Value& v) {
  switch (v.index()) {
    case 0:
      return PutNull(at);
    case 1:
      return PutInteger(at, std::get<std::int64_t>(v));
    case 2:
      return PutFloat(at, std::get<double>(v));
    case 3: {
      const std::string& s = std::get<std::string>(v);
      return PutBytes(at, ValueTag::kText, s.data(), s.size());
    }
    default: {
      const Blob& b = std::get<Blob>(v);
      return PutBytes(at, ValueTag::kBlob, b.data(), b.size());
    }
  }
}

// Appends `v` to `bytes`: its head through a small buffer, its text or BLOB bytes straight.
inline void AppendValue(std::vector<std::uint8_t>& bytes, const Value& v) {
  std::uint8_t head[1 + 8];
  std::span<const std::uint8_t> data;
  std::uint8_t* head_end;
  if (const auto* s = std::get_if<std::string>(&v)) {
    data = std::span(reinterpret_cast<const std::uint8_t*>(s->data()), s->size());
    head[0] = static_cast<std::uint8_t>(ValueTag::kText);
    head_end = PutLittle(head + 1, data.size(), 4);
  } else if (const auto* b = std::get_if<Blob>(&v)) {
    data = *b;
    head[0] = static_cast<std::uint8_t>(ValueTag::kBlob);
    head_end = PutLittle(head + 1, data.size(), 4);
  } else {
    head_end = PutValue(head, v);
  }
  bytes.insert(bytes.end(), head, head_end);
  bytes.insert(bytes.end(), data.begin(), data.end());
}

// Reads one value that Put* wrote at `at` into `out` (bytes of our own: nothing is checked);
// returns its end.
inline const std::uint8_t* GetValue(const std::uint8_t* at, Value& out) {
  switch (static_cast<ValueTag>(*at)) {
    case ValueTag::kInteger:
      out.emplace<std::int64_t>(static_cast<std::int64_t>(GetLittle(at + 1, 8)));
      return at + 1 + 8;
    case ValueTag::kFloat:
      out.emplace<double>(std::bit_cast<double>(GetLittle(at + 1, 8)));
      return at + 1 + 8;
    case ValueTag::kText: {
      const std::size_t n = GetLittle(at + 1, 4);
      out.emplace<std::string>(reinterpret_cast<const char*>(at + kValueHeadBytes), n);
      return at + kValueHeadBytes + n;
    }
    case ValueTag::kBlob: {
      const std::size_t n = GetLittle(at + 1, 4);
      out.emplace<Blob>(at + kValueHeadBytes, at + kValueHeadBytes + n);
      return at + kValueHeadBytes + n;
    }
    default:
      out.emplace<std::monostate>();
      return at + 1;
  }
}

}  // namespace db
