/*
 * Reads through a loaded database and gathers failures instead of stopping at the first.
 * `read_all` works in two passes: one copies the boxes' bytes under the storage lock, the other
 * opens a transaction, walks the schema's Nodes and then reads the collections among the boxes
 * whose bytes could be read. The storage lock of the first pass is gone before the second begins.
 * A failing list or Node ends only its own part of the work.
 */
#include "kdb/testing/read_all.h"
#include "kdb/db_core.h"

#include "kdb/db_cache/db_cache_write.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"
#include "kdb/db_collections/db_loose_list/loose_list.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_context/storage_lock_slot.h"
#include "kdb/db_schema/db_schema.h"
#include "kdb/testing/test_db.h"

namespace kdb::testing {

namespace {

// A schema nested deeper than this is not walked further: a damaged file may make Nodes name each other.
constexpr int kMaxDepth = 32;

klib::Future<DBResult<void>> read_bytes_list(DBContextWriteLocked& l, DBBox box) {
  auto list = co_await BytesListCore::open(l, std::move(box));
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto it = co_await BytesListIter::create(*list, l);
  if (!it) co_return std::unexpected(std::move(it.error()));
  for (;;) {
    auto item = co_await it->next(l);
    if (!item) co_return std::unexpected(std::move(item.error()));
    // An empty item marks the end of the list; the items themselves are dropped, since only
    // failures matter here.
    if (!*item) co_return DBResult<void>{};
  }
}

klib::Future<DBResult<void>> read_loose_list(DBContextWriteLocked& l, DBBox box) {
  auto list = co_await DBLooseList<PlainMInfo>::open(l, std::move(box));
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto locked = co_await list->lock(l);
  if (!locked) co_return std::unexpected(std::move(locked.error()));
  // Rows are fetched up to the stored end, and the first one that fails ends the reading of this
  // list.
  const uint64_t end = co_await locked->slots().stored_end(l);
  for (uint64_t i = 0; i < end; ++i) {
    auto row = co_await locked->get(l, i);
    if (!row) co_return std::unexpected(std::move(row.error()));
  }
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> read_collection(DBContextWriteLocked& l, uint32_t id) {
  auto box = co_await box_by_id(l, id);
  if (!box) co_return std::unexpected(std::move(box.error()));
  uint16_t type = 0;
  {
    // The scope releases the box's lock before the box is moved into a list's `open`.
    auto meta = co_await box->inner()->lock();
    type = meta->effective_data_type();
  }
  if (type == uint16_t(DBBoxDataType::BytesList)) co_return co_await read_bytes_list(l, std::move(*box));
  if (type == uint16_t(DBBoxDataType::LooseList)) co_return co_await read_loose_list(l, std::move(*box));
  // Boxes of other data types count as success, as their plain bytes were read in the first pass.
  co_return DBResult<void>{};
}

klib::Future<void> walk(DBContextWriteLocked& l, const DBSchema& schema, SchemaNode node, int depth,
                        std::vector<DBError>& errors) {
  // Asking brings the Node's maps in line with what this transaction sees.
  if (auto r = co_await schema.contains(l, node, 0u); !r) {
    errors.push_back(std::move(r.error()));
    co_return;
  }
  // Copied so that the Node's state is not kept locked during the lookups and the recursion below.
  SegmentMap<SchemaChild> children;
  {
    auto state = co_await lock_beside_storage(l, node->state);
    children = state->table.children;
  }
  for (const auto& [segment, child] : children) {
    if (child.kind != SchemaItemKind::Node) {
      if (segment.is_name()) continue;  // collections are keyed by number
      auto box = co_await schema.get_box(l, node, segment.id());
      if (!box) errors.push_back(std::move(box.error()));
      continue;
    }
    // The root has depth 0, so Nodes down to depth 32 are visited. Deeper ones are skipped without
    // an error, which also ends a walk through Nodes that form a cycle.
    if (depth >= kMaxDepth) continue;
    auto next = co_await schema.get(l, node, DBPath().push_seg(segment.segment()), 0);
    if (!next) {
      errors.push_back(std::move(next.error()));
      continue;
    }
    co_await walk(l, schema, *next, depth + 1, errors);
  }
}

}  // namespace

ReadAll read_all(DB& db) {
  ReadAll all;
  run([&]() -> klib::Future<void> {
    auto sm = co_await db.core().storage_lock().lock();
    CLooseListInfo header;
    {
      auto list = co_await db.core().box_info_lock()->lock();
      auto h = db.core().box_info_list(*list, *sm);
      if (!h) {
        // Without the header there is no range of ids to try: `boxes` stays empty, but the second
        // pass still runs.
        all.errors.push_back(std::move(h.error()));
        co_return;
      }
      header = *h;
    }
    for (uint32_t id = 0; id < header.slots(); ++id) {
      auto box = co_await DBCacheWrite::box_entry(db, *sm, id);
      if (!box) {
        // An id that has no box is normal and is left out of the map; other failures are stored
        // under the id.
        if (box.error().kind() != DBErrorKind::ValueNotFound)
          all.boxes.emplace(id, std::unexpected(std::move(box.error())));
        continue;
      }
      auto meta = co_await (*box)->lock();
      std::vector<uint8_t> bytes(meta->view_len());
      auto r = DBCacheWrite::read(*meta, bytes, 0, *sm, db.pages());
      if (r) {
        all.boxes.emplace(id, std::move(bytes));
      } else {
        all.boxes.emplace(id, std::unexpected(std::move(r.error())));
      }
    }
  }());
  run([&]() -> klib::Future<void> {
    auto txn = co_await db.context();
    {
      auto l = co_await txn.lock();
      if (const auto& schema = db.core().schema())
        co_await walk(l, schema->schema, schema->schema.root(), 0, all.errors);
      for (const auto& [id, bytes] : all.boxes) {
        // The reason this box could not be read is already in `boxes`.
        if (!bytes) continue;
        if (auto r = co_await read_collection(l, id); !r) all.errors.push_back(std::move(r.error()));
      }
    }
    co_await txn.release();
  }());
  return all;
}

}  // namespace kdb::testing
