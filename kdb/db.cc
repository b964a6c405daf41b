#include "kdb/db.h"

#include <fmt/format.h>

#include <array>

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_core.h"
#include "kdb/db_storage/storage_manager/head_record.h"
#include "kdb/db_storage/undo_record.h"
#include "kdb/db_sync.h"
#include "kdb/db_utils/le.h"
#include "klib/taskpool/max_worker_task_pool.h"

namespace kdb {

namespace {

// The first `len` bytes of backup piece `index`; the pointers come from the file and are checked first.
DBResult<std::vector<uint8_t>> read_undo(const SingleStorageManager& sm, uint8_t index, uint64_t len) {
  if (index >= sm.bak_list().size()) return std::unexpected(data_err("undo record names a missing backup piece"));
  const BackupPieceInfo& piece = sm.bak_list()[index];
  if (len > (uint64_t(piece.positions.size()) << piece.size_exp)) {
    return std::unexpected(data_err("undo record is longer than its backup piece"));
  }
  std::vector<uint8_t> bytes(len);
  sm.read_backup(index, 0, bytes);
  return bytes;
}

// Reads the root record from the root piece.
DBResult<DBRootRecord> read_root_record(const SingleStorageManager& sm, uint32_t root_chunk) {
  auto root = sm.piece_chunks(root_chunk);
  if (!root) return std::unexpected(root.error());
  if (root->capacity() < DBRootRecord::kSize) return std::unexpected(data_err("root piece is shorter than its record"));
  std::array<uint8_t, DBRootRecord::kSize> bytes;
  sm.read_at(*root, 0, bytes);
  return DBRootRecord::decode(bytes);
}

// Whether a file that `DB::create` has just locked is already a database: it starts with the magic number.
bool holds_database(const FileStorage& file) {
  auto bytes = file.bytes();
  return bytes.size() >= sizeof kDBMagic && load_le<uint32_t>(bytes.data()) == kDBMagic;
}

}  // namespace

struct DB::Users {
  std::shared_ptr<DB> db;
  ~Users() { db->open_file_.users_gone(); }
};

std::shared_ptr<DB> DB::hand_out(std::shared_ptr<DB> db) {
  DB* raw = db.get();
  return std::shared_ptr<DB>(std::make_shared<Users>(std::move(db)), raw);
}

DB::DB(DBConfig config, DBHeadInfo head, DBRootRecord root, SingleStorageManager storage, DBBoxMetaHandle box_info,
       SafeMetaDup safe_meta)
    : open_file_(config.path),
      config_(std::move(config)),
      head_(head),
      root_(root),
      storage_(std::make_unique<klib::AsyncLock<SingleStorageManager>>(kRankStorage, std::move(storage))),
      box_info_(std::move(box_info)),
      safe_meta_(kRankSafeMeta, safe_meta),
      cache_(std::make_unique<DBCacheWrite>()),
      ctx_registry_(kRankCtxRegistry) {
  background_.idle->clock = config_.options.clock ? config_.options.clock : system_db_clock();
}

klib::Future<DBResult<std::shared_ptr<DB>>> DB::create_with(DBOptions options, std::filesystem::path path,
                                                            FileSystem& fs, const DBSchemaHooks& schema_hooks) {
  auto config = DBConfig::from_options(options, path);
  if (!config) co_return std::unexpected(config.error());
  auto released = OpenFileEntry::wait_released(path, options.clock ? options.clock : system_db_clock());
  co_await std::move(released);
  auto file = FileStorage::open(path, fs);
  if (!file) co_return std::unexpected(file.error());
  // Callers create only where they found no file or an empty one, but another process may have created a
  // database in between: only the lock makes that check reliable.
  if (holds_database(*file)) {
    co_return std::unexpected(
        DBError::owned(DBErrorKind::ResOccupied, fmt::format("Db file already holds a database: {}", path.string())));
  }
  if (file->file_len() < kFileHeadLen) {
    if (auto r = file->flush_and_resize(kFileHeadLen); !r) co_return std::unexpected(r.error());
  }
  std::array<uint8_t, HeadMeta::kSize> head_meta;
  HeadMeta{}.serialize(head_meta);
  file->write(kHeadMetaPos, head_meta);

  auto sm = SingleStorageManager::create(std::move(*file), options.free_space_ratio);
  auto root_piece = sm.alloc_piece(DBRootRecord::kSize);
  if (!root_piece) co_return std::unexpected(root_piece.error());
  DBHeadInfo head;
  head.root_chunk = root_piece->first_index();

  // The box-info list lives in a box of its own, which has no slot in the list.
  auto list_chunks = sm.alloc_piece(0);
  if (!list_chunks) co_return std::unexpected(list_chunks.error());
  if (auto r = sm.resize_piece(*list_chunks, CLooseList::kHeaderSize); !r) co_return std::unexpected(r.error());
  sm.write_at(*list_chunks, 0, std::array<uint8_t, CLooseList::kHeaderSize>{});
  DBRootRecord root{.box_info_chunk = list_chunks->first_index()};
  auto list = new_box_meta(std::move(*list_chunks), kNoBoxId, CLooseList::kHeaderSize, uint16_t(DBBoxDataType::SpBox),
                           options.cache_p_size, kRankBoxInfoList);
  std::shared_ptr<DB> db =
      std::make_shared<DBCore>(std::move(*config), head, root, std::move(sm), std::move(list), SafeMetaDup{});

  {
    auto ctx = co_await DBStorageContext::lock(*db);
    // The schema's two boxes come first, so that they are boxes 0 and 1.
    auto names_box = co_await ctx.create_box_direct(0);
    if (!names_box) co_return std::unexpected(names_box.error());
    auto root_box = co_await ctx.create_box_direct(0);
    if (!root_box) co_return std::unexpected(root_box.error());
    root.names_box = (co_await (*names_box)->lock())->id;
    root.root_box = (co_await (*root_box)->lock())->id;
    db->root_ = root;
    std::array<uint8_t, DBRootRecord::kSize> root_bytes;
    root.serialize(root_bytes);
    ctx.storage().write_at(*root_piece, 0, root_bytes);
    if (auto r = co_await schema_hooks.init_boxes(ctx, *names_box, *root_box); !r) co_return std::unexpected(r.error());

    // The head and a safe meta naming the table as it stands; the first sync below replaces the safe meta.
    std::array<uint8_t, DBHeadInfo::kSize> head_bytes;
    head.serialize(head_bytes);
    ctx.storage().file().write(kHeadInfoPos, head_bytes);
    auto safe_meta = co_await db->core().safe_meta_lock().lock();
    *safe_meta = SafeMetaDup::with(SafeMetaPart{{}, {}, ctx.storage().head()});
    safe_meta->write_bytes(ctx.storage().file(), kSafeMetaPos);
  }
  auto schema = co_await schema_hooks.open(*db);
  if (!schema) co_return std::unexpected(schema.error());
  db->schema_ = std::move(*schema);

  // A new file becomes loadable only once its first sync has written the chunk table and a safe meta.
  if (db->config_.options.maintain_free_ratio) db->start_maintenance();
  if (auto r = co_await db->flush(); !r) co_return std::unexpected(r.error());
  db->background_.flush_on_close = true;
  co_return hand_out(std::move(db));
}

klib::Future<DBResult<void>> DB::sync_held(SingleStorageManager& sm) {
  auto wrote = co_await sync_write_cache(*this, sm);
  if (!wrote) {
    set_dirty();
    co_return std::unexpected(wrote.error());
  }
  // Only a sync that changed the file, or one that queued jobs wait for, wakes the maintenance task: the
  // task's own syncs find nothing to write once it has nothing left to do, and it then waits for the next
  // commit's sync instead of going round again.
  if (*wrote || !background_.jobs.lock()->empty()) {
    klib::spawn_on_task_pool([event = sync_event_]() mutable { event.emit(); });
  }
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> DB::flush() {
  touch();
  co_return co_await flush_inner();
}

klib::Future<DBResult<void>> DB::flush_inner() {
  auto sm = co_await storage_->lock();
  co_return co_await sync_held(*sm);
}

klib::Future<DBResult<std::shared_ptr<DB>>> DB::load_with(DBOptions options, std::filesystem::path path, FileSystem& fs,
                                                          const DBSchemaHooks& schema_hooks) {
  auto released = OpenFileEntry::wait_released(path, options.clock ? options.clock : system_db_clock());
  co_await std::move(released);
  auto file = FileStorage::open(path, fs);
  if (!file) co_return std::unexpected(file.error());
  auto loaded = load_file_head(std::as_const(*file).bytes(), options, path);
  if (!loaded) co_return std::unexpected(loaded.error());
  const SafeMetaPart current = loaded->safe_meta.current();

  // The head record first: it puts the saved chunk table back and names the backup pieces.
  SSingleHeadPtrs head = current.head;
  std::vector<BackupPieceInfo> bak_list;
  if (head.head_record_pos != 0) {
    auto replay = replay_head_record(*file, head);
    if (!replay) co_return std::unexpected(replay.error());
    head = replay->head;
    bak_list = std::move(replay->bak_list);
  }
  auto sm =
      SingleStorageManager::load(std::move(*file), loaded->config.options.free_space_ratio, head, std::move(bak_list));
  if (!sm) co_return std::unexpected(sm.error());

  if (current.cache_write.len != 0) {
    auto record = read_undo(*sm, current.cache_write.bak_idx, current.cache_write.len);
    if (!record) co_return std::unexpected(record.error());
    if (auto r = replay_cache_write_undo(*sm, *record); !r) co_return std::unexpected(r.error());
  }
  auto root = read_root_record(*sm, loaded->head.root_chunk);
  if (!root) co_return std::unexpected(root.error());
  auto list_chunks = sm->piece_chunks(root->box_info_chunk);
  if (!list_chunks) co_return std::unexpected(list_chunks.error());
  if (current.bak.len != 0) {
    auto record = read_undo(*sm, current.bak.bak_idx, current.bak.len);
    if (!record) co_return std::unexpected(record.error());
    if (auto r = replay_box_info_undo(*sm, *list_chunks, *record); !r) co_return std::unexpected(r.error());
  }

  // The repaired bytes become durable, and the safe meta stops naming the records, before anything can take
  // their chunks, which are free again.
  SafeMetaDup safe_meta = loaded->safe_meta;
  if (current.head.head_record_pos != 0 || current.cache_write.len != 0 || current.bak.len != 0) {
    sm->end_replay();
    if (auto r = safe_meta.write(sm->file(), kSafeMetaPos, {{}, {}, sm->head()}); !r) {
      co_return std::unexpected(r.error());
    }
  }
  uint64_t list_len = list_chunks->capacity();
  auto list = new_box_meta(std::move(*list_chunks), kNoBoxId, list_len, uint16_t(DBBoxDataType::SpBox),
                           options.cache_p_size, kRankBoxInfoList);
  std::shared_ptr<DB> db = std::make_shared<DBCore>(std::move(loaded->config), loaded->head, *root, std::move(*sm),
                                                    std::move(list), safe_meta);
  if (auto r = co_await db->mark_shared_chains(); !r) co_return std::unexpected(r.error());
  auto schema = co_await schema_hooks.open(*db);
  if (!schema) co_return std::unexpected(schema.error());
  db->schema_ = std::move(*schema);
  db->background_.flush_on_close = true;
  co_return hand_out(std::move(db));
}

klib::Future<DBResult<void>> DB::mark_shared_chains() {
  auto sm = co_await storage_->lock();
  SingleStorageManager::Roots roots(sm->chunk_table().size());
  {
    auto list = co_await box_info_->lock();
    // A list whose header does not read fails every box lookup on its own.
    if (auto header = box_info_list(*list, *sm)) {
      auto r = CLooseList(*list, *sm, pages()).first_chunks(*header, [&](std::span<const uint32_t> firsts, int worker) {
        roots.add(firsts, worker);
      });
      if (!r) co_return std::unexpected(r.error());
    }
  }
  roots.add(std::array{head_.root_chunk, root_.box_info_chunk}, 0);
  sm->mark_shared_chains(std::move(roots));
  // The database's own pieces must be whole.
  for (uint32_t first : {head_.root_chunk, root_.box_info_chunk}) {
    if (auto chain = sm->piece_chunks(first); !chain) co_return std::unexpected(chain.error());
  }
  co_return DBResult<void>{};
}

klib::Future<DBContextWrite> DB::context() {
  uint32_t id;
  {
    auto reg = co_await ctx_registry_.lock();
    do {
      id = ++reg->last_id;
    } while (id == UINT32_MAX || !reg->live.insert(id).second);
  }
  co_return DBContextWrite(shared_from_this(), id);
}

}  // namespace kdb
