// The chunks of a result kept as row bytes.
#include "platform/db/packed_rows.h"

#include <algorithm>
#include <cstring>

namespace db {
namespace {

// A chunk's usual size: large enough that a result of many rows is a few hundred allocations,
// small enough that the last one's unused part is a small constant.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

}  // namespace

void PackedRows::NewChunk(std::size_t bytes) {
  std::vector<Chunk>& chunks = *chunks_;
  const std::uint8_t* begun = chunks.empty() ? nullptr : chunks.back().data.get() + row_start_;
  const std::size_t part = chunks.empty() ? 0 : static_cast<std::size_t>(at_ - begun);
  Chunk chunk;
  chunk.capacity = std::max(kChunkBytes, 2 * (part + bytes));
  chunk.data.reset(new std::uint8_t[chunk.capacity]);
  if (part != 0) std::memcpy(chunk.data.get(), begun, part);
  // The last chunk ends where the row begun so far began: End() of its last row.
  if (!chunks.empty()) chunks.back().capacity = row_start_;
  chunks.push_back(std::move(chunk));
  row_start_ = 0;
  at_ = chunks.back().data.get() + part;
  end_ = chunks.back().data.get() + chunks.back().capacity;
}

std::size_t PackedRows::End(int row) const {
  const std::size_t next = static_cast<std::size_t>(row) + 1;
  const Place from = starts_[static_cast<std::size_t>(row)];
  if (next < starts_.size() && starts_[next].chunk == from.chunk) return starts_[next].offset;
  // The last row of its chunk: the chunk's end, or for the last chunk the end of what is written.
  if (from.chunk + 1 < chunks_->size()) return (*chunks_)[from.chunk].capacity;
  return row_start_;
}

std::size_t PackedRows::Bytes(int first, int count) const {
  std::size_t total = 0;
  Pieces(first, count, [&](std::span<const std::uint8_t> piece, int) { total += piece.size(); });
  return total;
}

void PackedRows::Read(int row, std::vector<Value>& out) const {
  const Place from = starts_[static_cast<std::size_t>(row)];
  const std::uint8_t* at = (*chunks_)[from.chunk].data.get() + from.offset;
  out.resize(static_cast<std::size_t>(GetLittle(at, static_cast<int>(kRowHeadBytes))));
  at += kRowHeadBytes;
  for (Value& value : out) at = GetValue(at, value);
}

void PackedRows::Clear() {
  // A packet may still share the chunks: they go with the last of them.
  if (!chunks_->empty()) chunks_ = std::make_shared<std::vector<Chunk>>();
  starts_.clear();
  starts_.shrink_to_fit();
  row_start_ = 0;
  at_ = end_ = nullptr;
}

}  // namespace db
