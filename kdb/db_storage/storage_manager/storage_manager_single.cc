/*
 * Hands out, resizes and releases pieces of data stored as chains of equal-sized chunks in one
 * file, with an entry in table_ for each chunk. Allocation goes through take_chain to take, which
 * pops a free chunk and, if its class has none, splits a larger one or grows the file. Chunks
 * given up wait in deferred_free_ until free_deferred returns them to free_sets_. Before an
 * existing entry changes, record must note its old value. Reads and writes turn an offset in a
 * piece into file positions through walk_parts.
 */
#include "kdb/db_storage/storage_manager/storage_manager_single.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kdb/db_utils/fatal.h"

namespace kdb {

namespace {

// Walks the parts of a piece that hold [pos, pos + len): calls copy(file position, offset in the range, n).
template <class PosOf, class Copy>
void walk_parts(PosOf&& pos_of, size_t count, uint8_t exp, uint64_t pos, uint64_t len, Copy&& copy) {
  // An empty access returns before the check because an empty piece has exponent 0, which the
  // check refuses.
  if (len == 0) return;
  KDB_CHECK(exp != 0 && pos <= (uint64_t(count) << exp) && len <= (uint64_t(count) << exp) - pos,
            "access beyond the chunks of a piece");
  uint64_t part_size = uint64_t(1) << exp;
  // For 64-byte chunks, pos 100 and len 50 start in chunk 1 at offset 36. The first copy takes the
  // 28 bytes left there, the second takes 22 from the start of chunk 2.
  uint64_t i = pos >> exp;
  uint64_t o = pos - (i << exp);
  uint64_t done = 0;
  while (done < len) {
    uint64_t n = std::min(len - done, part_size - o);
    copy(pos_of(i) + o, done, n);
    done += n;
    ++i;
    o = 0;
  }
}

}  // namespace

// Both sets of pointers start out equal. grow changes only head_, so saved_head_ keeps the earlier
// values.
SingleStorageManager::SingleStorageManager(FileStorage file, double free_space_ratio, SSingleHeadPtrs head)
    : file_(std::move(file)), free_space_ratio_(free_space_ratio), head_(head), saved_head_(head) {}

// An area length of 0 makes the first grow lay out the table region, and a saved table size of 0
// means record has nothing to note.
SingleStorageManager SingleStorageManager::create(FileStorage file, double free_space_ratio) {
  return SingleStorageManager(std::move(file), free_space_ratio, SSingleHeadPtrs{kNewTablePos, 0, kNewTablePos, 0, 0});
}

// Adds half of the free space ratio: 1000 bytes at 0.25 become 1000 + 250 / 2 = 1125. The product
// is clamped before the cast, since converting a NaN, negative or too large double to an integer
// is undefined. The halved extra stays below 2^63, so it cannot wrap the sum for lengths up to the
// 2^62 that grow allows.
uint64_t SingleStorageManager::with_head_room(uint64_t len) const {
  double room = std::trunc(double(len) * free_space_ratio_);
  uint64_t extra = room <= 0 || std::isnan(room)    ? 0
                   : room >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                                    : uint64_t(room);
  return len + extra / 2;
}

// try_emplace keeps the first value and ignores later calls, so this must run before an entry is
// changed and may run again freely. Entries beyond the saved table size have no saved value to go
// back to and are left out.
void SingleStorageManager::record(uint32_t i) {
  if (uint64_t(i) * kChunkRecordSize < head_.saved_table_size) changed_entries_.try_emplace(i, table_[i]);
}

// Entries with exponent 0 have no position and sort under kNoPos. Inserting and erasing must use
// the same key, or the erase misses its entry.
OrderedBoxSet::Key SingleStorageManager::key(uint32_t i) const {
  const ChunkEntry e = table_[i];
  return {e.size_exp == 0 ? kNoPos : e.position(), i};
}

// Indexes stay below kNoChunk, which marks the end of a chain.
uint32_t SingleStorageManager::append(ChunkEntry entry) {
  KDB_CHECK(table_.size() < kNoChunk, "chunk table is full");
  table_.push_back(entry);
  return uint32_t(table_.size() - 1);
}

// Each round splits the smallest larger chunk available or grows the file, then looks again. A
// growth may yield only larger chunks, which the next round splits. `wanted` tells both how many
// chunks of class k the caller still needs. The returned chunk is out of the free set, but its
// table entry still has the free flag until link or another update clears it.
DBResult<uint32_t> SingleStorageManager::take(int k, uint64_t wanted) {
  while (free_sets_[k].empty()) {
    // Empty entries take no file space, so a new table entry is enough and the file need not grow.
    if (k == kEmptySet) {
      uint32_t idx = append(ChunkEntry::empty());
      free_sets_[kEmptySet].insert(kNoPos, idx);
      break;
    }
    int j = k + 1;
    while (j < kChunkClasses && free_sets_[j].empty()) ++j;
    if (j < kChunkClasses) {
      split(j, k, wanted);
    } else if (auto grown = grow(k, wanted); !grown) {
      return std::unexpected(grown.error());
    }
  }
  return free_sets_[k].pop_first().second;
}

// Entry i shrinks in place to the first small chunk, further ones are appended up to `wanted`, and
// carve gets the rest in chunks as large as possible. Splitting 4096 bytes at 4096 into 64-byte
// chunks with 3 wanted makes chunks at 4096, 4160 and 4224. The remaining 3904 bytes become seven
// chunks of 512 and five of 64.
void SingleStorageManager::split(int j, int k, uint64_t wanted) {
  auto [p, i] = free_sets_[j].pop_first();
  record(i);
  table_.set_size_exp(i, class_exp_of(k));
  free_sets_[k].insert(p, i);
  uint64_t step = uint64_t(1) << class_exp_of(k);
  uint64_t big_end = p + (uint64_t(1) << class_exp_of(j));
  // Neighbouring classes differ by a factor of 8, so the big chunk holds 2^(3 * (j - k)) small
  // ones; the minimum keeps `limit` inside it.
  uint64_t limit = p + std::min<uint64_t>(wanted, uint64_t(1) << (3 * (j - k))) * step;
  uint64_t r = p + step;
  for (; r < limit; r += step) {
    uint32_t idx = append(ChunkEntry{r | kFreeFlag, kNoChunk, class_exp_of(k)});
    free_sets_[k].insert(r, idx);
  }
  carve(r, big_end);
}

// Fills the range from the top down with the largest class that fits. Chunks stay aligned to their
// size when `hi` is aligned to the first one, as each later size divides the earlier ones. Both
// ends must be multiples of 64, the smallest chunk size, or a remainder could never be filled.
void SingleStorageManager::carve(uint64_t lo, uint64_t hi) {
  KDB_CHECK(lo % 64 == 0 && hi % 64 == 0, "carving a range that is not a multiple of 64 bytes");
  while (lo < hi) {
    uint8_t exp = size_class_exp(hi - lo);
    uint64_t size = uint64_t(1) << exp;
    while (hi - lo >= size) {
      hi -= size;
      uint32_t idx;
      // Reusing an unused entry keeps the table from growing; it may belong to the saved table, so
      // it is recorded first.
      if (!free_sets_[kEmptySet].empty()) {
        idx = free_sets_[kEmptySet].pop_first().second;
        record(idx);
      } else {
        idx = append(ChunkEntry::empty());
      }
      table_.set(idx, ChunkEntry{hi | kFreeFlag, kNoChunk, exp});
      free_sets_[class_of_exp(exp)].insert(hi, idx);
    }
  }
}

DBResult<void> SingleStorageManager::grow(int k, uint64_t wanted) {
  // No file can hold more than 2^62 bytes; larger requests fail before the arithmetic could wrap.
  constexpr uint64_t kMaxEnd = uint64_t(1) << 62;
  auto too_large = [] {
    return std::unexpected(DBError::err(GeneralError(std::make_error_code(std::errc::file_too_large))));
  };
  uint32_t table_end = head_.table_end;
  uint64_t total;
  if (head_.area_len == 0) {
    // The first growth also fixes the table region, with room for at least 16 entries at 26 bytes
    // each. With the table at 105 that is 416 + 105 = 521, rounded up to 1024.
    uint64_t table_room = uint64_t(std::max<size_t>(table_.size(), 16)) * 26 + head_.table_pos;
    // bit_ceil on 32 bits is undefined above 2^31, so larger tables stop here.
    if (table_room > (uint64_t(1) << 31)) return too_large();
    // A table region already raised by a move of the table is never given back.
    table_end = std::max(std::bit_ceil(uint32_t(table_room)), head_.table_end);
    total = table_end;
  } else {
    total = table_end + head_.area_len;
  }
  // Shifting the limit down instead of `wanted` up keeps the test itself from overflowing.
  if (total > kMaxEnd || wanted > (kMaxEnd >> class_exp_of(k))) return too_large();
  uint64_t needed = wanted << class_exp_of(k);
  uint64_t grown = with_head_room(std::max(total, needed));
  // At least `needed` bytes are added behind the current end, even when the ratio gives no room.
  uint64_t want = std::max(total + needed, grown);
  if (want > kMaxEnd) return too_large();
  // Rounding the end up to the class size of the whole keeps the chunks that carve cuts from the
  // top aligned. A wanted end of 1152 has a unit of 512 and becomes 1536.
  uint64_t unit = uint64_t(1) << size_class_exp(want);
  uint64_t new_end = ceil_div(want, unit) * unit;
  uint64_t area_len = std::max(new_end - table_end, head_.area_len);
  uint64_t end = table_end + area_len;
  // The file grows before any bookkeeping changes, so a failed growth leaves the manager as it was.
  if (file_.mapped_len() < end) {
    if (auto r = file_.flush_and_resize(end); !r) return r;
  }
  head_.table_end = table_end;
  head_.area_len = area_len;
  carve(total, end);
  return {};
}

// Appends chunk c after `prev`, or starts a chain when `prev` is kNoChunk. Storing the bare
// position at the end clears the free flag, so the chunk counts as in use.
void SingleStorageManager::link(uint32_t c, uint32_t prev) {
  record(c);
  table_.set_next(c, kNoChunk);
  if (prev != kNoChunk) {
    record(prev);
    table_.set_next(prev, c);
  }
  table_.set_pos(c, table_[c].position());
}

DBResult<void> SingleStorageManager::take_chain(int k, uint64_t count, uint32_t prev, ChunkList& chunks) {
  for (uint64_t i = 0; i < count; ++i) {
    // Passing the number still missing lets one split or growth provide for the rest of the chain.
    auto c = take(k, count - i);
    if (!c) return std::unexpected(c.error());
    link(*c, prev);
    chunks.parts.emplace_back(table_[*c].position(), *c);
    chunks.repack();
    prev = *c;
  }
  return {};
}

// An empty piece still owns a table entry, so it has an index to be named by. The entry has
// exponent 0, no free flag and no next chunk, which is what piece_chunks expects.
DBResult<ChunkList> SingleStorageManager::alloc_empty() {
  auto idx = take(kEmptySet, 1);
  if (!idx) return std::unexpected(idx.error());
  record(*idx);
  table_.set(*idx, ChunkEntry{0, kNoChunk, 0});
  return ChunkList{{{kNoPos, *idx}}, 0};
}

// The length decides the class, and the chain takes as many chunks as it needs: 100 bytes take two
// of 64.
DBResult<ChunkList> SingleStorageManager::alloc_piece(uint64_t len) {
  if (len == 0) return alloc_empty();
  uint8_t exp = size_class_exp(len);
  ChunkList chunks{{}, exp};
  if (auto r = take_chain(class_of_exp(exp), ceil_div(len, uint64_t(1) << exp), kNoChunk, chunks); !r) {
    return std::unexpected(r.error());
  }
  return chunks;
}

DBResult<void> SingleStorageManager::resize_piece(ChunkList& chunks, uint64_t new_len) {
  uint8_t exp = chunks.size_exp();
  uint64_t capacity = chunks.capacity();
  uint8_t new_exp = size_class_exp(new_len);

  // Only growth adds head room. With 64-byte chunks and a ratio of 0.25, a new length of 300 aims
  // at 337 and so has 6 chunks instead of 5. The target is above the capacity, so the count is at
  // least 1.
  if (new_exp == exp && capacity < new_len) {
    uint64_t target = with_head_room(new_len);
    uint64_t count = ceil_div(target, uint64_t(1) << exp) - chunks.parts.size();
    return take_chain(class_of_exp(exp), count, chunks.parts.back().second, chunks);
  }

  if (new_exp == exp) {
    // Only whole surplus chunks go: 384 bytes shrunk to 300 leave 84 over, so one chunk is
    // dropped. A length above 0 keeps at least one chunk, and an empty piece removes none, so
    // `parts` is never empty below.
    uint64_t remove = exp ? (capacity - new_len) >> exp : 0;
    for (uint64_t i = 0; i < remove; ++i) {
      uint32_t idx = chunks.parts.back().second;
      record(idx);
      auto [pos, key_idx] = key(idx);
      deferred_free_.insert(pos, key_idx);
      chunks.parts.pop_back();
    }
    // The new last chunk may still link to a removed one, so its link is cut.
    uint32_t last = chunks.parts.back().second;
    record(last);
    table_.set_next(last, kNoChunk);
    chunks.repack();
    return {};
  }

  // Change of class: the old chain waits for the next sync, a new chain takes its place under the same
  // first index.
  uint32_t f = chunks.first_index();
  for (auto [pos, idx] : chunks.parts) {
    record(idx);
    auto [k_pos, k_idx] = key(idx);
    deferred_free_.insert(k_pos, k_idx);
  }
  ChunkList fresh{{}, new_exp};
  if (new_len == 0) {
    auto empty = alloc_empty();
    if (!empty) return std::unexpected(empty.error());
    fresh = std::move(*empty);
  } else if (auto r = take_chain(class_of_exp(new_exp), ceil_div(new_len, uint64_t(1) << new_exp), kNoChunk, fresh);
             !r) {
    return r;
  }
  if (capacity > 0 && new_len > 0) copy_between(chunks, fresh, std::min(new_len, capacity));

  uint32_t g = fresh.first_index();
  // The new first entry and the old one swap places, so the piece keeps index f while g now
  // describes the old first chunk. The deferred entry must move from f to g as well, or
  // free_deferred would free the live chunk at f. The key is taken before the swap because it
  // depends on the old position.
  auto old_first_key = key(f);
  record(f);
  record(g);
  const ChunkEntry old_first = table_[f];
  table_.set(f, table_[g]);
  table_.set(g, old_first);
  deferred_free_.erase(old_first_key.first, f);
  deferred_free_.insert(old_first_key.first, g);
  // `fresh` still names g first, so the list is built again from the table.
  chunks = chain_of(f);
  return {};
}

// Steps by source chunks; write_at spreads each step over the target's chunks when those are
// smaller. `len` must fit in both pieces.
void SingleStorageManager::copy_between(const ChunkList& from, const ChunkList& to, uint64_t len) {
  std::vector<uint8_t> buf(uint64_t(1) << std::max(from.size_exp(), to.size_exp()));
  uint64_t part = uint64_t(1) << from.size_exp();
  for (uint64_t pos = 0; pos < len; pos += part) {
    std::span<uint8_t> chunk(buf.data(), std::min(part, len - pos));
    read_at(from, pos, chunk);
    write_at(to, pos, chunk);
  }
}

// Follows links without checks, so it is only for a chain this manager has just built;
// piece_chunks is the checked way.
ChunkList SingleStorageManager::chain_of(uint32_t first) const {
  ChunkList chunks;
  for (uint32_t i = first; i != kNoChunk; i = table_[i].next) {
    chunks.parts.emplace_back(table_[i].size_exp ? table_[i].position() : kNoPos, i);
  }
  chunks.packed = table_[first].size_exp;
  chunks.repack();
  return chunks;
}

// Validates each entry before following its link, because a loaded table may be damaged. All
// chunks of a piece must be in use, share one size and lie in the chunk area.
DBResult<ChunkList> SingleStorageManager::piece_chunks(uint32_t first) const {
  if (first >= table_.size()) return std::unexpected(chunk_data_err("chunk index outside the chunk table"));
  if (shared_chains_.contains(first)) return std::unexpected(chunk_data_err("chunk chain shares chunks with another"));
  uint8_t exp = table_[first].size_exp;
  ChunkList chunks{{}, exp};
  for (uint32_t i = first; i != kNoChunk;) {
    if (i >= table_.size()) return std::unexpected(chunk_data_err("chunk index outside the chunk table"));
    // A chain cannot hold more chunks than the table has entries: a longer walk has met a cycle.
    if (chunks.parts.size() >= table_.size()) return std::unexpected(chunk_data_err("chunk chain loops"));
    const ChunkEntry e = table_[i];
    if (e.is_free()) return std::unexpected(chunk_data_err("chunk chain reaches a free chunk"));
    if (e.size_exp != exp) return std::unexpected(chunk_data_err("chunk chain mixes chunk sizes"));
    // An empty piece has no position, so it is settled before the size class and area checks.
    if (exp == 0) {
      if (e.next != kNoChunk) return std::unexpected(chunk_data_err("empty piece has a next chunk"));
      chunks.parts.emplace_back(kNoPos, i);
      break;
    }
    if (!is_chunk_exp(exp)) return std::unexpected(chunk_data_err("invalid chunk size class"));
    if (!area().holds(e.position(), e.size()))
      return std::unexpected(chunk_data_err("chunk lies outside the chunk area"));
    chunks.parts.emplace_back(e.position(), i);
    i = e.next;
  }
  chunks.repack();
  return chunks;
}

// Finds roots whose chains run into another root, so that piece_chunks refuses them. It consumes
// the notes taken by the load. If roots 3 and 7 exist and 3 links to 5 and 5 to 7, then 7 is
// marked as a linked root and 3 because its walk meets 7.
void SingleStorageManager::mark_shared_chains(Roots roots) {
  const size_t n = table_.size();
  KDB_CHECK(loaded_links_.size() == n && loaded_free_.size() == n && roots.bits_[0].size() == n,
            "shared chains are marked once, after a load");
  const ChunkBits linked = std::exchange(loaded_links_, {});
  const ChunkBits free = std::exchange(loaded_free_, {});
  for (const std::vector<uint32_t>& twice : roots.named_twice_) shared_chains_.insert(twice.begin(), twice.end());
  ChunkBits& root = roots.bits_[0];
  root.add(roots.bits_[1], [&](uint32_t r) { shared_chains_.insert(r); });
  // A chain can reach another root only through a link to it: from a chunk in use (the load noted the root
  // as linked) or from a free root, whose link the walk below follows too. An intact table has neither.
  if (!root.meets(linked) && !root.meets(free)) return;
  // A chunk has at most one predecessor (the load refuses more), so chains can only meet at a root and
  // each walk stops at the first one: the walks together visit each chunk about once.
  root.for_each([&](uint32_t r) {
    if (linked.test(r)) shared_chains_.insert(r);
    size_t steps = 0;
    // The step limit ends a walk caught in a cycle that holds no root. The test against n also
    // stops at kNoChunk and at links outside the table.
    for (uint32_t i = table_[r].next; i < n && steps < n && !table_[i].is_free(); i = table_[i].next, ++steps) {
      if (root.test(i)) {
        shared_chains_.insert(r);
        break;
      }
    }
  });
}

// The whole chain is validated first, so a damaged one releases nothing.
DBResult<void> SingleStorageManager::release_piece(uint32_t first) {
  auto chunks = piece_chunks(first);
  if (!chunks) return std::unexpected(chunks.error());
  for (auto [pos, idx] : chunks->parts) {
    record(idx);
    deferred_free_.insert(pos, idx);
  }
  return {};
}

// Until this runs, take cannot hand these chunks out again, so their old content is not
// overwritten by new pieces. The set is cleared only after the loop, which inserts into free_sets_
// alone.
void SingleStorageManager::free_deferred() {
  for (auto [pos, idx] : deferred_free_) {
    record(idx);
    const ChunkEntry e = table_[idx];
    if (e.size_exp == 0) {
      table_.set(idx, ChunkEntry::empty());
      free_sets_[kEmptySet].insert(kNoPos, idx);
    } else {
      table_.set(idx, ChunkEntry{e.position() | kFreeFlag, kNoChunk, e.size_exp});
      free_sets_[class_of_exp(e.size_exp)].insert(e.position(), idx);
    }
  }
  deferred_free_.clear();
}

void SingleStorageManager::read_at(const ChunkList& chunks, uint64_t pos, std::span<uint8_t> out) const {
  walk_parts([&](uint64_t i) { return chunks.parts[i].first; }, chunks.parts.size(), chunks.size_exp(), pos, out.size(),
             [&](uint64_t at, uint64_t done, uint64_t n) { file_.read(at, out.subspan(done, n)); });
}

DBResult<void> SingleStorageManager::read_bulk_at(const ChunkList& chunks, uint64_t pos, std::span<uint8_t> out) const {
  std::error_code ec;
  walk_parts([&](uint64_t i) { return chunks.parts[i].first; }, chunks.parts.size(), chunks.size_exp(), pos, out.size(),
             [&](uint64_t at, uint64_t done, uint64_t n) {
               // walk_parts cannot be stopped early, so after the first error the remaining parts
               // are skipped. `out` may then be partly filled.
               if (!ec) ec = file_.read_bulk(at, out.subspan(done, n));
             });
  if (ec) return std::unexpected(DBError::io(ec));
  return {};
}

// Never extends a piece: the range must lie within its capacity, so resize_piece comes first when
// more room is needed.
void SingleStorageManager::write_at(const ChunkList& chunks, uint64_t pos, std::span<const uint8_t> data) {
  walk_parts([&](uint64_t i) { return chunks.parts[i].first; }, chunks.parts.size(), chunks.size_exp(), pos,
             data.size(), [&](uint64_t at, uint64_t done, uint64_t n) { file_.write(at, data.subspan(done, n)); });
}

// The chunks go straight to deferred_free_ and their entries are not changed, so they still read
// as free in the table. They stay reserved only until the next free_deferred.
DBResult<std::vector<uint32_t>> SingleStorageManager::take_unlinked(uint8_t exp, uint64_t count) {
  std::vector<uint32_t> taken;
  for (uint64_t i = 0; i < count; ++i) {
    auto c = take(class_of_exp(exp), count - i);
    if (!c) return std::unexpected(c.error());
    deferred_free_.insert(table_[*c].position(), *c);
    taken.push_back(*c);
  }
  return taken;
}

// With at most 255 pieces, the index fits its one byte. The piece keeps file positions instead of
// table indexes, so it can be read without the table. A size of 0 gives a piece without positions,
// which accepts only empty accesses.
DBResult<std::pair<uint8_t, uint8_t>> SingleStorageManager::alloc_backup_piece(uint64_t size) {
  KDB_CHECK(bak_list_.size() < 255, "more than 255 backup pieces");
  uint8_t exp = size_class_exp(size);
  auto taken = take_unlinked(exp, size ? ceil_div(size, uint64_t(1) << exp) : 0);
  if (!taken) return std::unexpected(taken.error());
  BackupPieceInfo piece{{}, exp};
  for (uint32_t c : *taken) piece.positions.push_back(table_[c].position());
  bak_list_.push_back(std::move(piece));
  return std::pair{uint8_t(bak_list_.size() - 1), exp};
}

void SingleStorageManager::read_backup(uint8_t index, uint64_t pos, std::span<uint8_t> out) const {
  KDB_CHECK(index < bak_list_.size(), "backup piece index outside the backup list");
  const auto& piece = bak_list_[index];
  walk_parts([&](uint64_t i) { return piece.positions[i]; }, piece.positions.size(), piece.size_exp, pos, out.size(),
             [&](uint64_t at, uint64_t done, uint64_t n) { file_.read(at, out.subspan(done, n)); });
}

void SingleStorageManager::write_backup(uint8_t index, uint64_t pos, std::span<const uint8_t> data) {
  KDB_CHECK(index < bak_list_.size(), "backup piece index outside the backup list");
  const auto& piece = bak_list_[index];
  walk_parts([&](uint64_t i) { return piece.positions[i]; }, piece.positions.size(), piece.size_exp, pos, data.size(),
             [&](uint64_t at, uint64_t done, uint64_t n) { file_.write(at, data.subspan(done, n)); });
}

}  // namespace kdb
