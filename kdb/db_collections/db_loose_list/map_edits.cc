#include "kdb/db_collections/db_loose_list/map_edits.h"

#include <algorithm>

namespace kdb {

namespace {

DBError edits_not_built() { return DBError(DBErrorKind::LogicErr, "list map edits are not built"); }

bool has_changes(const BTreeMapEditor& ed) {
  auto flagged = [](const EditorNode& n) { return n.change_flags != 0; };
  return !ed.new_ids().empty() || !ed.freed_ids().empty() || std::any_of(ed.path().begin(), ed.path().end(), flagged) ||
         std::any_of(ed.node_cache().begin(), ed.node_cache().end(),
                     [&](const auto& kv) { return flagged(kv.second); });
}

}  // namespace

klib::Future<DBResult<std::optional<uint64_t>>> last_map_key(BTreeMapEditor& ed, BTreeCtx ctx) {
  auto last = co_await ed.last_value(ctx);
  if (!last) co_return std::unexpected(std::move(last.error()));
  if (!*last) co_return std::optional<uint64_t>{};
  co_return std::optional<uint64_t>{(**last)[0]};
}

klib::Future<DBResult<void>> insert_map_entry(BTreeMapEditor&, BTreeCtx, uint64_t, std::optional<uint64_t>) {
  co_return std::unexpected(edits_not_built());
}

klib::Future<DBResult<uint64_t>> remove_map_entry(BTreeMapEditor&, BTreeCtx, uint64_t, std::optional<uint64_t>) {
  co_return std::unexpected(edits_not_built());
}

klib::Future<DBResult<void>> pop_last_map_entry(BTreeMapEditor&, BTreeCtx) {
  co_return std::unexpected(edits_not_built());
}

klib::Future<DBResult<void>> save_map_if_over_budget(BTreeMapEditor& ed, BTreeCtx) {
  if (ed.over_budget()) co_return std::unexpected(edits_not_built());
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> save_map(BTreeMapEditor& ed, BTreeCtx) {
  if (has_changes(ed)) co_return std::unexpected(edits_not_built());
  co_return DBResult<void>{};
}

}  // namespace kdb
