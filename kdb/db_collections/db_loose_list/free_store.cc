#include "kdb/db_collections/db_loose_list/free_store.h"

#include <algorithm>

namespace kdb {

namespace {

DBError edits_not_built() { return DBError(DBErrorKind::LogicErr, "loose list free map edits are not built"); }

bool has_changes(const BTreeMapEditor& ed) {
  auto flagged = [](const EditorNode& n) { return n.change_flags != 0; };
  return !ed.new_ids().empty() || !ed.freed_ids().empty() || std::any_of(ed.path().begin(), ed.path().end(), flagged) ||
         std::any_of(ed.node_cache().begin(), ed.node_cache().end(),
                     [&](const auto& kv) { return flagged(kv.second); });
}

}  // namespace

klib::Future<DBResult<std::optional<uint64_t>>> greatest_free_slot(BTreeMapEditor& ed, BTreeCtx ctx) {
  auto last = co_await ed.last_value(ctx);
  if (!last) co_return std::unexpected(std::move(last.error()));
  if (!*last) co_return std::optional<uint64_t>{};
  co_return std::optional<uint64_t>{(**last)[0]};
}

klib::Future<DBResult<void>> take_free_slot(BTreeMapEditor&, BTreeCtx, uint64_t) {
  co_return std::unexpected(edits_not_built());
}

klib::Future<DBResult<void>> record_free_slot(BTreeMapEditor&, BTreeCtx, uint64_t) {
  co_return std::unexpected(edits_not_built());
}

klib::Future<DBResult<void>> pop_greatest_free_slot(BTreeMapEditor&, BTreeCtx) {
  co_return std::unexpected(edits_not_built());
}

klib::Future<std::unique_ptr<LockedFreeStore>> lock_free_store(const FreeStoreHandle& handle) {
  if (auto* map = std::get_if<FreeMap::Raw>(&handle.store)) {
    co_return std::make_unique<LockedFreeStore>(co_await map->editor());
  }
  co_return std::make_unique<LockedFreeStore>(co_await std::get<DBVarintStack>(handle.store).lock());
}

uint64_t free_slot_count(const LockedFreeStore& store) {
  if (auto* ed = std::get_if<BTreeMapEditor>(&store)) return ed->info().len;
  return std::get<DBVarintStack::Locked>(store).info->count;
}

klib::Future<DBResult<void>> save_free_map(BTreeMapEditor& ed, BTreeCtx) {
  if (has_changes(ed)) co_return std::unexpected(edits_not_built());
  co_return DBResult<void>{};
}

}  // namespace kdb
