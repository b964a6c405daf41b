#pragma once

// Reading a bytes list back: one block from its slot chain, the index row of a row, and all rows in turn.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kdb/db_collections/db_bytes_list/block.h"
#include "kdb/db_collections/db_bytes_list/block_codec.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "klib/compression/compression.h"

namespace kdb {

namespace bytes_list_detail {

// Slot s may continue the chain of `block`: it lies within the list, is in use and is not already part of
// the chain (a cycle would never end).
DBResult<void> check_chain_slot(const BytesListBlock& block, uint64_t s, uint64_t slot_count);

// Turns the gathered content into the block's data and tail information; `totals` as for load_block.
DBResult<void> finish_block(BytesListBlock& block, const BLInfo& info, std::optional<BytesListTotals> totals);

}  // namespace bytes_list_detail

// Loads block b into `block`, replacing what it held (the dirty flag stays as it was; callers write a dirty
// block back first). With the editor's totals it also reads the block's free segments and listed room and
// recounts its room.
template <class Ctx>
klib::Future<DBResult<void>> load_block(BytesListBlock& block, BytesDataLocked& data, Ctx& ctx, uint64_t b,
                                        std::optional<BytesListTotals> totals) {
  block.spare.swap(block.data);
  block.reset();
  const BLInfo& info = data.ext();
  auto& slots = data.slots();
  std::vector<uint8_t>& buf = info.config.method == klib::CompressMethod::Stored ? block.data : block.compress_buf;
  BlockContentReader reader(buf, info.config.block_size);
  for (std::optional<uint64_t> s = b; s;) {
    if (auto r = bytes_list_detail::check_chain_slot(block, *s, slots.meta.slot_count); !r) co_return r;
    block.slots.push(*s);
    std::span<uint8_t> space = reader.slot_space();
    if (auto r = co_await slots.box.read_data(ctx, slots.slot_pos(*s), space); !r) co_return r;
    if ((space.back() & kSlotInUse) == 0) co_return std::unexpected(data_err("BytesList blk slot not in use"));
    slots.in_use.remember(*s);
    auto next = reader.end_slot();
    if (!next) co_return std::unexpected(std::move(next.error()));
    s = *next;
  }
  co_return bytes_list_detail::finish_block(block, info, totals);
}

// The row whose index row is slot r; none when the slot is free or beyond the list.
template <class Ctx>
klib::Future<DBResult<std::optional<LooseRowInfo>>> read_row_info(BytesIndexLocked& index, Ctx& ctx, uint64_t r) {
  auto row = co_await index.get(ctx, r);
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (!*row) co_return std::optional<LooseRowInfo>{};
  if ((*row)->value.size() != kIndexRowLen) {
    co_return std::unexpected(data_err("BytesList index row of another length"));
  }
  auto info = decode_row_info(std::span<const uint8_t, 16>((*row)->value.data(), 16), (*row)->tag);
  if (!info) co_return std::unexpected(std::move(info.error()));
  co_return std::optional<LooseRowInfo>{std::move(*info)};
}

// Overwrites row r's index row with a block row; r when the slot was in use, none (nothing written) when
// it was free.
template <class Ctx>
klib::Future<DBResult<std::optional<uint64_t>>> set_block_row(BytesIndexLocked& index, Ctx& ctx, uint64_t r,
                                                              const BlockRowInfo& row) {
  IndexRowValue v = encode_row_info(row);
  auto written = co_await index.set(ctx, r, v.value, v.tag);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return *written ? std::optional<uint64_t>{r} : std::nullopt;
}

// The rows of a list, each once: in index order, except that the other rows of a block follow right after
// the first row met of it, so that each block is read once. It holds the data and index lists' locks.
class BytesListIter {
 public:
  // The visited set holds at most this many rows; beyond it a block is read again for each of its rows.
  static constexpr size_t kVisitedLimit = 32768;

  template <class Ctx>
  static klib::Future<DBResult<BytesListIter>> create(const BytesListCore& list, Ctx& ctx) {
    auto data = co_await list.inner->data.lock(ctx);
    if (!data) co_return std::unexpected(std::move(data.error()));
    auto index = co_await list.inner->index.lock(ctx);
    if (!index) co_return std::unexpected(std::move(index.error()));
    const uint64_t end = co_await index->slots().stored_end(ctx);
    co_return BytesListIter(std::move(*data), std::move(*index), end);
  }

  // The next row and a view of its bytes, valid until the next call; none at the end.
  template <class Ctx>
  klib::Future<DBResult<std::optional<std::pair<uint64_t, std::span<const uint8_t>>>>> next(Ctx& ctx);

 private:
  using Item = std::optional<std::pair<uint64_t, std::span<const uint8_t>>>;

  BytesListIter(BytesDataLocked data, BytesIndexLocked index, uint64_t end)
      : data_(std::move(data)), index_(std::move(index)), end_(end) {
    visited_.reserve(224);
  }

  // The bytes of block row r in the current block, which must be the row's block.
  DBResult<Item> block_row(uint64_t r, const BlockRowInfo& row) const;

  BytesDataLocked data_;
  BytesIndexLocked index_;
  std::vector<uint64_t> pending_;
  BytesListBlock block_;
  std::unordered_set<uint64_t, klib::FxHash64> visited_;
  uint64_t end_;  // the index slots the index box holds
  uint64_t cursor_ = 0;
};

template <class Ctx>
klib::Future<DBResult<BytesListIter::Item>> BytesListIter::next(Ctx& ctx) {
  if (!pending_.empty()) {
    uint64_t r = pending_.back();
    pending_.pop_back();
    auto info = co_await read_row_info(index_, ctx, r);
    if (!info) co_return std::unexpected(std::move(info.error()));
    if (!*info) co_return std::unexpected(DBError(DBErrorKind::ValueNotFound, "Bytes list idx row of blk idx"));
    const auto* row = std::get_if<BlockRowInfo>(&**info);
    if (!row)
      co_return std::unexpected(DBError(DBErrorKind::ValueNotFound, "Bytes list row of blk idx be stored in idx"));
    co_return block_row(r, *row);
  }
  for (;;) {
    while (visited_.erase(cursor_) != 0) ++cursor_;
    if (cursor_ >= end_) co_return Item{};
    uint64_t r = cursor_++;
    auto info = co_await read_row_info(index_, ctx, r);
    if (!info) co_return std::unexpected(std::move(info.error()));
    if (!*info) continue;
    if (const auto* inl = std::get_if<InlineRowInfo>(&**info)) {
      block_.data.assign(inl->row().begin(), inl->row().end());
      block_.loaded = false;
      co_return Item{std::pair{r, std::span<const uint8_t>(block_.data)}};
    }
    const auto& row = std::get<BlockRowInfo>(**info);
    if (auto l = co_await load_block(block_, data_, ctx, row.block_id, std::nullopt); !l)
      co_return std::unexpected(l.error());
    if (visited_.size() <= kVisitedLimit) {
      for (uint64_t other : block_.rows) {
        if (other >= cursor_ && visited_.insert(other).second) pending_.push_back(other);
      }
    }
    co_return block_row(r, row);
  }
}

}  // namespace kdb
