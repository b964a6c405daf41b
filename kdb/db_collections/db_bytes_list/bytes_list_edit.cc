// The row operations and the commit of a bytes list editor.

#include <algorithm>
#include <cmath>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"

namespace kdb {

namespace {

// Overwrites index slot r with the encoded row info. The index reports a free slot as false, and
// that becomes an error here because each caller has already read row r as in use.
template <class Ctx>
klib::Future<DBResult<void>> write_index_row(BytesIndexLocked& index, Ctx& ctx, uint64_t r, const LooseRowInfo& row) {
  IndexRowValue v = encode_row_info(row);
  auto written = co_await index.set(ctx, r, v.value, v.tag);
  if (!written) co_return std::unexpected(std::move(written.error()));
  // The row was read in use by the same editor: a slot found free now is damage, not "no row".
  if (!*written) co_return std::unexpected(data_err("BytesList index idx not complete"));
  co_return DBResult<void>{};
}

}  // namespace

template <class Ctx>
klib::Future<DBResult<uint64_t>> BytesListCoreEditor::push(Ctx& ctx, std::span<const uint8_t> bytes) {
  // A value of kInlineRowLimit bytes or more goes into a block and its index row records block,
  // position and length. A shorter one is encoded into the index row itself and touches no block.
  // The nullopt asks write_value for a new row number.
  if (bytes.size() >= kInlineRowLimit) co_return co_await write_value(ctx, std::nullopt, bytes);
  IndexRowValue v = encode_row_info(inline_row(bytes));
  co_return co_await index.push(ctx, v.value, v.tag);
}

// Gives nullopt for a free row. The span returned points into current.data, for inline rows too,
// so it holds only until the next call that changes or reloads the current block; callers that
// keep the bytes must copy them.
template <class Ctx>
klib::Future<DBResult<std::optional<std::span<const uint8_t>>>> BytesListCoreEditor::get(Ctx& ctx, uint64_t r) {
  using Out = std::optional<std::span<const uint8_t>>;
  // A row of the loaded block is served from memory, so changes not yet flushed are seen and the
  // dirty block stays where it is.
  if (current.loaded && current.rows.contains(r)) {
    auto info = co_await read_row_info(index, ctx, r);
    if (!info) co_return std::unexpected(std::move(info.error()));
    // A free index slot and an inline row both give null here. Either one contradicts
    // current.rows, which lists r as a row of this block.
    const BlockRowInfo* row = *info ? std::get_if<BlockRowInfo>(&**info) : nullptr;
    if (!row) co_return std::unexpected(data_err("BytesList cached blk idxs row info not match"));
    auto bytes = current.check_row(row->pos, row->len);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    co_return Out{*bytes};
  }
  // From here on current.data may be overwritten, by an inline row or by another block, so unsaved
  // changes have to be written back first.
  if (current.dirty) {
    if (auto f = co_await flush_blocks(ctx); !f) co_return std::unexpected(f.error());
  }
  auto info = co_await read_row_info(index, ctx, r);
  if (!info) co_return std::unexpected(std::move(info.error()));
  if (!*info) co_return Out{};
  if (const auto* inl = std::get_if<InlineRowInfo>(&**info)) {
    // The inline bytes live in the local info, which ends with this coroutine, so they are copied
    // into the editor's buffer. That buffer no longer holds the block, hence loaded becomes false.
    current.data.assign(inl->row().begin(), inl->row().end());
    current.loaded = false;
    co_return Out{std::span<const uint8_t>(current.data)};
  }
  const auto& row = std::get<BlockRowInfo>(**info);
  if (auto l = co_await load_block(current, data, ctx, row.block_id, totals); !l) co_return std::unexpected(l.error());
  auto bytes = current.check_row(row.pos, row.len);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return Out{*bytes};
}

// Replaces a row in use and gives false for a free one. The old and new lengths decide the path: a
// short value moves into the index row, a block row is rewritten within its own block, and a row
// with no usable block run is placed like a new one.
template <class Ctx>
klib::Future<DBResult<bool>> BytesListCoreEditor::set(Ctx& ctx, uint64_t r, std::span<const uint8_t> bytes) {
  auto info = co_await read_row_info(index, ctx, r);
  if (!info) co_return std::unexpected(std::move(info.error()));
  if (!*info) co_return false;
  rearrange_requested = true;
  const BlockRowInfo* old = std::get_if<BlockRowInfo>(&**info);
  if (old) {
    if (auto b = co_await block(ctx, old->block_id); !b) {
      if (!is_stored_damage(b.error())) co_return std::unexpected(b.error());
      // A damaged block has lost the row's bytes for good: the row takes its new bytes as a new row would,
      // and the block keeps what it holds. Replacing is how a damaged row is mended.
      old = nullptr;
    } else if (!current.rows.contains(r)) {
      // The row's run is changed in place below: its block must hold it.
      co_return std::unexpected(data_err("BytesList block idxs not complete"));
    }
  }
  const uint64_t n = bytes.size();
  if (n < kInlineRowLimit) {
    if (old) {
      // The block gives up the run before the index row is overwritten, since the old position and
      // length are known only from that row.
      auto removed = current.remove_row(r, old->pos, old->len);
      if (!removed) co_return std::unexpected(std::move(removed.error()));
      if (!*removed) co_return std::unexpected(data_err("BytesList block idxs not complete"));
    }
    if (auto w = co_await write_index_row(index, ctx, r, inline_row(bytes)); !w) co_return std::unexpected(w.error());
    co_return true;
  }

  uint64_t p = 0;
  if (old) {
    const uint64_t m = old->len;
    // The sum is taken in 64 bits, because position and length are 32-bit values whose sum could
    // wrap and pass the check.
    if (uint64_t{old->pos} + m > current.data.size()) {
      co_return std::unexpected(data_err("BytesList row info overceed blk data range"));
    }
    // Room may go below zero: a block row that grows stays in its block whatever room is left.
    // Growing from 60 to 150 bytes changes room by -90.
    current.room += static_cast<int64_t>(m) - static_cast<int64_t>(n);
    if (m < n) {
      // The new bytes are placed before the old run is listed as free, so they cannot land in the
      // run being given up.
      p = current.alloc(bytes);
      if (auto f = current.add_free_seg(old->pos, m); !f) co_return std::unexpected(f.error());
    } else {
      p = old->pos;
      std::copy(bytes.begin(), bytes.end(), current.data.begin() + static_cast<ptrdiff_t>(p));
      // The unused end of the old run becomes a free segment. A 100-byte row at 100 cut to 60
      // bytes leaves the segment (160, 40).
      if (n < m) {
        if (auto f = current.add_free_seg(p + n, m - n); !f) co_return std::unexpected(f.error());
      }
    }
  } else {
    // The row was inline or its block is damaged. This may flush the current block and switch to
    // another, so current is touched only afterwards. The row also costs leb(r) for its number in
    // the block's row list.
    if (auto b = co_await block_with_room(ctx, n); !b) co_return std::unexpected(b.error());
    current.room -= static_cast<int64_t>(n + leb(r));
    current.rows.insert(r);
    p = current.alloc(bytes);
  }
  if (p > UINT32_MAX || n > UINT32_MAX)
    co_return std::unexpected(DBError(DBErrorKind::InvalidOpt, "BytesList DL overflow"));
  // A block is named by its first slot, which is why slots[0] must stay the same for as long as
  // rows refer to it.
  BlockRowInfo row{current.slots[0], uint32_t(p), uint32_t(n)};
  if (auto w = co_await write_index_row(index, ctx, r, row); !w) co_return std::unexpected(w.error());
  current.dirty = true;
  co_return true;
}

// Gives false for a free row. Unlike set, it passes on the error of a damaged block instead of
// working around it. The index slot is freed last, after the block has let go of the row, and only
// a block row requests a rearrangement.
template <class Ctx>
klib::Future<DBResult<bool>> BytesListCoreEditor::remove(Ctx& ctx, uint64_t r) {
  auto info = co_await read_row_info(index, ctx, r);
  if (!info) co_return std::unexpected(std::move(info.error()));
  if (!*info) co_return false;
  if (const auto* row = std::get_if<BlockRowInfo>(&**info)) {
    if (!(current.loaded && current.rows.contains(r))) {
      if (auto b = co_await block(ctx, row->block_id); !b) co_return std::unexpected(b.error());
    }
    auto removed = current.remove_row(r, row->pos, row->len);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    // A row its block does not hold would keep its bytes there for good.
    if (!*removed) co_return std::unexpected(data_err("BytesList block idxs not complete"));
    rearrange_requested = true;
  }
  co_return co_await index.remove(ctx, r);
}

float BytesListCoreEditor::learnt_ratio(float stored, uint64_t c, uint64_t u) {
  float now = static_cast<float>(static_cast<double>(c) / static_cast<double>(u));
  // The new ratio is taken if it differs by less than 0.5 and the difference amounts to at least
  // 1.5 bytes over u. With 1.0 stored, c = 600 and u = 1000 give 0.6, which is taken; c = 400
  // gives 0.4, which is too far away, so 1.0 stays.
  float d = std::fabs(now - stored);
  // A NaN or infinite quotient fails the comparisons and leaves the stored ratio.
  if (d < 0.5f && d * static_cast<float>(u) >= 1.5f) return now;
  return stored;
}

template <class Ctx>
klib::Future<DBResult<void>> BytesListCoreEditor::commit(Ctx& ctx) {
  // The flush comes first because it can change everything saved below: the totals, the data
  // slots, the free-room map and, when it compacts, the index rows.
  if (current.dirty) {
    if (auto r = co_await flush_blocks(ctx); !r) co_return r;
  }
  BLInfo& info = data.ext();
  // The ratio is part of the data's extra information, so it must be set before data.save writes
  // it.
  info.ratio = learnt_ratio(info.ratio, totals.c, totals.u);
  if (auto r = co_await data.save(ctx); !r) co_return r;
  if (auto r = co_await save_map(fmap, ctx); !r) co_return r;
  co_return co_await index.save(ctx);
}

#define KDB_BYTES_LIST_EDIT(Ctx)                                                                                     \
  template klib::Future<DBResult<uint64_t>> BytesListCoreEditor::push(Ctx&, std::span<const uint8_t>);               \
  template klib::Future<DBResult<std::optional<std::span<const uint8_t>>>> BytesListCoreEditor::get(Ctx&, uint64_t); \
  template klib::Future<DBResult<bool>> BytesListCoreEditor::set(Ctx&, uint64_t, std::span<const uint8_t>);          \
  template klib::Future<DBResult<bool>> BytesListCoreEditor::remove(Ctx&, uint64_t);                                 \
  template klib::Future<DBResult<void>> BytesListCoreEditor::commit(Ctx&);

// The member templates are defined in this source file, so other files can link only against the
// context types instantiated here. A new context type needs its own line.
KDB_BYTES_LIST_EDIT(DBContextWriteLocked)
KDB_BYTES_LIST_EDIT(DBStorageContext)

}  // namespace kdb
