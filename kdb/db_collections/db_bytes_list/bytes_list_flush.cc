// Block placement and write-back of a bytes list editor's current block.

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"
#include "klib/compression/compression.h"

namespace kdb {

namespace {

DBError overflow_err() { return DBError(DBErrorKind::InvalidOpt, "BytesList DL overflow"); }

// Room is signed, so a larger unsigned count is capped first; a plain cast could turn it negative.
int64_t as_room(uint64_t x) { return static_cast<int64_t>(std::min<uint64_t>(x, std::numeric_limits<int64_t>::max())); }

uint64_t free_total(const BytesListBlock& block) {
  uint64_t f = 0;
  for (const auto& seg : block.free_segs) f += seg.second;
  return f;
}

// A row of the block while it is compacted.
struct GatheredRow {
  uint64_t r;
  uint64_t block_id;
  uint64_t pos;
  uint64_t len;
};

// Moves rows[from, to) (sorted by position, one run of the data) `shift` bytes towards the data's start.
DBResult<void> shift_rows(std::vector<uint8_t>& data, std::span<GatheredRow> rows, uint64_t shift) {
  if (rows.empty() || shift == 0) return {};
  uint64_t start = rows.front().pos;
  uint64_t end = rows.back().pos + rows.back().len;
  // A run cannot move below the start of the data; without this check the unsigned subtraction
  // would wrap.
  if (start < shift) return std::unexpected(overflow_err());
  // The old and new places may overlap: 1039 bytes at 1000 moved by 10 go to 990. That needs
  // memmove, not memcpy.
  std::memmove(data.data() + (start - shift), data.data() + start, end - start);
  for (auto& row : rows) row.pos -= shift;
  return {};
}

}  // namespace

// Makes a block current that can take len more bytes. It tries the loaded block, then one listed
// in the free-room map, then a new one, and the caller must use whatever current is afterwards.
template <class Ctx>
klib::Future<DBResult<void>> BytesListCoreEditor::block_with_room(Ctx& ctx, uint64_t len) {
  uint64_t need = len + totals.to_uncompressed(6);
  // Room can be negative. A plain comparison with the unsigned need would turn -90 into a huge
  // number and accept a full block.
  if (current.loaded && std::cmp_greater_equal(current.room, need)) co_return DBResult<void>{};
  // The flush comes before the search because it brings the map up to date for the current block,
  // which may then be found itself.
  if (current.loaded && current.dirty) {
    if (auto r = co_await flush_blocks(ctx); !r) co_return r;
  }
  auto found = co_await ListFreeInfoMap::find_room(fmap, need, ctx);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (*found) {
    auto b = co_await block(ctx, **found);
    // A listed block that is damaged takes no rows: the row goes to a new block.
    if (b || !is_stored_damage(b.error())) co_return b;
  }

  current.reset();
  current.dirty = false;
  auto slot = co_await data.reserve(ctx);
  if (!slot) co_return std::unexpected(std::move(slot.error()));
  // The first slot pushed becomes the block's id in index rows and in the free-room map.
  current.slots.push(*slot);
  current.loaded = true;
  uint32_t bs = block_size();
  if (current.data.capacity() < bs) current.data.reserve(size_t{bs} + 1);
  // The room of a new block: its capacity less the row, raised by whole capacities when the row is longer.
  // A capacity of 0 (a ratio above the block size) leaves the room at 0 instead of looping.
  __extension__ using I128 = __int128;
  I128 cap = totals.to_uncompressed(bs - 1);
  I128 room = cap - I128{need} - I128{totals.to_uncompressed(need)};
  // Adds the smallest number of whole capacities that brings room to zero or more. With a capacity
  // of 2000 and a room of -2500, two are added and the result is 1500. The 128-bit type is needed
  // because these differences of 64-bit counts may not fit in 64 signed bits.
  if (room < 0) room = cap > 0 ? room + (-room + cap - 1) / cap * cap : 0;
  current.room = room > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : int64_t(room);
  co_return DBResult<void>{};
}

// Makes block b current. If it already is, nothing is read, so unsaved changes survive; otherwise
// a dirty block is flushed before its buffer is reused.
template <class Ctx>
klib::Future<DBResult<void>> BytesListCoreEditor::block(Ctx& ctx, uint64_t b) {
  if (current.loaded && !current.slots.empty() && current.slots[0] == b) co_return DBResult<void>{};
  if (current.loaded && current.dirty) {
    if (auto r = co_await flush_blocks(ctx); !r) co_return r;
  }
  co_return co_await load_block(current, data, ctx, b, totals);
}

// Puts the bytes into a block and points an index row at them: row r if given, otherwise a new
// one. The position must be known before the index is written, and a pushed row's number only
// afterwards, so the block's row set and room are updated last.
template <class Ctx>
klib::Future<DBResult<uint64_t>> BytesListCoreEditor::write_value(Ctx& ctx, std::optional<uint64_t> r,
                                                                  std::span<const uint8_t> bytes) {
  if (auto room = co_await block_with_room(ctx, bytes.size()); !room) co_return std::unexpected(room.error());
  uint64_t p = current.alloc(bytes);
  if (p > UINT32_MAX || bytes.size() > UINT32_MAX) co_return std::unexpected(overflow_err());
  BlockRowInfo info{current.slots[0], uint32_t(p), uint32_t(bytes.size())};
  uint64_t row = 0;
  if (r) {
    auto written = co_await set_block_row(index, ctx, *r, info);
    if (!written) co_return std::unexpected(std::move(written.error()));
    // The caller names a row in use; one that is not would leave the bytes without an index row.
    if (!*written) co_return std::unexpected(data_err("BytesList index idx not complete"));
    row = *r;
  } else {
    IndexRowValue v = encode_row_info(info);
    auto pushed = co_await index.push(ctx, v.value, v.tag);
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    row = *pushed;
  }
  current.rows.insert(row);
  current.room -= as_room(bytes.size() + leb(row));
  current.dirty = true;
  co_return row;
}

template <class Ctx>
klib::Future<DBResult<void>> BytesListCoreEditor::free_slot(Ctx& ctx, uint64_t s) {
  auto freed = co_await data.remove(ctx, s);
  if (!freed) co_return std::unexpected(std::move(freed.error()));
  // A block's slot that is already free would be handed out twice.
  if (!*freed) co_return std::unexpected(data_err("BytesList blk slot not in use"));
  co_return DBResult<void>{};
}

template <class Ctx>
klib::Future<DBResult<void>> BytesListCoreEditor::write_slot(Ctx& ctx, uint64_t s, std::span<const uint8_t> bytes) {
  auto& slots = data.slots();
  auto used = co_await slots.in_use_now(ctx, s, false);
  if (!used) co_return std::unexpected(std::move(used.error()));
  // Skipping the slot would lose the block's bytes while the flush reports success.
  if (!*used) co_return std::unexpected(data_err("BytesList blk slot not in use"));
  if (auto r = co_await slots.write_slot(ctx, s, bytes, 0); !r) co_return r;
  slots.in_use.remember(s);
  co_return DBResult<void>{};
}

// Measures the ratio once, so that the compaction choice does not rest on the stored one alone. It
// is skipped once c and u differ, and while at least half a block is free: with 2048-byte blocks,
// room must be below 1024. Only the totals matter here; the flush compresses again.
DBResult<void> BytesListCoreEditor::sample_ratio() {
  const BytesListCfg& cfg = info().config;
  if (cfg.method == klib::CompressMethod::Stored || totals.c != totals.u) return {};
  if (current.room >= int64_t{block_size() / 2}) return {};
  return compress_current();
}

// Leaves the result in compress_buf and the row data untouched. Each call adds to the totals, also
// one made only to sample.
DBResult<void> BytesListCoreEditor::compress_current() {
  const BytesListCfg& cfg = info().config;
  std::vector<uint8_t>& buf = current.compress_buf;
  buf.clear();
  if (buf.capacity() < cfg.block_size) buf.reserve(size_t{cfg.block_size} + 1);
  if (auto r = klib::compress(cfg.method, cfg.level, current.data, buf); !r) {
    return std::unexpected(DBError::io(std::move(r.error())));
  }
  totals.c += buf.size();
  totals.u += current.data.size();
  return {};
}

// Decides whether closing the gaps is worth rewriting index rows. With as many segments as rows it
// is. With room above the listing threshold, the free bytes must come to at least half a block
// once compressed. Otherwise they must account for all of the room.
bool compaction_wanted(const BytesListBlock& block, const BytesListTotals& totals, uint32_t block_size) {
  if (block.free_segs.empty()) return false;
  if (block.free_segs.size() >= block.rows.size()) return true;
  uint64_t f = free_total(block);
  uint64_t t = mul_div(totals.to_uncompressed(totals.p), std::max<uint64_t>(1, block.slots.len()), 1);
  if (std::cmp_greater(block.room, t)) return totals.to_compressed(f) >= block_size / 2;
  return std::cmp_greater_equal(f, block.room);
}

// Closes the gaps in the data and corrects the index rows of the rows that moved. Positions come
// from the index, since the block itself knows only row numbers. The walk goes through the sorted
// segments and moves each group of rows between two of them down by the free bytes passed so far.
template <class Ctx>
klib::Future<DBResult<void>> BytesListCoreEditor::compact(Ctx& ctx) {
  auto& segs = current.free_segs;
  std::sort(segs.begin(), segs.end());
  std::vector<GatheredRow> rows;
  rows.reserve(current.rows.size());
  for (uint64_t r : current.rows) {
    auto info = co_await read_row_info(index, ctx, r);
    if (!info) co_return std::unexpected(std::move(info.error()));
    const BlockRowInfo* row = *info ? std::get_if<BlockRowInfo>(&**info) : nullptr;
    if (!row) co_return std::unexpected(data_err("BytesList blk idxs row info not match"));
    // Rows are moved with memmove: a run past the data is damage, not something to copy.
    if (uint64_t{row->pos} + row->len > current.data.size()) {
      co_return std::unexpected(data_err("BytesList row info overceed blk data range"));
    }
    rows.push_back({r, row->block_id, row->pos, row->len});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });

  std::vector<uint8_t>& bytes = current.data;
  uint64_t shift = 0;
  uint64_t prev_end = 0;
  size_t cursor = 0;
  size_t first_moved = 0;
  for (const auto& [pos, len] : segs) {
    if (pos < prev_end) co_return std::unexpected(data_err("BytesList free_segs overllap"));
    // The length is compared with what is left after pos, because pos + len could overflow.
    if (pos > bytes.size() || len > bytes.size() - pos) {
      co_return std::unexpected(data_err("BytesList free seg overceed data range"));
    }
    size_t passed = cursor;
    while (cursor < rows.size() && rows[cursor].pos < pos) ++cursor;
    if (auto r = shift_rows(bytes, std::span(rows).subspan(passed, cursor - passed), shift); !r) co_return r;
    // Rows before the first gap do not move, so their index rows need no rewrite. With rows at 0
    // and 300 and gaps (100, 100) and (200, 100), first_moved is 1 and only the second row is
    // rewritten.
    if (shift == 0) first_moved = cursor;
    // A row that starts inside a free segment means the index and the segment list disagree; going
    // on would overwrite live bytes.
    if (cursor < rows.size() && rows[cursor].pos < pos + len) {
      co_return std::unexpected(data_err("BytesList blk row pos info not match"));
    }
    shift += len;
    prev_end = pos + len;
  }
  if (shift != 0) {
    // The rows behind the last segment belong to no step of the loop and are moved here by the
    // full shift.
    if (auto r = shift_rows(bytes, std::span(rows).subspan(cursor), shift); !r) co_return r;
    for (size_t i = first_moved; i < rows.size(); ++i) {
      const auto& row = rows[i];
      auto written =
          co_await set_block_row(index, ctx, row.r, BlockRowInfo{row.block_id, uint32_t(row.pos), uint32_t(row.len)});
      if (!written) co_return std::unexpected(std::move(written.error()));
      if (!*written) co_return std::unexpected(data_err("BytesList index idx not complete"));
    }
    bytes.resize(bytes.size() - std::min<uint64_t>(shift, bytes.size()));
  }
  segs.clear();
  co_return DBResult<void>{};
}

// Writes the current block to its slots, or frees them if no row is left. The slot count depends
// on the tail, the tail on the slot count, and the chain on the slot numbers, so the size is found
// by repetition.
template <class Ctx>
klib::Future<DBResult<void>> BytesListCoreEditor::flush_blocks(Ctx& ctx) {
  if (current.rows.empty()) {
    // The map entry is found by slots[0], so it has to go before the slots are popped. A
    // listed_room of 0 means there is no entry.
    if (current.listed_room != 0) {
      auto r = co_await ListFreeInfoMap::apply_edits(fmap, ctx, current.slots[0], current.listed_room, 0);
      if (!r) co_return r;
      current.listed_room = 0;
    }
    while (auto s = current.slots.pop()) {
      if (auto r = co_await free_slot(ctx, *s); !r) co_return r;
    }
    current.reset();
    current.dirty = false;
    co_return DBResult<void>{};
  }

  const BytesListCfg& cfg = info().config;
  const uint64_t bs = cfg.block_size;
  const bool stored = cfg.method == klib::CompressMethod::Stored;
  bool forced = false;
  // A second round happens only after a forced compaction. That leaves no free segments, so f is 0
  // and cannot force another.
  for (;;) {
    if (auto r = sample_ratio(); !r) co_return r;
    if (forced || compaction_wanted(current, totals, block_size())) {
      forced = false;
      if (auto r = co_await compact(ctx); !r) co_return r;
    }
    const uint64_t f = free_total(current);

    if (!stored) {
      if (auto r = compress_current(); !r) co_return r;
    }
    // An uncompressed block is written straight from current.data, so the tail and row section are
    // appended to the live row data. Every way out after that must cut the buffer back to d bytes.
    std::vector<uint8_t>& buf = stored ? current.data : current.compress_buf;
    const uint64_t d = buf.size();
    const uint64_t ids_len = row_section_len(current);
    const uint64_t segs_len = seg_info_len(current);
    uint64_t chain = 1;
    uint64_t k = 1;
    // A first guess that the loop below can only raise. With 2048-byte blocks, a sum of 2046 gives
    // one slot and 2047 gives two.
    uint64_t n = (d + ids_len + segs_len + 1 + bs) / bs;
    uint64_t tail = 0;
    uint64_t new_room = 0;
    uint64_t new_listed = 0;
    bool restart = false;
    for (;;) {
      uint64_t used = d + ids_len + chain;
      while (n * bs < used) ++n;
      tail = n * bs - used;
      new_room = f + totals.to_uncompressed(tail);
      // A block is listed only if its room reaches totals.p for each slot; 0 keeps it out of the
      // map.
      new_listed = new_room >= mul_div(totals.p, n, 1) ? new_room : 0;
      uint64_t area = leb(tail) + segs_len + leb(new_listed);
      // The tail must hold its own length, the segment list and the listed room. If there is
      // nothing to list and no segment, any tail of at least one byte will do.
      if (area > tail && !(new_listed == 0 && tail > 0 && current.free_segs.empty())) {
        // With at most five rows, moving them costs few index writes, so the free bytes are
        // reclaimed before another slot is spent.
        if (f > 0 && current.rows.size() <= 5) {
          forced = true;
          restart = true;
          break;
        }
        ++n;
        continue;
      }
      // The chain's size depends on the actual slot numbers, so the slots are reserved before it
      // is measured. A longer chain may need yet another slot, hence the new round; k is the count
      // already covered.
      if (k != n) {
        while (current.slots.len() < n) {
          auto slot = co_await data.reserve(ctx);
          if (!slot) co_return std::unexpected(std::move(slot.error()));
          current.slots.push(*slot);
        }
        for (uint64_t i = k; i < n; ++i) chain += leb(2 * current.slots[i] + 2);
        k = n;
        continue;
      }
      break;
    }
    if (restart) continue;
    current.tail_len = tail;

    // Surplus slots are taken from the end. Since n is at least 1, slots[0] stays and index rows
    // remain valid.
    while (current.slots.len() > n) {
      auto s = current.slots.pop();
      if (auto r = co_await free_slot(ctx, *s); !r) co_return r;
    }

    // Together with the chain bytes this fills the n slots exactly, because tail was computed as
    // what the rest leaves over.
    const uint64_t content_len = d + tail + ids_len;
    buf.resize(content_len + 2, 0);
    std::fill(buf.begin() + static_cast<ptrdiff_t>(d), buf.end(), 0);
    auto tail_span = std::span(buf).subspan(d, tail + ids_len);
    if (auto r = write_block_tail(tail_span, current, {tail, new_listed}); !r) {
      buf.resize(d);
      co_return r;
    }
    BlockSlotWriter writer(buf, current.slots.as_slice(), cfg.block_size);
    while (auto slot = writer.next_slot()) {
      if (auto r = co_await write_slot(ctx, slot->first, slot->second); !r) {
        buf.resize(d);
        co_return r;
      }
    }
    // Drops the appended tail and row section again; in an uncompressed block they would otherwise
    // count as row data.
    buf.resize(d);

    if (new_listed != current.listed_room) {
      auto r = co_await ListFreeInfoMap::apply_edits(fmap, ctx, current.slots[0], current.listed_room, new_listed);
      if (!r) co_return r;
    }
    current.listed_room = new_listed;
    // Replaces the running estimate with the value worked out from the real size. The dirty mark
    // goes last, so a flush that fails before this point leaves the block marked for writing.
    current.room = as_room(new_room);
    current.dirty = false;
    co_return DBResult<void>{};
  }
}

// Lists the members that other source files call. compact, free_slot and write_slot are
// instantiated through flush_blocks and need no line of their own.
#define KDB_BYTES_LIST_FLUSH(Ctx)                                                                           \
  template klib::Future<DBResult<void>> BytesListCoreEditor::block_with_room(Ctx&, uint64_t);               \
  template klib::Future<DBResult<void>> BytesListCoreEditor::block(Ctx&, uint64_t);                         \
  template klib::Future<DBResult<uint64_t>> BytesListCoreEditor::write_value(Ctx&, std::optional<uint64_t>, \
                                                                             std::span<const uint8_t>);     \
  template klib::Future<DBResult<void>> BytesListCoreEditor::flush_blocks(Ctx&);

KDB_BYTES_LIST_FLUSH(DBContextWriteLocked)
KDB_BYTES_LIST_FLUSH(DBStorageContext)

}  // namespace kdb
