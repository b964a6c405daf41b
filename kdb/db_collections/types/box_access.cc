/*
 * Gives the three context kinds one set of overloads for a box's length, reads, prefetching and
 * resizing, so that a collection operation can be a template over its context. The overloads
 * differ in which state they consult: committed state for a read context, storage for the direct
 * one, and for a write transaction its own state where it holds the box. The `_held` functions
 * take a record the caller has already locked; `box_len` locks it and then calls its `_held` form.
 */
#include "kdb/db_collections/types/box_access.h"

#include <array>
#include <initializer_list>

#include "kdb/db_utils/fatal.h"

namespace kdb {

// The record is unlocked again on return, so the length is a snapshot. A caller that already has
// the record locked uses `box_len_held`.
klib::Future<uint64_t> box_len(DBContext& ctx, const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return box_len_held(ctx, *meta);
}

klib::Future<uint64_t> box_len(DBStorageContext& ctx, const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return box_len_held(ctx, *meta);
}

klib::Future<uint64_t> box_len(DBContextWriteLocked& ctx, const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return box_len_held(ctx, *meta);
}

uint64_t box_len_held(DBContext&, const DBBoxMetaData& meta) { return meta.view_len(); }

uint64_t box_len_held(DBStorageContext&, const DBBoxMetaData& meta) { return meta.storage_len; }

// A transaction that cut a 19-byte box to 16 sees 16 here, while one that does not hold the box
// still gets the committed 19.
uint64_t box_len_held(DBContextWriteLocked& ctx, const DBBoxMetaData& meta) {
  return meta.held_by(ctx.txn().id()) ? meta.ctx_len : meta.view_len();
}

DBResult<void> box_read_held(DBContext& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out) {
  return ctx.read_box_held(meta, pos, out);
}

DBResult<void> box_read_held(DBStorageContext& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out) {
  return ctx.read_box_held(meta, pos, out);
}

DBResult<void> box_read_held(DBContextWriteLocked& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out) {
  return DBContextWrite::read_box_held(ctx, meta, pos, out);
}

namespace {

// The committed pages a read of the box consults before the file.
const klib::RowList* cached_rows(const DBBoxMetaData& meta) {
  return (meta.cache_flags & kCacheCached) ? &meta.cache_pages : nullptr;
}

// Drops null and empty lists and keeps the order of the rest. `used` has room for two, so a caller
// may pass at most two lists. A box without chunks has nothing to load.
void prefetch_rows(std::initializer_list<const klib::RowList*> rows, const DBBoxMetaData& meta,
                   const SingleStorageManager& sm, PageGeometry pages, std::span<const uint64_t> positions,
                   uint64_t len) {
  if (!meta.chunks) return;
  std::array<const klib::RowList*, 2> used{};
  size_t n = 0;
  for (const klib::RowList* r : rows) {
    if (r && r->len() != 0) used[n++] = r;
  }
  prefetch_through_pages(std::span(used).first(n), sm, *meta.chunks, pages, positions, len);
}

}  // namespace

void box_prefetch_held(DBContext& ctx, const DBBoxMetaData& meta, std::span<const uint64_t> positions, uint64_t len) {
  prefetch_rows({cached_rows(meta)}, meta, **ctx.guard(), ctx.db().pages(), positions, len);
}

void box_prefetch_held(DBStorageContext& ctx, const DBBoxMetaData& meta, std::span<const uint64_t> positions,
                       uint64_t len) {
  prefetch_rows({}, meta, ctx.storage(), ctx.db().pages(), positions, len);
}

void box_prefetch_held(DBContextWriteLocked& ctx, const DBBoxMetaData& meta, std::span<const uint64_t> positions,
                       uint64_t len) {
  // The transaction's own pages go before the committed cached ones. When it does not hold the
  // box, `ctx_pages` is not its own and is left out; for a direct-access box both lists are.
  const bool direct = is_direct_access(meta.effective_data_type());
  const bool held = meta.held_by(ctx.txn().id());
  prefetch_rows({direct || !held ? nullptr : &meta.ctx_pages, direct ? nullptr : cached_rows(meta)}, meta,
                ctx.storage(), ctx.db().pages(), positions, len);
}

// Exists so that templates over the context compile for reads too. It is no coroutine, so the
// process stops at the call itself, not at the await.
klib::Future<BoxResult<void>> box_set_len(DBContext&, const DBBox&, uint64_t) {
  klib::fatal("a read context cannot resize a box");
}

klib::Future<BoxResult<void>> box_set_len(DBStorageContext& ctx, const DBBox& box, uint64_t len) {
  auto r = co_await ctx.resize_box_direct(*box.inner(), len);
  // The database error travels inside a `GeneralError`, from which `box_error` takes it out again.
  if (!r) co_return std::unexpected(GeneralError(std::move(r.error())));
  co_return BoxResult<void>{};
}

klib::Future<BoxResult<void>> box_set_len(DBContextWriteLocked& ctx, const DBBox& box, uint64_t len) {
  return box.set_len(ctx, len);
}

DBError box_error(GeneralError error) {
  if (const DBError* db = error.db_error()) return *db;
  return DBError::err(std::move(error));
}

}  // namespace kdb
