#include "kdb/db_collections/types/box_access.h"

#include "kdb/db_utils/fatal.h"

namespace kdb {

klib::Future<uint64_t> box_len(DBContext&, const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return meta->view_len();
}

klib::Future<uint64_t> box_len(DBStorageContext&, const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return meta->storage_len;
}

klib::Future<DBResult<void>> box_read(DBContext& ctx, const DBBox& box, uint64_t pos, std::span<uint8_t> out) {
  co_return co_await ctx.read_box_cached(*box.inner(), pos, out);
}

klib::Future<DBResult<void>> box_read(DBStorageContext& ctx, const DBBox& box, uint64_t pos, std::span<uint8_t> out) {
  uint64_t capacity;
  {
    auto meta = co_await box.inner()->lock();
    if (!meta->chunks) co_return std::unexpected(removed_box_meta_error());
    capacity = meta->capacity();
  }
  if (pos > capacity || out.size() > capacity - pos) co_return std::unexpected(DBError(DBErrorKind::InvalidRange));
  co_return co_await ctx.read_box_direct(*box.inner(), pos, out);
}

klib::Future<DBResult<void>> box_write(DBContext&, const DBBox&, uint64_t, std::span<const uint8_t>) {
  klib::fatal("a read context cannot write a box");
}

klib::Future<DBResult<void>> box_write(DBStorageContext& ctx, const DBBox& box, uint64_t pos,
                                       std::span<const uint8_t> data) {
  co_return co_await ctx.write_box_direct(*box.inner(), pos, data);
}

klib::Future<DBResult<void>> box_set_len(DBContext&, const DBBox&, uint64_t) {
  klib::fatal("a read context cannot resize a box");
}

klib::Future<DBResult<void>> box_set_len(DBStorageContext& ctx, const DBBox& box, uint64_t len) {
  co_return co_await ctx.resize_box_direct(*box.inner(), len);
}

}  // namespace kdb
