// The chunk table as the file keeps it: loading and link checks, room for a growing table, the in-place
// write of a sync with its head record, and the compaction of free space.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "kdb/db_storage/file_head.h"
#include "kdb/db_storage/storage_manager/batch_reader.h"
#include "kdb/db_storage/storage_manager/head_record.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"
#include "kdb/db_utils/fatal.h"

namespace kdb {

namespace {

// Records written at once in place: about 4 KiB.
constexpr uint64_t kWriteBatch = 315;
// Records read at once on a load: about 256 KiB, which stays in the reading core's cache for its checks
// (64 KiB measured about 5% slower: the workers hand the reads over more often).
constexpr uint64_t kReadBatch = 20164;

}  // namespace

// The table is read whole on every load, so each record gets all of its checks and notes in one pass, while
// its bytes are in the CPU cache; what is noted per entry (linked to, free) is kept in bit sets, which stay in
// the cache too, rather than in hash sets. The free sets are filled from the notes after the last record.
class SingleStorageManager::TableLoad {
 public:
  TableLoad(SingleStorageManager& sm, uint64_t count) : sm_(sm), fits_(fits_of(sm.area())), count_(count) {}

  // Checks every record of a table already in place, in table order.
  DBResult<void> check_all() {
    Notes& notes = notes_[0];
    notes = notes_for_table();
    if (const char* fault = check(0, count_, notes)) return std::unexpected(chunk_data_err(fault));
    return {};
  }

  // Reads the file's records at `pos` straight into the table by system calls, not through the fresh mapping,
  // whose first touch of each page costs several times the copy. Each batch is checked by the worker that
  // read it, while the other one reads the next; see `read_in_batches`. The first fault in table order wins, a failed
  // read included.
  DBResult<void> read_and_check(uint64_t pos) {
    const std::span<uint8_t> out = sm_.table_.append_records(count_);
    constexpr uint64_t kBytes = kReadBatch * kChunkRecordSize;
    std::array<bool, 2> faulted{};
    std::array<std::error_code, 2> error;  // each worker's failed read
    // Whether each worker's notes were made: worker 1 makes its own on its first batch, and a table of no
    // records (or of one batch) gives it none.
    std::array<bool, 2> noted{true, false};
    notes_[0] = notes_for_table();
    const BatchesRead done = read_in_batches(
        ceil_div(count_, kReadBatch),
        [&](uint64_t b, int worker) {
          std::span<uint8_t> bytes = out.subspan(b * kBytes, std::min(kBytes, out.size() - b * kBytes));
          error[worker] = sm_.file_.read_bulk(pos + b * kBytes, bytes);
          return !error[worker];
        },
        [&](uint64_t b, int worker) {
          Notes& notes = notes_[worker];
          if (!noted[worker]) {
            notes = notes_for_table();
            noted[worker] = true;
          }
          if (check(b * kReadBatch, std::min(count_, (b + 1) * kReadBatch), notes)) {
            faulted[worker] = true;
            return false;
          }
          return true;
        });
    // Each worker saw the links and chunks of its own batches only: a chunk linked from batches of both, or
    // two chunks of the area's same bytes, is a fault that neither found. Any fault is looked for again in table order
    // among the records read up to the first failed read, which finds the first one; a fault in a batch after that read
    // was read ahead and does not count.
    const bool both = noted[1];
    if (faulted[0] || faulted[1] ||
        (both && (notes_[0].linked.meets(notes_[1].linked) || notes_[0].covered.meets(notes_[1].covered)))) {
      Notes notes = notes_for_table();
      if (const char* fault = check(0, std::min(count_, done.count * kReadBatch), notes)) {
        return std::unexpected(chunk_data_err(fault));
      }
    }
    if (done.failed) return std::unexpected(DBError::io(error[done.failed_worker]));
    if (both) {
      // Neither set meets its other worker's: linked ones were tested above, and an entry is read only once.
      notes_[0].linked.add(notes_[1].linked, [](uint32_t) {});
      notes_[0].free.add(notes_[1].free, [](uint32_t) {});
    }
    return {};
  }

  // After the last record: no free chunk may be linked. Fills the free sets.
  DBResult<void> finish() {
    Notes& notes = notes_[0];
    if (notes.linked.meets(notes.free)) return std::unexpected(chunk_data_err("free chunk is linked"));
    notes.free.for_each([&](uint32_t i) {
      const ChunkEntry e = sm_.table_[i];
      sm_.free_sets_[e.size_exp == 0 ? kEmptySet : class_of_exp(e.size_exp)].insert(sm_.key(i).first, i);
    });
    sm_.loaded_links_ = std::move(notes.linked);
    sm_.loaded_free_ = std::move(notes.free);
    return {};
  }

 private:
  // What the checks note about each entry, and about each 64 bytes of the chunk area.
  struct Notes {
    Notes() = default;
    Notes(uint64_t count, uint64_t units) : linked(count), free(count), covered(units) {}
    ChunkBits linked;
    ChunkBits free;
    // The area's 64-byte units that a chunk (in use or free) lies on: two chunks on the same bytes would hand
    // out one box's bytes as another's. Its bytes are a 512th of the area's, which the mapping bounds.
    ChunkBits covered;
  };
  Notes notes_for_table() const { return Notes(count_, fits_.units); }

  // Where a chunk of each size exponent may lie in the chunk area [start, end): at an offset from the start
  // below `room` (none for an exponent that is not a chunk size, or a chunk larger than the area) and at a
  // position with none of the `align` bits set.
  struct Fit {
    uint64_t room = 0;
    uint64_t align = 0;
  };
  // The area's 64-byte units are counted from `unit_base`, the unit at the start rounded down to the largest
  // chunk size, so that a chunk's units are aligned to their count as its position is to its size.
  struct Fits {
    uint64_t start = 0;
    uint64_t unit_base = 0;
    uint64_t units = 0;
    std::array<Fit, 256> by_exp{};
  };
  static Fits fits_of(SingleStorageManager::ChunkArea area) {
    Fits fits{area.start, (area.start >> kMaxChunkExp) << (kMaxChunkExp - kMinChunkExp)};
    const uint64_t len = area.end > area.start ? area.end - area.start : 0;
    if (len != 0) fits.units = (area.end >> kMinChunkExp) - fits.unit_base;
    for (int exp = kMinChunkExp; exp <= kMaxChunkExp; exp += 3) {
      const uint64_t size = uint64_t(1) << exp;
      if (size <= len) fits.by_exp[exp] = {len - size + 1, size - 1};
    }
    return fits;
  }

  // Checks records [first, last), already in the table, in table order: the first fault's text, or null. A
  // chunk linked to twice, a link outside the table, an invalid size class, a chunk outside the chunk area
  // or off its alignment, or one on bytes that an earlier chunk covers is a fault. The loop runs once per record of
  // every load: it reads the record's fields straight from its bytes and keeps what stays the same in locals, which a
  // store to the bit sets would otherwise make the compiler load again for each record. A position below the area's
  // start wraps to an offset beyond any room, so one comparison tests both of the area's ends.
  const char* check(uint64_t first, uint64_t last, Notes& notes) const {
    const uint64_t count = count_;
    const uint64_t start = fits_.start;
    const uint64_t unit_base = fits_.unit_base;
    const uint8_t* rec = sm_.table_.records(first, last - first).data();
    for (uint64_t i = first; i < last; ++i, rec += kChunkRecordSize) {
      const uint8_t exp = rec[0];
      const uint32_t next = load_le<uint32_t>(rec + 1);
      const uint64_t pos = load_le<uint64_t>(rec + 5);
      if (exp != 0) {
        const Fit fit = fits_.by_exp[exp];
        const uint64_t at = pos & ~kFreeFlag;
        if ((at - start >= fit.room) | ((at & fit.align) != 0)) return "invalid chunk record";
        if (!notes.covered.claim_aligned((at >> kMinChunkExp) - unit_base, exp - kMinChunkExp)) {
          return "overlapping chunks";
        }
      }
      if (pos & kFreeFlag) {
        notes.free.set(uint32_t(i));
      } else if (next < count) {
        if (notes.linked.test(next)) return "conflicted linked chunk";
        notes.linked.set(next);
      } else if (next != kNoChunk) {
        return "chunk links outside the chunk table";
      }
    }
    return nullptr;
  }

  SingleStorageManager& sm_;
  const Fits fits_;
  const uint64_t count_;
  // Worker 0's notes, and worker 1's while the batches are read; worker 0's are the table's after that.
  std::array<Notes, 2> notes_;
};

DBResult<SingleStorageManager> SingleStorageManager::from_table(FileStorage file, double free_space_ratio,
                                                                SSingleHeadPtrs head, std::vector<ChunkEntry> table,
                                                                std::vector<BackupPieceInfo> bak_list) {
  SingleStorageManager sm(std::move(file), free_space_ratio, head);
  sm.bak_list_ = std::move(bak_list);
  sm.table_.reserve(table.size());
  for (const ChunkEntry& e : table) sm.table_.push_back(e);
  TableLoad load(sm, table.size());
  if (auto r = load.check_all(); !r) return std::unexpected(r.error());
  if (auto r = load.finish(); !r) return std::unexpected(r.error());
  return sm;
}

DBResult<SingleStorageManager> SingleStorageManager::load(FileStorage file, double free_space_ratio,
                                                          SSingleHeadPtrs head, std::vector<BackupPieceInfo> bak_list) {
  uint64_t count = head.saved_table_size / kChunkRecordSize;
  uint64_t end = head.table_pos + count * kChunkRecordSize;
  if (head.table_pos < kFileHeadLen || end > head.table_end || end > file.mapped_len()) {
    return std::unexpected(chunk_data_err("chunk table outside the file"));
  }
  SingleStorageManager sm(std::move(file), free_space_ratio, head);
  sm.bak_list_ = std::move(bak_list);
  sm.table_.reserve(count);
  TableLoad load(sm, count);
  if (auto r = load.read_and_check(head.table_pos); !r) return std::unexpected(r.error());
  if (auto r = load.finish(); !r) return std::unexpected(r.error());
  return sm;
}

bool SingleStorageManager::table_fits() const {
  return uint64_t(head_.table_end) - head_.table_pos >= uint64_t(table_.size()) * kChunkRecordSize;
}

DBResult<void> SingleStorageManager::save_chunk_table(std::vector<ChunkCopy>& copies) {
  uint64_t room = with_head_room(uint64_t(table_.size()) * kChunkRecordSize);
  uint8_t exp = size_class_exp(room);
  uint64_t limit = head_.table_pos + room;
  if (exp) limit = ceil_div(limit, uint64_t(1) << exp) << exp;

  // Free chunks under the new region are given up; every other chunk there (in use, waiting for the sync,
  // or holding a backup piece or a head record) moves and keeps its index.
  std::vector<uint32_t> moving;
  for (uint32_t i = 0; i < table_.size(); ++i) {
    const ChunkEntry e = table_[i];
    if (e.size_exp == 0 || e.position() >= limit) continue;
    record(i);
    limit = std::max(limit, e.position() + e.size());
    if (e.is_free() && free_sets_[class_of_exp(e.size_exp)].erase(e.position(), i)) {
      table_.set(i, ChunkEntry::empty());
      free_sets_[kEmptySet].insert(kNoPos, i);
    } else {
      moving.push_back(i);
    }
  }
  if (limit > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(DBError::err(GeneralError(std::make_error_code(std::errc::file_too_large))));
  }
  // A region reaching past the carved area takes that space too, so that no chunk is carved under it.
  if (limit > uint64_t(head_.table_end) + head_.area_len) {
    if (file_.mapped_len() < limit) {
      if (auto r = file_.flush_and_resize(limit); !r) return r;
    }
    head_.area_len = limit - head_.table_end;
  }

  std::vector<uint8_t> buf;
  for (uint32_t i : moving) {
    auto c = take(class_of_exp(table_[i].size_exp), 1);
    if (!c) return std::unexpected(c.error());
    uint64_t to = table_[*c].position();
    record(*c);
    table_.set(*c, ChunkEntry::empty());
    free_sets_[kEmptySet].insert(kNoPos, *c);

    uint64_t from = table_[i].position();
    buf.resize(table_[i].size());
    file_.read(from, buf);
    file_.write(to, buf);
    copies.push_back({i, from});
    for (BackupPieceInfo& piece : bak_list_) std::replace(piece.positions.begin(), piece.positions.end(), from, to);
    if (deferred_free_.erase(from, i)) deferred_free_.insert(to, i);
    table_.set_pos(i, to | (table_[i].pos & kFreeFlag));
  }
  // The carved area now starts at the new table end and still ends where it did.
  uint64_t area_end = uint64_t(head_.table_end) + head_.area_len;
  head_.table_end = uint32_t(limit);
  head_.area_len = area_end - limit;
  return {};
}

std::vector<uint8_t> SingleStorageManager::head_record_content(const std::vector<ChunkCopy>& copies) const {
  HeadRecord record;
  if (!(head_ == saved_head_)) record.saved = saved_head_;
  for (const ChunkCopy& c : copies) {
    const ChunkEntry e = table_[c.index];
    record.copies.push_back({e.size(), c.old_pos, e.position()});
  }
  record.bak_list = bak_list_;
  record.changed.assign(changed_entries_.begin(), changed_entries_.end());
  std::sort(record.changed.begin(), record.changed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return record.encode();
}

bool SingleStorageManager::table_changes_pending() const {
  return !(changed_entries_.empty() && bak_list_.empty() &&
           head_.saved_table_size == uint64_t(table_.size()) * kChunkRecordSize);
}

DBResult<bool> SingleStorageManager::log_table_changes() {
  std::vector<ChunkCopy> copies;
  std::vector<uint32_t> chain;
  uint8_t exp = 0;
  std::vector<uint8_t> content;
  // The head record's chunks are taken before its content is final: taking them may split chunks, append
  // entries or move the table, and all of that must be in the log. So reserve, rebuild, and reserve more
  // only when the content outgrew the reservation.
  for (;;) {
    while (!table_fits()) {
      if (auto r = save_chunk_table(copies); !r) return std::unexpected(r.error());
    }
    content = head_record_content(copies);
    if (!chain.empty() && chain.size() * ((uint64_t(1) << exp) - kHeadBlockHeader) >= content.size()) break;
    auto [e, n] = head_chain_shape(with_head_room(content.size()) + 64);
    auto taken = take_unlinked(e, n);
    if (!taken) return std::unexpected(taken.error());
    chain = std::move(*taken);
    exp = e;
  }
  std::vector<uint64_t> positions;
  for (uint32_t c : chain) positions.push_back(table_[c].position());
  write_head_chain(file_, positions, exp, content);
  head_.head_record_pos = positions.front();
  return !copies.empty();
}

void SingleStorageManager::apply_table_changes() {
  KDB_CHECK(table_fits(), "chunk table outgrew its region after its head record was written");
  free_deferred();
  bak_list_.clear();
  std::vector<uint32_t> indices;
  for (const auto& [i, saved] : changed_entries_) indices.push_back(i);
  for (uint64_t i = head_.saved_table_size / kChunkRecordSize; i < table_.size(); ++i) indices.push_back(uint32_t(i));
  std::sort(indices.begin(), indices.end());

  // The table keeps the file's records, so each run of consecutive indices is written as it is.
  for (size_t a = 0; a < indices.size();) {
    size_t b = a + 1;
    while (b < indices.size() && indices[b] == indices[b - 1] + 1 && b - a < kWriteBatch) ++b;
    file_.write(head_.table_pos + uint64_t(indices[a]) * kChunkRecordSize, table_.records(indices[a], b - a));
    a = b;
  }
  changed_entries_.clear();
  head_.saved_table_size = uint32_t(table_.size() * kChunkRecordSize);
  head_.head_record_pos = 0;
  saved_head_ = head_;
}

DBResult<void> SingleStorageManager::check_compactable() const {
  if (head_.head_record_pos != 0 || !deferred_free_.empty()) {
    return std::unexpected(
        DBError::err(GeneralError(DBError::owned(DBErrorKind::ErrMsg, "must sync before rearrange"))));
  }
  return {};
}

DBResult<void> SingleStorageManager::rearrange_chunks() {
  if (auto r = check_compactable(); !r) return r;
  struct Free {
    uint64_t pos;
    uint32_t idx;
    uint8_t exp;
  };
  std::vector<Free> list;
  for (int k = 0; k < kChunkClasses; ++k) {
    for (auto [pos, idx] : free_sets_[k]) list.push_back({pos, idx, class_exp_of(k)});
  }
  std::sort(list.begin(), list.end(), [](const Free& a, const Free& b) { return a.pos < b.pos; });
  auto end_of = [](const Free& f) { return f.pos + (uint64_t(1) << f.exp); };

  while (!list.empty()) {
    const Free x = list.back();
    uint64_t big = uint64_t(1) << (x.exp + 3);
    if (x.exp + 3 > kMaxChunkExp || end_of(x) % big != 0) {
      list.pop_back();
      continue;
    }
    uint64_t target = end_of(x) - big;
    size_t m = list.size() - 1;
    while (list[m].pos > target && m > 0 && end_of(list[m - 1]) == list[m].pos) --m;
    if (list[m].pos != target) {
      list.pop_back();
      continue;
    }
    // [target, target + big) is free without a gap: the run's lowest entry takes the merged chunk.
    for (size_t j = m; j < list.size(); ++j) {
      const Free& f = list[j];
      free_sets_[class_of_exp(f.exp)].erase(f.pos, f.idx);
      record(f.idx);
      table_.set(f.idx, ChunkEntry::empty());
      if (j > m) free_sets_[kEmptySet].insert(kNoPos, f.idx);
    }
    uint32_t merged = list[m].idx;
    table_.set(merged, ChunkEntry{target | kFreeFlag, kNoChunk, uint8_t(x.exp + 3)});
    free_sets_[class_of_exp(x.exp) + 1].insert(target, merged);
    list.resize(m + 1);
    list[m] = {target, merged, uint8_t(x.exp + 3)};
  }
  return {};
}

DBResult<uint64_t> SingleStorageManager::truncate_free_tail() {
  if (auto r = check_compactable(); !r) return std::unexpected(r.error());
  uint64_t used_end = head_.table_end;
  for (const ChunkEntry e : table_) {
    if (!e.is_free() && e.size_exp != 0) used_end = std::max(used_end, e.position() + e.size());
  }
  uint8_t exp = size_class_exp(used_end);
  uint64_t cut = exp ? ceil_div(used_end, uint64_t(1) << exp) << exp : 0;
  std::vector<std::pair<uint64_t, uint32_t>> tail;
  for (int k = 0; k < kChunkClasses; ++k) {
    for (auto it = free_sets_[k].begin(); it != free_sets_[k].end(); ++it) {
      if (it->first >= cut) tail.push_back(*it);
    }
  }
  std::sort(tail.rbegin(), tail.rend());
  uint64_t total = 0;
  for (auto [pos, idx] : tail) {
    total += table_[idx].size();
    free_sets_[class_of_exp(table_[idx].size_exp)].erase(pos, idx);
    record(idx);
    table_.set(idx, ChunkEntry::empty());
    free_sets_[kEmptySet].insert(kNoPos, idx);
  }
  head_.area_len = head_.area_len > total ? head_.area_len - total : 0;
  return total;
}

}  // namespace kdb
