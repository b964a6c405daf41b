// Compaction of the chunk area: chunks in use move down into free chunks, and the file loses its free tail.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <unordered_set>
#include <vector>

#include "kdb/db_storage/storage_manager/storage_manager_single.h"

namespace kdb {

// Plans first, then copies: chunks in use are taken from the highest position down, and each gets
// the lowest free chunk of its own size below it, or a piece split off a larger one. Returns true
// once a move was planned, even if the budget ended the copying early.
bool SingleStorageManager::move_chunks_down(uint64_t& budget) {
  // The plan's own view of the free chunks per size group, lowest first.
  std::array<std::set<std::pair<uint64_t, uint32_t>>, kChunkClasses> plan;
  std::unordered_set<uint32_t> free_idx;
  for (int k = 0; k <= kEmptySet; ++k) {
    for (auto [pos, idx] : free_sets_[k]) {
      free_idx.insert(idx);
      if (k < kChunkClasses) plan[k].insert({pos, idx});
    }
  }
  // Chunks waiting for the sync are neither moved nor offered as targets.
  for (auto [pos, idx] : deferred_free_) free_idx.insert(idx);
  std::vector<std::pair<uint64_t, uint32_t>> used;
  for (uint32_t i = 0; i < table_.size(); ++i) {
    if (table_[i].size_exp != 0 && !free_idx.contains(i)) used.push_back({table_[i].position(), i});
  }
  std::sort(used.rbegin(), used.rend());

  auto vacant_index = [&] {
    if (!free_sets_[kEmptySet].empty()) return free_sets_[kEmptySet].pop_first().second;
    return append(ChunkEntry::empty());
  };
  struct Move {
    uint32_t from;
    uint32_t to;
  };
  std::vector<Move> moves;
  for (auto [pos, idx] : used) {
    uint8_t exp = table_[idx].size_exp;
    if (exp < kMinChunkExp || exp > kMaxChunkExp || (exp - kMinChunkExp) % 3 != 0) continue;
    int k = class_of_exp(exp);
    uint64_t size = uint64_t(1) << exp;
    if (!plan[k].empty() && plan[k].begin()->first < pos) {
      moves.push_back({idx, plan[k].begin()->second});
      plan[k].erase(plan[k].begin());
      continue;
    }
    for (int j = k + 1; j < kChunkClasses; ++j) {
      if (plan[j].empty() || plan[j].begin()->first >= pos) continue;
      auto [fpos, fidx] = *plan[j].begin();
      plan[j].erase(plan[j].begin());
      free_sets_[j].erase(fpos, fidx);
      // The target is cut off the top and keeps the split chunk's entry. For 64 bytes out of 4,096
      // at 8,192, tail is 12,224; the rest becomes seven 64-byte chunks down to 11,776, then seven
      // 512-byte ones down to 8,192.
      uint64_t tail = fpos + table_[fidx].size() - size;
      record(fidx);
      table_.set(fidx, {tail | kFreeFlag, kNoChunk, exp});
      // Left out of plan[k], since this move has claimed it; if the budget runs out first, it
      // simply stays free.
      free_sets_[k].insert(tail, fidx);
      // The rest is cut from its end backwards into the largest chunks that stay aligned, so that a load
      // accepts every one of them.
      for (uint64_t end = tail; end > fpos;) {
        int c = kChunkClasses - 1;
        while (c > 0 &&
               ((uint64_t(1) << class_exp_of(c)) > end - fpos || end % (uint64_t(1) << class_exp_of(c)) != 0)) {
          --c;
        }
        uint64_t piece = uint64_t(1) << class_exp_of(c);
        end -= piece;
        uint32_t i = vacant_index();
        record(i);
        table_.set(i, {end | kFreeFlag, kNoChunk, class_exp_of(c)});
        free_sets_[c].insert(end, i);
        plan[c].insert({end, i});
      }
      moves.push_back({idx, fidx});
      break;
    }
  }
  if (moves.empty()) return false;

  std::vector<uint8_t> buffer(size_t(1) << kMaxChunkExp);
  for (const Move& m : moves) {
    if (budget == 0) break;
    ChunkEntry from = table_[m.from];
    ChunkEntry to = table_[m.to];
    uint64_t size = from.size();
    // A chunk larger than what is left is still moved whole, and the budget then drops to 0.
    budget = budget > size ? budget - size : 0;
    std::span<uint8_t> bytes(buffer.data(), size);
    file_.read(from.position(), bytes);
    file_.write(to.position(), bytes);
    free_sets_[class_of_exp(to.size_exp)].erase(to.position(), m.to);
    record(m.from);
    record(m.to);
    // The moved chunk keeps its index, so links to it stay valid. The target's entry takes over
    // the old position, which goes to the deferred set and not to a free set, so that its bytes
    // are not reused before the sync.
    table_.set_pos(m.from, to.position());
    table_.set(m.to, {from.position() | kFreeFlag, kNoChunk, from.size_exp});
    deferred_free_.insert(from.position(), m.to);
  }
  return true;
}

DBResult<void> SingleStorageManager::shrink_file() {
  uint64_t end = uint64_t(head_.table_end) + head_.area_len;
  // A file that already ends at or before the carved area's end is not grown here.
  if (file_.file_len() <= end) return {};
  return file_.flush_and_resize(end);
}

}  // namespace kdb
