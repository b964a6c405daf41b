#include "kdb/db_structure/db_box.h"

#include <cstring>

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_utils/fatal.h"

namespace kdb {

namespace {

template <class T>
BoxResult<T> to_box(DBResult<T> r) {
  if (!r) return std::unexpected(GeneralError(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

klib::Future<BoxResult<void>> DBBox::read(DBContext& ctx, uint64_t pos, std::span<uint8_t> out) const {
  co_return to_box(co_await ctx.read_box_cached(*inner_, pos, out));
}

klib::Future<BoxResult<void>> DBBox::read(DBContextWriteLocked& ctx, uint64_t pos, std::span<uint8_t> out) const {
  co_return to_box(co_await DBContextWrite::read_box(ctx, *inner_, pos, out));
}

klib::Future<BoxResult<void>> DBBox::write(DBContextWriteLocked& ctx, uint64_t pos,
                                           std::span<const uint8_t> data) const {
  co_return to_box(co_await DBContextWrite::write_box(ctx, *inner_, pos, data));
}

klib::Future<BoxResult<void>> DBBox::set_len(DBContextWriteLocked& ctx, uint64_t len) const {
  co_return to_box(co_await DBContextWrite::set_box_len(ctx, *inner_, len));
}

klib::Future<BoxResult<void>> DBBox::ensure_len(DBContextWriteLocked& ctx, uint64_t len) const {
  uint64_t present;
  {
    auto meta = co_await inner_->lock();
    bool held = meta->held_by(ctx.txn().id());
    KDB_CHECK(held || ctx.guard().has_value(), "write transaction used without its storage guard");
    present = held ? meta->ctx_len : meta->view_len();
  }
  if (present >= len) co_return BoxResult<void>{};
  co_return co_await set_len(ctx, len);
}

klib::Future<BoxResult<void>> DBBox::read_direct(DBStorageContext& ctx, uint64_t pos, std::span<uint8_t> out) const {
  co_return to_box(co_await ctx.read_box_direct(*inner_, pos, out));
}

klib::Future<BoxResult<void>> DBBox::write_direct(DBStorageContext& ctx, uint64_t pos,
                                                  std::span<const uint8_t> data) const {
  co_return to_box(co_await ctx.write_box_direct(*inner_, pos, data));
}

klib::Future<BoxResult<void>> DBBox::ensure_len_direct(DBStorageContext& ctx, uint64_t len) const {
  uint64_t present;
  {
    auto meta = co_await inner_->lock();
    present = meta->storage_len;
  }
  if (present >= len) co_return BoxResult<void>{};
  co_return to_box(co_await ctx.resize_box_direct(*inner_, len));
}

klib::Future<BoxResult<void>> box_read(DBContext& ctx, const DBBox& box, uint64_t pos, std::span<uint8_t> out) {
  return box.read(ctx, pos, out);
}
klib::Future<BoxResult<void>> box_read(DBStorageContext& ctx, const DBBox& box, uint64_t pos, std::span<uint8_t> out) {
  return box.read_direct(ctx, pos, out);
}
klib::Future<BoxResult<void>> box_read(DBContextWriteLocked& ctx, const DBBox& box, uint64_t pos,
                                       std::span<uint8_t> out) {
  return box.read(ctx, pos, out);
}
klib::Future<BoxResult<void>> box_write(DBContext&, const DBBox&, uint64_t, std::span<const uint8_t>) {
  klib::fatal("a read context cannot write a box");
}
klib::Future<BoxResult<void>> box_write(DBStorageContext& ctx, const DBBox& box, uint64_t pos,
                                        std::span<const uint8_t> data) {
  return box.write_direct(ctx, pos, data);
}
klib::Future<BoxResult<void>> box_write(DBContextWriteLocked& ctx, const DBBox& box, uint64_t pos,
                                        std::span<const uint8_t> data) {
  return box.write(ctx, pos, data);
}
klib::Future<BoxResult<void>> box_ensure_len(DBContext&, const DBBox&, uint64_t) {
  klib::fatal("a read context cannot resize a box");
}
klib::Future<BoxResult<void>> box_ensure_len(DBStorageContext& ctx, const DBBox& box, uint64_t len) {
  return box.ensure_len_direct(ctx, len);
}
klib::Future<BoxResult<void>> box_ensure_len(DBContextWriteLocked& ctx, const DBBox& box, uint64_t len) {
  return box.ensure_len(ctx, len);
}

BoxResult<void> DBBox::read_storage(DBBoxMetaData& meta, const SingleStorageManager& sm, PageGeometry pages,
                                    uint64_t pos, std::span<uint8_t> out) {
  if (!meta.chunks) return std::unexpected(GeneralError(removed_box_meta_error()));
  read_through_pages(meta.ctx_pages, sm, *meta.chunks, pages, pos, out);
  return {};
}

BoxResult<void> DBBox::write_storage(DBBoxMetaData& meta, const SingleStorageManager& sm, PageGeometry pages,
                                     uint64_t pos, std::span<const uint8_t> data) {
  if (!meta.chunks) return std::unexpected(GeneralError(removed_box_meta_error()));
  for_each_page(pages, pos, data.size(), [&](uint64_t s, uint64_t o, uint64_t done, uint64_t k) {
    if (k == pages.size) {
      std::memcpy(meta.ctx_pages.get_or_insert_for_overwrite(s).view.data(), data.data() + done, k);
      return;
    }
    auto [row, existed] = meta.ctx_pages.get_or_insert(s);
    // A new row starts from the file's bytes, as far as the piece reaches.
    if (!existed) read_piece_clipped(sm, *meta.chunks, s, row);
    std::memcpy(row.data() + o, data.data() + done, k);
  });
  return {};
}

}  // namespace kdb
