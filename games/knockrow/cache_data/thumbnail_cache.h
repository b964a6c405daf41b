#pragma once

// The thumbnail cache: "cache.db" in the application cache folder, a database of its own that keeps the
// rendered preview of every scene of the home view, so that a scene is drawn again only when it changed, and
// the set of the ids of deleted scenes. The cache is disposable: a missing or unreadable entry only means the
// thumbnail is rendered again.
//
//   auto cache = co_await knockrow::ThumbnailCache::open();          // one per process, shared
//   if (cache) auto rec = co_await (*cache)->get(kdb::ThumbnailId{scene.id, 0});
//
// Stored form: item [0] under the schema root holds the thumbnail map (at [0, 0] a B-tree from the 18-byte
// `ThumbnailId` to a row number, 4096-byte nodes; at [0, 1] a bytes list of encoded `ThumbnailRecord` rows,
// blocks of 4096 bytes, fill ratio 0.2, Snappy-framed); item [1] holds `deleted_scenes`, a B-tree set of
// 16-byte scene ids (4096-byte nodes). Writes commit without a sync and reach the file at `flush` or at the
// database's idle cleaning; `mark_deleted` syncs.
//
// Opening (`ThumbnailCacheCell::open`): callers wait in turn; the first success is kept for the life of the
// cell. A file that is damaged (not a database, failed load checks, collections of another type or width) is
// logged at ERROR ("Failed to load cache db, delete it and retry"), deleted and created anew. A file that is
// only unavailable (locked by another instance of the game, an I/O error, no cache folder) is left alone: the
// open fails, the caller runs without a cache, and the next open tries again.
//
// Reading: a record that does not decode, a row whose stored bytes are damaged, or a key whose row has gone
// is logged and answered as a miss, so the thumbnail is rendered again; the next `put` of that id overwrites
// the row (a damaged one in a new place) or links the key to a new one, and `remove` drops such a key.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "games/knockrow/data/game_error.h"
#include "games/knockrow/types/thumbnail_record.h"
#include "kdb/db.h"
#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_schema/db_btree_mapped_bytes/btree_mapped_bytes.h"
#include "kdb/db_schema/db_btree_mapped_bytes/thumbnail_id.h"
#include "kdb/db_storage/db_file.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"

namespace knockrow {

inline constexpr const char* kCacheLogTarget = "knockrow_lib::cache_data::cache";

using ThumbnailMap = kdb::BTreeMappedBytes<kdb::ThumbnailId>;
using DeletedSceneSet = kdb::DBConstSizeBTreeMap<klib::IdV1, void>;

class ThumbnailCache {
 public:
  ThumbnailCache(std::shared_ptr<kdb::DB> db, ThumbnailMap thumbnails, DeletedSceneSet::Raw deleted_scenes)
      : db(std::move(db)), thumbnails(std::move(thumbnails)), deleted_scenes(std::move(deleted_scenes)) {}

  // The process-wide cache over "cache.db" in the application cache folder (ThumbnailCacheCell::process()).
  static klib::Future<GameResult<std::shared_ptr<ThumbnailCache>>> open();

  // Opens the file at `path` (a missing or empty file is created), the thumbnail map and the deleted-scene
  // set, creating what is missing in one transaction committed without a sync.
  static klib::Future<GameResult<std::shared_ptr<ThumbnailCache>>> open_db(std::filesystem::path path,
                                                                           kdb::FileSystem& fs,
                                                                           kdb::DBOptions options = {});

  // The record stored under `id`; none when absent or unreadable (see the file comment).
  klib::Future<GameResult<std::optional<ThumbnailRecord>>> get(kdb::ThumbnailId id);
  // Stores `record` under `id`, replacing the row of a known id.
  klib::Future<GameResult<void>> put(kdb::ThumbnailId id, const ThumbnailRecord& record);
  // Writes the committed changes to the file.
  klib::Future<GameResult<void>> flush();
  // Removes the thumbnail and its key; an absent id changes nothing.
  klib::Future<GameResult<void>> remove(kdb::ThumbnailId id);
  // Adds `scene_id` to the deleted-scene set (once) and syncs.
  klib::Future<GameResult<void>> mark_deleted(klib::IdV1 scene_id);

  const std::shared_ptr<kdb::DB> db;
  const ThumbnailMap thumbnails;
  const DeletedSceneSet::Raw deleted_scenes;
};

// The lazily opened cache of one file. The process-wide cell serves "cache.db" in the cache folder; tests make
// their own over temporary folders and a file layer that counts opens.
class ThumbnailCacheCell {
 public:
  using PathFn = std::function<GameResult<std::filesystem::path>()>;

  // `options` are the database's (tests that count writes turn its idle cleaning off).
  ThumbnailCacheCell(PathFn path, kdb::FileSystem& fs, kdb::DBOptions options = {})
      : path_(std::move(path)), fs_(fs), options_(std::move(options)) {}

  static ThumbnailCacheCell& process();
  // "cache.db" in the application cache folder; the folder's error is handed on.
  static GameResult<std::filesystem::path> cache_db_path();

  klib::Future<GameResult<std::shared_ptr<ThumbnailCache>>> open();
  // The cache once an open succeeded, without opening it; none before.
  klib::Future<std::shared_ptr<ThumbnailCache>> opened();

 private:
  const PathFn path_;
  kdb::FileSystem& fs_;
  const kdb::DBOptions options_;
  // Empty until the first successful open, then kept. Held across the whole open, delete and retry, so that
  // concurrent first users wait and share one cache.
  klib::AsyncLock<std::shared_ptr<ThumbnailCache>> cache_;
};

}  // namespace knockrow
