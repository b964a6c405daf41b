#pragma once

// Giving a bytes list's space back. Removed and replaced rows leave blocks that are mostly free room, and
// block flushing takes and frees data-list slots anywhere. Rearrangement
//   - empties a sparse block by writing its rows into other blocks (`rearrange_pick` chooses it,
//     `rearrange_move` moves its rows), and
//   - moves blocks from the upper end of the data list into free slots lower down (`rearrange_tail`), so
//     that the free slots gather at the end, where trimming cuts them off.
//
// An edit's `apply` runs one move pass inside its own transaction; a background job (`rearrange_job`) runs
// `rearrange` in short runs, each in a transaction of its own, with pauses between them in which other
// writers go on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_storage/db_error.h"
#include "klib/task/future.h"
#include "klib/task/timer.h"

namespace kdb {

// A block listed in the free-space map.
struct ListedBlock {
  uint64_t block_id = 0;
  uint64_t listed_room = 0;
  bool operator==(const ListedBlock&) const = default;
};

// The pick threshold: the listed room (uncompressed bytes) a block needs before it is worth emptying, the
// block size times the fill ratio (at least 0.3) in uncompressed bytes. 0 when `t.c` is 0.
uint64_t rearrange_pick_threshold(uint32_t block_size, float fill_ratio, const BytesListTotals& t);
// The uncompressed bytes one block holds by the editor's estimate. 0 when `t.c` is 0.
uint64_t rearrange_block_capacity(uint32_t block_size, const BytesListTotals& t);

// Decides from the greatest entries of the free-space map, greatest first, whether the first is worth
// emptying: the others must have room for its rows. Those below the threshold do not count.
std::optional<ListedBlock> decide_pick(std::span<const ListedBlock> greatest_first, uint64_t threshold,
                                       uint64_t capacity);

// The background job's test: a run is due while the free slots exceed the database's free-space ratio of
// the slot count.
bool rearrange_run_due(uint64_t slot_count, uint64_t free_slots, double free_space_ratio);

// How many blocks `rearrange_tail` moves between syncs: about 4 MiB of block space.
uint64_t tail_sync_batch(uint32_t block_size);

// When a rearrangement stops: after `passes` passes (or moved blocks), and between passes once the
// deadline has passed. With `sync` every pass is committed and synced.
struct RearrangeLimits {
  std::optional<klib::Clock::time_point> deadline;
  uint64_t passes = UINT64_MAX;
  bool sync = false;
};

// How many of the free-space map's greatest entries the pick looks at.
inline constexpr size_t kPickCandidates = 8;

// The free-space map's greatest `n` entries, greatest first (the most room, the greatest id among equals).
klib::Future<DBResult<std::vector<ListedBlock>>> greatest_listed(BTreeMapEditor& m, BTreeCtx ctx, size_t n);

// The block to empty: the map's greatest entry (the most room, the greatest id among equals) when it and
// the other entries among the greatest eight can hold its rows; none otherwise.
klib::Future<DBResult<std::optional<ListedBlock>>> rearrange_pick(BytesListCoreEditor& ed, DBContextWriteLocked& ctx);

// Empties picked blocks one pass at a time, while passes lower the used slots and the limits allow. A pass
// always runs to its end once started.
klib::Future<DBResult<void>> rearrange_move(BytesListCoreEditor& ed, DBContextWriteLocked& ctx, RearrangeLimits lim);

// Moves blocks whose first slot lies above the used slot count into lower free slots, from the top down,
// then trims the data list.
klib::Future<DBResult<void>> rearrange_tail(BytesListCoreEditor& ed, DBContextWriteLocked& ctx, RearrangeLimits lim);

// One run: moves rows out of sparse blocks, trims, moves tail blocks, trims, syncing as it goes; it stops
// at the first pass or block move that ends after `budget`. Takes the list's locks for the run only.
klib::Future<DBResult<void>> rearrange(BytesListCore list, DBContextWriteLocked& ctx, std::chrono::nanoseconds budget);

// How the background job pauses between runs.
using RearrangeSleep = std::function<klib::Future<void>(std::chrono::nanoseconds)>;

inline constexpr std::chrono::nanoseconds kRearrangeRunBudget = std::chrono::milliseconds(300);
inline constexpr std::chrono::nanoseconds kRearrangePause = std::chrono::milliseconds(10);
// The background job of the list in box `entry`: runs of `rearrange` while one is due, `sleep` apart. Each
// run has a write transaction of its own, committed and let go before the pause, so writers are never held
// up by the pause. It ends quietly when the box was removed, when no run is due, and when a run changed
// nothing.
klib::Future<DBResult<void>> rearrange_job(std::shared_ptr<DB> db, DBBoxMetaHandle entry, RearrangeSleep sleep);

// The job function of the maintenance set: the job of the list whose box entry is `entry`, with the
// runtime's timer.
klib::Future<DBResult<void>> new_rearrange_job(std::shared_ptr<DB> db, std::shared_ptr<void> entry);

}  // namespace kdb
