#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/file_storage.h"
#include "kdb/db_storage/storage_manager/types.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace kdb {

// What a chunk table or chain from a damaged file gives.
inline DBError chunk_data_err(const char* what) { return DBError::owned(DBErrorKind::DBDataErr, what); }

// Carves the database file into chunks of six size classes and hands out pieces: growable byte areas made of
// a chain of equal-size chunks. It does no locking: callers hold the database's storage lock.
//
// Chunks freed by resizes and removals, backup chunks and head-record chunks wait in `deferred_free` and are
// reused only after the next sync has made their release durable; until then the saved chunk table still
// shows them as they were, which is what a load after a crash needs.
class SingleStorageManager {
 public:
  // The table position of every database this storage creates: right after the 105-byte file head.
  static constexpr uint32_t kNewTablePos = 105;

  SingleStorageManager(FileStorage file, double free_space_ratio, SSingleHeadPtrs head);

  // A manager for a new database: table at 105, nothing carved, empty tables.
  static SingleStorageManager create(FileStorage file, double free_space_ratio);
  // A manager over a chunk table read from the file; the free sets are rebuilt from the free flags and the
  // backup list is the one a head record named. Two chunks linking to one ("conflicted linked chunk"), a
  // chunk linking to a free one ("free chunk is linked"), a link outside the table, an invalid size class,
  // or a chunk outside the chunk area or off its alignment give `DBDataErr`.
  static DBResult<SingleStorageManager> from_table(FileStorage file, double free_space_ratio, SSingleHeadPtrs head,
                                                   std::vector<ChunkEntry> table,
                                                   std::vector<BackupPieceInfo> bak_list = {});
  // Reads the saved chunk table that `head` locates (whole records only) and builds the manager over it, with
  // the checks of `from_table`; a failed read of the file gives `IOErr`.
  static DBResult<SingleStorageManager> load(FileStorage file, double free_space_ratio, SSingleHeadPtrs head,
                                             std::vector<BackupPieceInfo> bak_list);

  // Allocates a piece for `len` bytes; its first chunk index identifies the piece for ever.
  DBResult<ChunkList> alloc_piece(uint64_t len);
  // Re-lays out a piece for `new_len` bytes, keeping its first chunk index; `chunks` is updated in place.
  DBResult<void> resize_piece(ChunkList& chunks, uint64_t new_len);
  // Walks the chain that starts at `first`. The table may come from a damaged file: an index outside the
  // table, a free or misplaced chunk, mixed sizes, a cycle or a chain marked shared give `DBDataErr`.
  DBResult<ChunkList> piece_chunks(uint32_t first) const;
  // The first chunks of the loaded file's pieces, gathered for `mark_shared_chains`. Two workers may add to
  // it at once, each to its own bit set; a root named twice is noted, by one worker or across both.
  class Roots {
   public:
    explicit Roots(size_t table_size) : bits_{ChunkBits(table_size), ChunkBits(table_size)} {}
    // Adds roots found by `worker` (0 or 1); only that worker's thread calls it with that number. Roots
    // outside the table are left to the reads of their pieces.
    void add(std::span<const uint32_t> roots, int worker) {
      bits_[worker].set_each(roots, [&](uint32_t r) { named_twice_[worker].push_back(r); });
    }

   private:
    friend class SingleStorageManager;
    std::array<ChunkBits, 2> bits_;
    std::array<std::vector<uint32_t>, 2> named_twice_;
  };
  // Marks, among the chains that start at `roots` (every piece of the loaded file), those that share chunks
  // with another: a root another chunk links to or that is named twice, and a chain that runs into another's
  // root. A damaged link may do either, since the table is only checked for chunks linked twice. Their
  // pieces then fail with `DBDataErr` while every other piece reads as before.
  // It works from the links that `load` / `from_table` noted, so it runs once, after one of them and before
  // anything changes the table; it releases those notes.
  void mark_shared_chains(Roots roots);
  // Releases a removed piece: its chunks wait for the next sync like every other deferred free.
  DBResult<void> release_piece(uint32_t first);

  // Returns the deferred chunks to the free sets as free records without a link; the sync runs it once
  // their release is durable.
  void free_deferred();

  // Copies between a piece and memory; the range lies within the piece's capacity.
  void read_at(const ChunkList& chunks, uint64_t pos, std::span<uint8_t> out) const;
  void write_at(const ChunkList& chunks, uint64_t pos, std::span<const uint8_t> data);
  // `read_at` with `FileStorage::read_bulk`: for long reads of a load; an operating-system error is `IOErr`.
  DBResult<void> read_bulk_at(const ChunkList& chunks, uint64_t pos, std::span<uint8_t> out) const;

  // Takes unlinked chunks for an undo record of the running sync: (backup index, size exponent).
  DBResult<std::pair<uint8_t, uint8_t>> alloc_backup_piece(uint64_t size);
  void read_backup(uint8_t index, uint64_t pos, std::span<uint8_t> out) const;
  void write_backup(uint8_t index, uint64_t pos, std::span<const uint8_t> data);

  // Moves the chunks in the low end of the chunk area out of the way so that the table's region holds all
  // entries with head room; each moved chunk is appended to `copies`. Open boxes then hold stale positions:
  // the caller refreshes them from `chain_of`.
  DBResult<void> save_chunk_table(std::vector<ChunkCopy>& copies);
  bool table_fits() const;
  // Merges adjacent free chunks into larger ones. Fails "must sync before rearrange" while a sync's state
  // (a head record, deferred frees) is pending.
  DBResult<void> rearrange_chunks();
  // Drops the free chunks at the end of the chunk area and returns how many bytes it lost; the caller
  // shortens the file. Same precondition as `rearrange_chunks`.
  DBResult<uint64_t> truncate_free_tail();
  // Moves used chunks, highest first, into free chunks lower in the file, splitting a larger free chunk when
  // no free chunk of the same size lies lower; never moves a chunk up. Moves stop once `budget` bytes were
  // copied. The vacated chunks wait for the next sync. Returns whether any move was planned: open boxes then
  // hold stale positions and the caller refreshes them from `chain_of`.
  bool move_chunks_down(uint64_t& budget);
  // Cuts the file to the end of the chunk area once a sync has made a shorter area durable.
  DBResult<void> shrink_file();
  // The chunk list of the chain that starts at `first`, as the table holds it now (no checks).
  ChunkList chain_of(uint32_t first) const;

  // The table steps of a sync (the sync itself is the database's: kdb/db_sync.h).
  // Whether the chunk table has changes that the next sync must log and write.
  bool table_changes_pending() const;
  // Before the first safe write: makes room for the table and logs every pending table change in a head
  // record. Returns whether chunks moved (open boxes then refresh their chunk lists from `chain_of`).
  DBResult<bool> log_table_changes();
  // After the in-place writes: deferred chunks become free, changed records are written in place.
  void apply_table_changes();

  // Ends the recovery of a load that replayed a sync: the backup pieces and the head record it read lie in
  // chunks that are free again, so the safe meta must stop naming them before anything can reuse them.
  void end_replay() { bak_list_.clear(); }

  FileStorage& file() { return file_; }
  const FileStorage& file() const { return file_; }
  const ChunkTable& chunk_table() const { return table_; }
  const OrderedBoxSet& free_set(int k) const { return free_sets_[k]; }
  const OrderedBoxSet& deferred_free() const { return deferred_free_; }
  using ChangedEntries = std::unordered_map<uint32_t, ChunkEntry, klib::FxHash64>;
  const ChangedEntries& changed_entries() const { return changed_entries_; }
  const std::vector<BackupPieceInfo>& bak_list() const { return bak_list_; }
  const SSingleHeadPtrs& head() const { return head_; }
  const SSingleHeadPtrs& saved_head() const { return saved_head_; }
  double free_space_ratio() const { return free_space_ratio_; }

 private:
  // Grow by half the free-space ratio: len + floor(floor(len * ratio) / 2).
  uint64_t with_head_room(uint64_t len) const;
  // Puts the saved value of entry i aside before it first changes.
  void record(uint32_t i);
  OrderedBoxSet::Key key(uint32_t i) const;
  uint32_t append(ChunkEntry entry);
  // Takes one chunk of class k (0..5) or one empty entry (k = 6); `wanted` chunks of that class are still
  // wanted, this one included.
  DBResult<uint32_t> take(int k, uint64_t wanted);
  void split(int j, int k, uint64_t wanted);
  void carve(uint64_t lo, uint64_t hi);
  DBResult<void> grow(int k, uint64_t wanted);
  void link(uint32_t c, uint32_t prev);
  // Takes and links `count` chunks of class k after `prev`, appending them to `chunks`.
  DBResult<void> take_chain(int k, uint64_t count, uint32_t prev, ChunkList& chunks);
  DBResult<ChunkList> alloc_empty();
  // The chunk area as far as the mapping reaches: [start, end).
  struct ChunkArea {
    uint64_t start = 0;
    uint64_t end = 0;
    // Whether a chunk of `size` (a power of two) at `pos` lies aligned inside. Inline: the load checks every
    // record of the table with it.
    bool holds(uint64_t pos, uint64_t size) const {
      return (pos & (size - 1)) == 0 && pos >= start && pos <= end && size <= end - pos;
    }
  };
  ChunkArea area() const {
    return {head_.table_end, std::min<uint64_t>(file_.mapped_len(), uint64_t(head_.table_end) + head_.area_len)};
  }
  void copy_between(const ChunkList& from, const ChunkList& to, uint64_t len);
  // Builds the table, its checks and the free sets from records given in table order (chunk_table.cc).
  class TableLoad;
  // Takes `count` unlinked chunks of the class `exp` that go to `deferred_free` at once: they live until the
  // in-place step of the running sync.
  DBResult<std::vector<uint32_t>> take_unlinked(uint8_t exp, uint64_t count);
  std::vector<uint8_t> head_record_content(const std::vector<ChunkCopy>& copies) const;
  DBResult<void> check_compactable() const;

  FileStorage file_;
  double free_space_ratio_;
  ChunkTable table_;
  std::array<OrderedBoxSet, kChunkClasses + 1> free_sets_;
  OrderedBoxSet deferred_free_;
  // First chunks of the chains that a damaged table made share chunks (mark_shared_chains).
  std::unordered_set<uint32_t, klib::FxHash64> shared_chains_;
  // The entries that the loaded table links to and those it marks free, kept by the load for
  // `mark_shared_chains` (which would otherwise pass over the whole table again) and released by it.
  ChunkBits loaded_links_;
  ChunkBits loaded_free_;
  ChangedEntries changed_entries_;
  std::vector<BackupPieceInfo> bak_list_;
  SSingleHeadPtrs head_;
  SSingleHeadPtrs saved_head_;
};

}  // namespace kdb
