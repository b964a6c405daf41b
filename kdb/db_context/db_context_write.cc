#include "kdb/db_context/db_context_write.h"

#include <cstring>
#include <vector>

#include "kdb/db_core.h"
#include "kdb/db_utils/fatal.h"
#include "klib/task/task.h"

namespace kdb {

namespace {

uint64_t align_up(uint64_t x, uint64_t p) { return (x + p - 1) & ~(p - 1); }

// Drops the private pages from `from` on (the range up to `to` is all that can hold any, unless the scan
// is cheaper than probing every page position of it).
void drop_pages_from(klib::RowList& pages, uint64_t p, uint64_t from, uint64_t to) {
  if ((to - from) / p > pages.len() / 8) {
    std::vector<uint64_t> gone;
    for (const auto& [start, row] : pages.index()) {
      if (start >= from) gone.push_back(start);
    }
    for (uint64_t start : gone) pages.remove(start);
  } else {
    for (uint64_t s = from; s < to; s += p) pages.remove(s);
  }
}

// Makes [old, len) of a held box read as zeros. Every page of the range gets a private copy: a page that
// starts below both `old` and the committed length keeps its committed bytes below `old`; whatever the
// piece or an earlier, longer version of the box left beyond that is never seen again.
DBResult<void> zero_grown(DBBoxMetaData& m, const SingleStorageManager& sm, PageGeometry pages, uint64_t old,
                          uint64_t len) {
  uint64_t keep = std::min(old, m.view_len());
  DBResult<void> result;
  for_each_page(pages, old, len - old, [&](uint64_t s, uint64_t o, uint64_t, uint64_t k) {
    auto [row, existed] = m.ctx_pages.get_or_insert(s);
    if (existed) {
      std::memset(row.data() + o, 0, k);
    } else if (s < keep && result) {
      result = DBCacheWrite::read(m, row.first(std::min(keep - s, pages.size)), s, sm, pages);
    }
  });
  return result;
}

}  // namespace

DB& DBContextWriteLocked::db() const { return txn_->db(); }

SingleStorageManager& DBContextWriteLocked::storage() {
  KDB_CHECK(guard_.has_value(), "write transaction used without its storage guard");
  return **guard_;
}

klib::Future<void> DBContextWriteLocked::lock_into() {
  auto guard = co_await db().core().storage_lock().lock();
  std::optional<StorageGuard> old = std::move(guard_);
  guard_.emplace(std::move(guard));
}

DBContextWrite::DBContextWrite(DBContextWrite&& other) noexcept
    : db_(std::move(other.db_)),
      touched_(std::move(other.touched_)),
      id_(other.id_),
      released_(std::exchange(other.released_, true)) {}

DBContextWrite::~DBContextWrite() {
  if (!db_ || released_) return;
  // Nobody awaits the abort; a failure leaves the database dirty.
  klib::AppRuntime::spawn([](std::shared_ptr<DB> db, Touched touched, uint32_t id) -> klib::Future<void> {
    (void)co_await abort(std::move(db), std::move(touched), id);
  }(db_, std::move(touched_), id_));
}

klib::Future<DBContextWrite::Locked> DBContextWrite::lock() {
  auto guard = co_await db_->core().storage_lock().lock();
  co_return Locked(*this, std::move(guard));
}

DBResult<void> DBContextWrite::take(DBBoxMetaData& meta) {
  if (!(meta.ctx_flags & kCtxTouched)) {
    meta.ctx_flags |= kCtxTouched;
    meta.owner = id_;
    // A transaction starts from what is committed, whatever an aborted one left behind.
    meta.ctx_len = meta.view_len();
    meta.ctx_data_type = meta.effective_data_type();
    touched_.push(meta.id);
    return {};
  }
  if (meta.owner != id_) return std::unexpected(conflict_write_error());
  return {};
}

klib::Future<DBResult<void>> DBContextWrite::read_box(Locked& l, DBBoxMeta& box, uint64_t pos, std::span<uint8_t> out) {
  auto m = co_await box.lock();
  co_return read_box_held(l, *m, pos, out);
}

DBResult<void> DBContextWrite::read_box_held(Locked& l, DBBoxMetaData& m, uint64_t pos, std::span<uint8_t> out) {
  SingleStorageManager& sm = l.storage();
  PageGeometry pages = l.db().pages();
  if (!m.chunks) return std::unexpected(removed_box_meta_error());
  if (is_direct_access(m.effective_data_type())) {
    read_piece_clipped(sm, *m.chunks, pos, out);
    return {};
  }
  if (!m.held_by(l.txn().id())) return DBCacheWrite::read(m, out, pos, sm, pages);
  uint64_t view = m.view_len();
  DBResult<void> result;
  copy_held_pages(m.ctx_pages, pages, pos, out, [&](uint64_t at, std::span<uint8_t> dest) {
    if (at < view && result)
      result = DBCacheWrite::read(m, dest.first(std::min(view - at, dest.size())), at, sm, pages);
  });
  return result;
}

klib::Future<DBResult<void>> DBContextWrite::write_box(Locked& l, DBBoxMeta& box, uint64_t pos,
                                                       std::span<const uint8_t> data) {
  SingleStorageManager& sm = l.storage();
  PageGeometry pages = l.db().pages();
  auto m = co_await box.lock();
  // Checked before the box is taken, so that a stale handle leaves no hold on a record that is gone.
  if (!m->chunks) co_return std::unexpected(removed_box_meta_error());
  if (auto r = l.txn().take(*m); !r) co_return r;
  uint64_t view = m->view_len();
  DBResult<void> result;
  for_each_page(pages, pos, data.size(), [&](uint64_t s, uint64_t o, uint64_t done, uint64_t k) {
    if (!result) return;
    if (k == pages.size) {
      std::memcpy(m->ctx_pages.get_or_insert_for_overwrite(s).view.data(), data.data() + done, k);
      return;
    }
    auto [row, existed] = m->ctx_pages.get_or_insert(s);
    // Copy-on-write: a page written in part starts from its committed bytes.
    if (!existed && s < view) {
      result = DBCacheWrite::read(*m, row.first(std::min(view - s, pages.size)), s, sm, pages);
      if (!result) return;
    }
    std::memcpy(row.data() + o, data.data() + done, k);
  });
  co_return result;
}

klib::Future<DBResult<void>> DBContextWrite::set_box_len(Locked& l, DBBoxMeta& box, uint64_t len) {
  SingleStorageManager& sm = l.storage();
  PageGeometry pages = l.db().pages();
  auto m = co_await box.lock();
  if (!m->chunks) co_return std::unexpected(removed_box_meta_error());
  if (auto r = l.txn().take(*m); !r) co_return r;
  uint64_t old = std::exchange(m->ctx_len, len);
  if (len < old && m->ctx_pages.len() > 0) {
    uint64_t from = align_up(len, pages.size);
    uint64_t to = align_up(old, pages.size);
    if (from < to) drop_pages_from(m->ctx_pages, pages.size, from, to);
  }
  // The bytes of a direct-access box never pass through the transaction's pages.
  if (len > old && !is_direct_access(m->effective_data_type())) co_return zero_grown(*m, sm, pages, old, len);
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> DBContextWrite::set_box_data_type(Locked& l, DBBoxMeta& box, DBBoxDataType ty) {
  auto m = co_await box.lock();
  if (auto r = l.txn().take(*m); !r) co_return r;
  if (is_direct_access(m->ctx_data_type) && is_direct_access(ty)) m->ctx_len = m->storage_len;
  m->ctx_data_type = uint16_t(ty);
  m->ctx_flags |= kCtxTypeSet;
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> DBContextWrite::lock_box(Locked& l, DBBoxMeta& box) {
  auto m = co_await box.lock();
  if (!m->chunks) co_return std::unexpected(removed_box_meta_error());
  co_return l.txn().take(*m);
}

klib::Future<DBResult<void>> DBContextWrite::remove_box(Locked& l, uint32_t box_id) {
  auto handle = co_await DBCacheWrite::box_entry(l.db(), l.storage(), box_id);
  if (!handle) co_return std::unexpected(handle.error());
  auto m = co_await (*handle)->lock();
  if (auto r = l.txn().take(*m); !r) co_return r;
  m->ctx_flags |= kCtxRemove;
  co_return DBResult<void>{};
}

klib::Future<DBResult<DBBoxMetaHandle>> DBContextWrite::create_box(Locked& l, uint64_t len) {
  auto handle = co_await DBCacheWrite::create_box(l.db(), l.storage(), l.txn().id(), len);
  if (!handle) co_return handle;
  auto m = co_await (*handle)->lock();
  l.txn().touched_.push(m->id);
  co_return handle;
}

klib::Future<DBResult<void>> DBContextWrite::commit_inner(Locked& l, bool release_holds) {
  DB& db = l.db();
  SingleStorageManager& sm = l.storage();
  DBContextWrite& txn = l.txn();
  uint64_t p = db.page_size();
  auto fail = [&](DBError e) {
    db.core().set_dirty();
    return std::unexpected(std::move(e));
  };
  {
    auto boxes = co_await db.core().cache().boxes.lock();
    klib::HybridVec<size_t, 16> removed;
    for (size_t i = 0; i < txn.touched_.len(); ++i) {
      uint32_t id = txn.touched_[i];
      auto it = boxes->find(id);
      if (it == boxes->end()) continue;
      DBBoxMetaHandle handle = it->second;
      auto m = co_await handle->lock();
      // Only a hold on this very record counts: a box id may have been given to a new box.
      if (!m->held_by(txn.id_)) continue;
      if (release_holds) m->ctx_flags &= ~kCtxTouched;
      if (m->ctx_flags & kCtxRemove) {
        m->ctx_flags &= ~kCtxTouched;
        boxes->erase(id);
        if (auto r = co_await db.core().remove_boxes(sm, *m); !r) co_return fail(r.error());
        removed.push(i);
        continue;
      }
      if (m->ctx_flags & kCtxCreated) m->ctx_flags &= ~(kCtxRemove | kCtxCreated);
      if (m->ctx_flags & kCtxTypeSet) {
        auto pending = co_await db.core().cache().pending.lock();
        DBCacheWrite::start_cache_state(*m, *pending);
        m->cache_flags |= kCacheTypeCached;
        if (is_direct_access(m->cache_data_type) && !is_direct_access(m->ctx_data_type)) m->cache_len = m->storage_len;
        m->cache_data_type = m->ctx_data_type;
        m->ctx_flags &= ~kCtxTypeSet;
      }
      if (is_direct_access(m->effective_data_type())) {
        // The bytes of a direct-access box live in the file only.
        m->ctx_len = m->storage_len;
      } else {
        if (m->ctx_len != m->view_len()) {
          auto pending = co_await db.core().cache().pending.lock();
          DBCacheWrite::start_cache_state(*m, *pending);
          m->cache_len = m->ctx_len;
        }
        if (m->ctx_pages.len() > 0) {
          auto pending = co_await db.core().cache().pending.lock();
          DBCacheWrite::start_cache_state(*m, *pending);
          if (m->cache_pages.len() == 0) {
            // Nothing cached yet: the transaction's pages become the cache's as they are, without a copy.
            pending->cached_bytes += p * m->ctx_pages.len();
            std::swap(m->cache_pages, m->ctx_pages);
          }
          m->cache_pages.reserve(m->cache_pages.len() + m->ctx_pages.len());
          for (const auto& [start, row] : m->ctx_pages.index()) {
            auto cached = m->cache_pages.get_or_insert_for_overwrite(start);
            if (!cached.existed) pending->cached_bytes += p;
            std::memcpy(cached.view.data(), m->ctx_pages.view(row).data(), p);
          }
          m->ctx_pages.clear();
        }
      }
      m->committed_len = m->ctx_len;
    }
    // Later positions first: moving the last id into a removed place keeps the smaller positions valid.
    for (size_t k = removed.len(); k-- > 0;) txn.touched_.swap_remove(removed[k]);
  }

  uint64_t limit = db.config().options.write_cache_limit;
  uint64_t cached, removed_bytes;
  {
    auto pending = co_await db.core().cache().pending.lock();
    cached = pending->cached_bytes;
    removed_bytes = pending->removed_bytes;
  }
  if (removed_bytes >= limit / 2 || 2 * cached >= limit) {
    if (auto r = co_await db.core().sync_held(sm); !r) co_return std::unexpected(r.error());
  }
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> DBContextWrite::commit(DBContextWrite txn) {
  if (!txn.touched_.empty()) {
    DBResult<void> r;
    {
      auto l = co_await txn.lock();
      r = co_await commit_inner(l, true);
    }
    // Returning drops the transaction unreleased, which aborts what is left of it.
    if (!r) co_return r;
  }
  co_await txn.release();
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> DBContextWrite::commit_and_sync(Locked& l) {
  if (auto r = co_await commit_inner(l, false); !r) co_return r;
  co_return co_await l.db().core().sync_held(l.storage());
}

klib::Future<void> DBContextWrite::release() {
  {
    auto reg = co_await db_->core().ctx_registry().lock();
    reg->live.erase(id_);
  }
  released_ = true;
  db_->core().touch();
}

klib::Future<DBResult<void>> DBContextWrite::abort(std::shared_ptr<DB> db, Touched touched, uint32_t id) {
  uint64_t p = db->page_size();
  {
    auto sm = co_await db->core().storage_lock().lock();
    auto boxes = co_await db->core().cache().boxes.lock();
    for (uint32_t box_id : touched) {
      auto it = boxes->find(box_id);
      if (it == boxes->end()) continue;
      DBBoxMetaHandle handle = it->second;
      auto m = co_await handle->lock();
      if (!m->held_by(id)) continue;
      uint8_t flags = std::exchange(m->ctx_flags, 0);
      m->owner = UINT32_MAX;
      m->ctx_len = m->view_len();
      m->ctx_data_type = m->effective_data_type();
      if (flags & kCtxCreated) {
        boxes->erase(box_id);
        if (auto r = co_await db->core().remove_boxes(*sm, *m); !r) {
          db->core().set_dirty();
          co_return r;
        }
        continue;
      }
      // A large page buffer is given back; a small one is kept for the next transaction.
      if (p == 0 || m->ctx_pages.buffer_capacity() / p > 7) {
        m->ctx_pages = klib::RowList(p);
      } else {
        m->ctx_pages.clear();
      }
    }
  }
  auto reg = co_await db->core().ctx_registry().lock();
  reg->live.erase(id);
  db->core().touch();
  co_return DBResult<void>{};
}

}  // namespace kdb
