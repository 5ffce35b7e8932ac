// PackedRows: the rows of a fetched result kept as row bytes (row_bytes.h) instead of values, for
// a result that is read to be sent on in data packets: the connection converts each row straight
// from the engine's buffer into its bytes, and a provider packs a run of rows by copying them.
// The bytes live in chunks of their own (a row never spans two), so the result grows without
// moving what it holds and is never held twice while it grows. A packet may share the chunks of
// a whole result (Share) instead of copying them: nothing changes them after the last row, and
// Clear lets them go to whoever still shares them. Owned by one QueryResult; used by the thread
// of its database (a shared handle may go to another thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/db/row_bytes.h"
#include "platform/db/value.h"

namespace db {

class PackedRows {
 public:
  // Writing a row: BeginRow, then for each value Room(at most the bytes it takes), the value
  // written there by a Put* of row_bytes.h, and Wrote(its end); EndRow.
  void BeginRow(std::size_t values) { Wrote(PutRowHead(Room(kRowHeadBytes), values)); }
  std::uint8_t* Room(std::size_t bytes) {
    if (chunks_->empty() || at_ + bytes > end_) NewChunk(bytes);
    return at_;
  }
  void Wrote(std::uint8_t* end) { at_ = end; }
  void EndRow() {
    starts_.push_back(Place{static_cast<std::uint32_t>(chunks_->size() - 1),
                            static_cast<std::uint32_t>(row_start_)});
    row_start_ = static_cast<std::size_t>(at_ - chunks_->back().data.get());
  }

  int Rows() const { return static_cast<int>(starts_.size()); }
  // The bytes of rows [first, first + count).
  std::size_t Bytes(int first, int count) const;
  // Hands the bytes of rows [first, first + count) to `piece`, in order, in as few pieces as
  // the chunks allow, each with the number of rows it holds.
  template <class Piece>
  void Pieces(int first, int count, Piece&& piece) const {
    if (count <= 0) return;
    const int last = first + count;  // one past
    for (int row = first; row < last;) {
      const Place from = starts_[static_cast<std::size_t>(row)];
      // The rows of this chunk up to `last`.
      int next = row + 1;
      while (next < last && starts_[static_cast<std::size_t>(next)].chunk == from.chunk) ++next;
      piece(std::span<const std::uint8_t>((*chunks_)[from.chunk].data.get() + from.offset,
                                          End(next - 1) - from.offset),
            next - row);
      row = next;
    }
  }
  // A handle that keeps the chunks, and so the bytes that Pieces hands out, for as long as it
  // lives; for a result whose last row has been written.
  std::shared_ptr<const void> Share() const { return chunks_; }
  // Reads row `row`'s values into `out` (resized to their count).
  void Read(int row, std::vector<Value>& out) const;
  void Clear();

 private:
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
  };
  struct Place {
    std::uint32_t chunk;
    std::uint32_t offset;
  };
  // Starts a chunk with room for the row begun so far and `bytes` more, moving that part there.
  void NewChunk(std::size_t bytes);
  // The offset, in its chunk, of the end of row `row`.
  std::size_t End(int row) const;

  std::shared_ptr<std::vector<Chunk>> chunks_ = std::make_shared<std::vector<Chunk>>();
  std::vector<Place> starts_;  // where each finished row begins
  std::size_t row_start_ = 0;  // offset of the row being written in the last chunk
  std::uint8_t* at_ = nullptr;
  std::uint8_t* end_ = nullptr;
};

}  // namespace db
