/*
 * Stores scenes as encoded rows in a bytes list, and reads, replaces, touches and deletes them by
 * row number. Opening first makes sure the schema item and its list exist, then hands back the
 * database together with the list handle that the other operations start from. The writing
 * operations on a row share one path: lock a write transaction, take an editor on the list, change
 * the row, give the editor to `kdb::apply`, and end with `finish_write`. Loading uses a read
 * context and an iterator instead. Deletion goes on to the thumbnail cache once its row
 * transaction has finished.
 */
#include "games/knockrow/data/app_data.h"

#include <algorithm>
#include <optional>

#include "games/knockrow/data/finish_write.h"
#include "games/knockrow/types/scene_id.h"
#include "games/knockrow/types/scene_layout_record.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/bytes_list_loose.h"
#include "kdb/db_schema/db_schema.h"
#include "kgui/platform/prefs_db/prefs_db.h"
#include "klib/macros/logger.h"

namespace knockrow {
namespace {

// The list's place under the schema item. Stored rows are found through this number, so changing
// it would make the open look at another child.
constexpr uint32_t kSceneRowsChild = 1;
const kdb::BytesListCfg kSceneRowsCfg{
    .block_size = 4096, .fill_ratio = 0.1f, .pos_scale = 3, .method = klib::CompressMethod::Lz4Block, .level = 0};

// The scene in row `row_id` read through the editor; none when there is no such row. An undecodable row is the
// decoder's error.
klib::Future<GameResult<std::optional<SceneLayout>>> read_scene(kdb::BytesListCoreEditor& ed, uint64_t row_id,
                                                                kdb::DBContextWriteLocked& ctx) {
  // Two layers to check: the outer result carries a database error, the inner optional is empty
  // when the row does not exist.
  auto row = co_await ed.get(ctx, row_id);
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (!*row) co_return std::optional<SceneLayout>{};
  auto scene = deserialize_scene_layout(**row);
  if (!scene) co_return std::unexpected(std::move(scene.error()));
  co_return std::optional<SceneLayout>(std::move(*scene));
}

}  // namespace

klib::Future<GameResult<AppData>> AppData::open() {
  auto prefs = co_await kgui::PrefsDB::open(kgui::PrefsDB::path());
  if (!prefs) co_return std::unexpected(GameError(std::move(prefs.error())));
  std::shared_ptr<kdb::DB> db;
  {
    // The content lock is held just long enough to copy the shared pointer, and is released before
    // `open_in` waits for a write transaction.
    auto content = co_await (*prefs)->content.lock();
    db = content->db;
  }
  co_return co_await open_in(std::move(db));
}

klib::Future<GameResult<AppData>> AppData::open_in(std::shared_ptr<kdb::DB> db) {
  kdb::DBContextWrite txn = co_await db->context();
  std::optional<kdb::DBContextWriteLocked> ctx(co_await txn.lock());
  const kdb::DBSchema& schema = kdb::schema_of(*ctx);
  // The answer is used twice: it picks between `get` and `create` below, and it decides whether
  // the final write syncs.
  auto present = co_await schema.contains(*ctx, schema.root(), std::string_view(kSceneStoreItem));
  if (!present) co_return std::unexpected(std::move(present.error()));
  std::optional<kdb::DBResult<kdb::SchemaNode>> item;
  if (*present) {
    item.emplace(
        co_await schema.get(*ctx, schema.root(), kdb::DBPath().push_seg(std::string_view(kSceneStoreItem)), 0));
  } else {
    item.emplace(co_await schema.create(*ctx, schema.root(), std::string_view(kSceneStoreItem)));
  }
  if (!*item) co_return std::unexpected(std::move(item->error()));
  auto rows = co_await kdb::BytesListLoose::open_or_create(*ctx, std::move(**item), kSceneRowsChild, kSceneRowsCfg);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  AppData data{db, std::move(*rows)};
  // The last argument asks for a sync: true when the item was created in this call, false when it
  // was already there.
  if (auto r = co_await finish_write(txn, ctx, !*present); !r) co_return std::unexpected(std::move(r.error()));
  co_return data;
}

klib::Future<GameResult<SceneRows>> AppData::all_scenes() const {
  SceneRows out;
  kdb::DBContext ctx(*db);
  // The context is locked before the iterator is created, and the same one serves every `next`, so
  // the whole load reads through a single context.
  co_await ctx.lock_into();
  auto rows = co_await kdb::BytesListIter::create(scene_rows, ctx);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  for (;;) {
    auto next = co_await rows->next(ctx);
    // A failure of the iterator itself ends the load with an error and drops the rows gathered so
    // far, unlike a row that merely fails to decode.
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (!*next) break;
    auto& [row_id, bytes] = **next;
    if (bytes.empty()) continue;  // an empty row holds no value
    auto scene = deserialize_scene_layout(bytes);
    if (scene) {
      out.scenes.push_back(SceneListEntry{row_id, std::move(*scene)});
      continue;
    }
    KLOG_ERROR(kAppDataLogTarget, "Scene row {} does not decode: {}", row_id, scene.error().text);
    out.broken.push_back(BrokenSceneRow{row_id, scene.error().text});
  }
  // The iterator reads a block's rows together; callers want row order.
  std::ranges::sort(out.scenes, {}, &SceneListEntry::row_id);
  std::ranges::sort(out.broken, {}, &BrokenSceneRow::row_id);
  co_return out;
}

klib::Future<GameResult<uint64_t>> AppData::store_scene(std::optional<uint64_t> row, const SceneLayout& scene) const {
  // Encoded before the transaction begins, so the write lock is not held during this work.
  const std::vector<uint8_t> bytes = serialize_scene_layout(scene);
  kdb::DBContextWrite txn = co_await db->context();
  std::optional<kdb::DBContextWriteLocked> ctx(co_await txn.lock());
  auto ed = co_await scene_rows.editor(*ctx);
  if (!ed) co_return std::unexpected(std::move(ed.error()));
  // Stays false unless `set` found the row. With row 7 present, `set` gives true and 7 is
  // returned; with row 7 gone, `set` gives false and the push supplies a new number.
  bool replaced = false;
  if (row) {
    auto set = co_await ed->set(*ctx, *row, bytes);
    if (!set) co_return std::unexpected(std::move(set.error()));
    replaced = *set;
  }
  // The 0 is a placeholder for a scene without a row: `replaced` is then false, so the push
  // overwrites it.
  uint64_t stored = row.value_or(0);
  if (!replaced) {
    auto pushed = co_await ed->push(*ctx, bytes);
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    stored = *pushed;
  }
  // `apply` consumes the editor, so every change to the list has to come before it.
  if (auto r = co_await kdb::apply(std::move(*ed), *ctx); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await finish_write(txn, ctx, true); !r) co_return std::unexpected(std::move(r.error()));
  co_return stored;
}

klib::Future<GameResult<void>> AppData::touch_scene(uint64_t row_id) const {
  kdb::DBContextWrite txn = co_await db->context();
  std::optional<kdb::DBContextWriteLocked> ctx(co_await txn.lock());
  auto ed = co_await scene_rows.editor(*ctx);
  if (!ed) co_return std::unexpected(std::move(ed.error()));
  // Read and rewritten under one write lock, so no other writer can change the scene in between. A
  // row that does not decode ends the call here with the decoder's error and stays as it was.
  auto scene = co_await read_scene(*ed, row_id, *ctx);
  if (!scene) co_return std::unexpected(std::move(scene.error()));
  if (!*scene) co_return GameResult<void>{};
  (*scene)->accessed_at = unix_millis_now();
  std::vector<uint8_t> row = serialize_scene_layout(**scene);
  // The access time is part of the encoded scene, so the whole row is written again.
  if (auto r = co_await ed->set(*ctx, row_id, row); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await kdb::apply(std::move(*ed), *ctx); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await finish_write(txn, ctx, true);
}

klib::Future<GameResult<void>> AppData::delete_scene_in(uint64_t row_id, bool sync, ThumbnailCacheCell& cache) const {
  // Declared outside the block because the id is needed after the row, its only source here, has
  // been removed and the transaction has ended.
  std::optional<klib::IdV1> scene_id;
  {
    kdb::DBContextWrite txn = co_await db->context();
    std::optional<kdb::DBContextWriteLocked> ctx(co_await txn.lock());
    auto ed = co_await scene_rows.editor(*ctx);
    if (!ed) co_return std::unexpected(std::move(ed.error()));
    auto row = co_await ed->get(*ctx, row_id);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row) co_return GameResult<void>{};
    // A row that does not decode is removed all the same: it has no id, so the cache is left alone.
    if (auto scene = deserialize_scene_layout(**row)) scene_id = scene->id;
    auto removed = co_await ed->remove(*ctx, row_id);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    if (auto r = co_await kdb::apply(std::move(*ed), *ctx); !r) co_return std::unexpected(std::move(r.error()));
    if (auto r = co_await finish_write(txn, ctx, sync); !r) co_return r;
  }
  if (!scene_id) co_return GameResult<void>{};
  // The row's removal is already committed, so an error from the cache is returned without
  // bringing the row back.
  auto opened = co_await cache.open();
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // The thumbnail goes first; if that fails, the id is not marked deleted.
  if (auto r = co_await (*opened)->remove(kdb::ThumbnailId{*scene_id, 0}); !r) co_return r;
  co_return co_await (*opened)->mark_deleted(*scene_id);
}

}  // namespace knockrow
