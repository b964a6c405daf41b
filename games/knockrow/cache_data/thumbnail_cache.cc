#include "games/knockrow/cache_data/thumbnail_cache.h"

#include <system_error>
#include <vector>

#include "games/knockrow/data/finish_write.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/db_schema.h"
#include "klib/macros/logger.h"
#include "kshell/platform/app_dirs.h"

namespace knockrow {
namespace {

constexpr uint32_t kThumbnailItem = 0;
constexpr uint32_t kDeletedItem = 1;
constexpr uint32_t kNodeSize = 4096;
const kdb::BytesListCfg kRowsCfg{
    .block_size = 4096, .fill_ratio = 0.2f, .pos_scale = 3, .method = klib::CompressMethod::SnappyFrame, .level = 0};

// Whether an open failed because the file is not a usable cache (deleting it is the cure), rather than
// because it is unavailable: locked by another process, or an I/O error of the system.
bool is_format_damage(const GameError& e) {
  const kdb::DBError* db = e.db_error();
  if (!db) return false;
  if (db->kind() == kdb::DBErrorKind::ResOccupied) return false;
  return !(db->kind() == kdb::DBErrorKind::IOErr && std::holds_alternative<std::error_code>(db->source()));
}

// Opens the cache's collections in one transaction, creating what is missing.
klib::Future<GameResult<std::shared_ptr<ThumbnailCache>>> open_collections(std::shared_ptr<kdb::DB> db) {
  kdb::DBContextWrite txn = co_await db->context();
  std::optional<kdb::DBContextWriteLocked> ctx(co_await txn.lock());
  const kdb::DBSchema& schema = kdb::schema_of(*ctx);
  auto thumbnails = co_await ThumbnailMap::open_or_create(*ctx, schema.root(), kThumbnailItem, kNodeSize, kRowsCfg);
  if (!thumbnails) co_return std::unexpected(std::move(thumbnails.error()));
  auto box = co_await schema.get_or_create_box(*ctx, schema.root(), kDeletedItem);
  if (!box) co_return std::unexpected(std::move(box.error()));
  std::optional<kdb::DBResult<DeletedSceneSet::Raw>> deleted;
  if (box->second) {
    deleted.emplace(co_await DeletedSceneSet::create(*ctx, std::move(box->first), kNodeSize, true));
  } else {
    deleted.emplace(co_await DeletedSceneSet::open(*ctx, std::move(box->first)));
  }
  if (!*deleted) co_return std::unexpected(std::move(deleted->error()));
  if (auto r = co_await finish_write(txn, ctx, false); !r) co_return std::unexpected(std::move(r.error()));
  co_return std::make_shared<ThumbnailCache>(std::move(db), std::move(*thumbnails), std::move(**deleted));
}

// Runs `edit(editor, ctx)` on the thumbnail map in one write transaction and commits it without a sync when
// the edit succeeded; a failed edit drops the transaction.
template <class Edit>
klib::Future<GameResult<void>> edit_thumbnails(ThumbnailCache& cache, Edit edit) {
  kdb::DBContextWrite txn = co_await cache.db->context();
  std::optional<kdb::DBContextWriteLocked> ctx(co_await txn.lock());
  {
    auto ed = co_await cache.thumbnails.editor(*ctx);
    if (!ed) co_return std::unexpected(std::move(ed.error()));
    if (auto r = co_await edit(*ed, *ctx); !r) co_return std::unexpected(std::move(r.error()));
    if (auto r = co_await ThumbnailMap::commit(std::move(*ed), *ctx); !r)
      co_return std::unexpected(std::move(r.error()));
  }
  co_return co_await finish_write(txn, ctx, false);
}

}  // namespace

klib::Future<GameResult<std::shared_ptr<ThumbnailCache>>> ThumbnailCache::open() {
  return ThumbnailCacheCell::process().open();
}

klib::Future<GameResult<std::shared_ptr<ThumbnailCache>>> ThumbnailCache::open_db(std::filesystem::path path,
                                                                                  kdb::FileSystem& fs,
                                                                                  kdb::DBOptions options) {
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  uintmax_t len = 0;
  if (!ec && exists) len = std::filesystem::file_size(path, ec);
  if (ec) co_return std::unexpected(GameError::Io{"cannot read " + path.string(), ec});
  std::optional<kdb::DBResult<std::shared_ptr<kdb::DB>>> db;
  if (len > 0) {
    db.emplace(co_await kdb::DB::load(options, path, fs));
  } else {
    db.emplace(co_await kdb::DB::create(std::move(options), path, fs));
  }
  if (!*db) co_return std::unexpected(std::move(db->error()));
  co_return co_await open_collections(std::move(**db));
}

klib::Future<GameResult<std::optional<ThumbnailRecord>>> ThumbnailCache::get(kdb::ThumbnailId id) {
  // Read through a transaction that is dropped uncommitted: nothing is written.
  kdb::DBContextWrite txn = co_await db->context();
  auto ctx = co_await txn.lock();
  auto ed = co_await thumbnails.editor(ctx);
  if (!ed) co_return std::unexpected(std::move(ed.error()));
  auto bytes = co_await ThumbnailMap::get(*ed, id, ctx);
  if (!bytes) {
    // A key whose row has gone is a miss; the next put links the key to a new row. So is a row whose stored
    // bytes are damaged: the next put stores the id's bytes anew.
    if (kdb::is_stored_damage(bytes.error())) {
      KLOG_ERROR(kCacheLogTarget, "Thumbnail of scene {:016x}{:016x} does not read: {}", id.scene_id.time,
                 id.scene_id.rand, bytes.error().message());
      co_return std::optional<ThumbnailRecord>{};
    }
    if (bytes.error().text() != kdb::kBytesMissedText) co_return std::unexpected(std::move(bytes.error()));
    KLOG_ERROR(kCacheLogTarget, "Thumbnail of scene {:016x}{:016x} has no row", id.scene_id.time, id.scene_id.rand);
    co_return std::optional<ThumbnailRecord>{};
  }
  if (!*bytes) co_return std::optional<ThumbnailRecord>{};
  auto record = deserialize_thumbnail_record(**bytes);
  if (!record) {
    // An unreadable record is a miss; the next put of the id overwrites it.
    KLOG_ERROR(kCacheLogTarget, "Thumbnail of scene {:016x}{:016x} does not decode: {}", id.scene_id.time,
               id.scene_id.rand, record.error().text);
    co_return std::optional<ThumbnailRecord>{};
  }
  co_return std::optional<ThumbnailRecord>(std::move(*record));
}

klib::Future<GameResult<void>> ThumbnailCache::put(kdb::ThumbnailId id, const ThumbnailRecord& record) {
  std::vector<uint8_t> row = serialize_thumbnail_record(record);
  co_return co_await edit_thumbnails(
      *this, [&](kdb::BTreeMappedBytesEditor& ed, kdb::DBContextWriteLocked& ctx) -> klib::Future<kdb::DBResult<void>> {
        return ThumbnailMap::put(ed, id, row, ctx);
      });
}

klib::Future<GameResult<void>> ThumbnailCache::flush() {
  auto r = co_await db->flush();
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return GameResult<void>{};
}

klib::Future<GameResult<void>> ThumbnailCache::remove(kdb::ThumbnailId id) {
  co_return co_await edit_thumbnails(
      *this, [&](kdb::BTreeMappedBytesEditor& ed, kdb::DBContextWriteLocked& ctx) -> klib::Future<kdb::DBResult<void>> {
        kdb::TreeKey key = kdb::BTreeKeyTraits<kdb::ThumbnailId>::to_parts(id);
        auto row = co_await ed.map->get(ctx, key);
        if (!row) co_return std::unexpected(std::move(row.error()));
        if (!*row) co_return kdb::DBResult<void>{};
        // A key whose row has already gone is dropped as well, so it cannot fail every later removal.
        auto removed = co_await ed.rows.remove(ctx, **row);
        if (!removed) co_return std::unexpected(std::move(removed.error()));
        auto gone =
            co_await ed.map->remove_range(ctx, kdb::TreeEntry::search_key(key), kdb::TreeEntry::search_key(key));
        if (!gone) co_return std::unexpected(std::move(gone.error()));
        co_return kdb::DBResult<void>{};
      });
}

klib::Future<GameResult<void>> ThumbnailCache::mark_deleted(klib::IdV1 scene_id) {
  kdb::DBContextWrite txn = co_await db->context();
  std::optional<kdb::DBContextWriteLocked> ctx(co_await txn.lock());
  {
    auto ed = co_await deleted_scenes.editor(*ctx);
    if (!ed) co_return std::unexpected(std::move(ed.error()));
    auto inserted = co_await ed->insert(*ctx, kdb::BTreeKeyTraits<klib::IdV1>::to_parts(scene_id));
    if (!inserted) co_return std::unexpected(std::move(inserted.error()));
    // The nodes and the map's record (its length and root): nodes alone would leave the stored set empty.
    if (auto r = co_await ed->flush(*ctx); !r) co_return std::unexpected(std::move(r.error()));
  }
  co_return co_await finish_write(txn, ctx, true);
}

ThumbnailCacheCell& ThumbnailCacheCell::process() {
  // Never destroyed: thumbnail and search tasks on the runtime's workers use it while the process exits.
  static auto& cell = *new ThumbnailCacheCell(&ThumbnailCacheCell::cache_db_path, kdb::posix_file_system());
  return cell;
}

GameResult<std::filesystem::path> ThumbnailCacheCell::cache_db_path() {
  auto dir = kshell::app_cache_dir();
  if (!dir) return std::unexpected(GameError(dir.error()));
  return *dir / "cache.db";
}

klib::Future<GameResult<std::shared_ptr<ThumbnailCache>>> ThumbnailCacheCell::open() {
  auto cell = co_await cache_.lock();
  if (*cell) co_return *cell;
  GameResult<std::filesystem::path> path = path_();
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto opened = co_await ThumbnailCache::open_db(*path, fs_, options_);
  if (!opened) {
    if (!is_format_damage(opened.error())) co_return opened;  // run without a cache; the next open retries
    KLOG_ERROR(kCacheLogTarget, "Failed to load cache db, delete it and retry");
    std::error_code ec;
    if (!std::filesystem::remove(*path, ec) && ec) {
      co_return std::unexpected(GameError::Io{"cannot delete " + path->string(), ec});
    }
    opened = co_await ThumbnailCache::open_db(*path, fs_, options_);
    if (!opened) co_return opened;
  }
  *cell = *opened;
  co_return opened;
}

klib::Future<std::shared_ptr<ThumbnailCache>> ThumbnailCacheCell::opened() {
  auto cell = co_await cache_.lock();
  co_return *cell;
}

}  // namespace knockrow
