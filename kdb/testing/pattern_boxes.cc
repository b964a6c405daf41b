/*
 * Fills boxes with bytes computed from box id and position, and later recomputes the same bytes to
 * check them, so that no expected copy has to be kept. Creating and removing go through a write
 * transaction whose lock ends before the commit takes the transaction over; an early return on
 * error skips the commit. Checking reads through a plain context, slice by slice, and stops at the
 * first difference.
 */
#include "kdb/testing/pattern_boxes.h"

#include "kdb/db_cache/db_cache_write.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"

namespace kdb::testing {

namespace {

// Boxes are written in slices so that no test holds a whole large box in memory twice.
constexpr uint64_t kSlice = 1 << 20;

std::vector<uint8_t> pattern(uint32_t id, uint64_t pos, uint64_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint64_t i = 0; i < n; ++i) bytes[i] = pattern_byte(id, pos + i);
  return bytes;
}

}  // namespace

uint8_t pattern_byte(uint32_t id, uint64_t pos) {
  // Eight positions share one mixed word and each takes one byte of it: position 13 uses word 1
  // shifted right by 40 bits. Adding 1 to the id keeps box 0 from starting with a zero word.
  uint64_t x = (uint64_t(id) + 1) * 0x9E3779B97F4A7C15ull + (pos / 8) * 0xBF58476D1CE4E5B9ull;
  return uint8_t((x ^ (x >> 29)) >> (8 * (pos % 8)));
}

klib::Future<DBResult<std::vector<uint32_t>>> create_pattern_boxes(std::shared_ptr<DB> db, std::vector<uint64_t> lens) {
  DBContextWrite txn = co_await db->context();
  std::vector<uint32_t> ids;
  {
    auto l = co_await txn.lock();
    for (uint64_t len : lens) {
      auto box = co_await DBContextWrite::create_box(l, len);
      if (!box) co_return std::unexpected(box.error());
      // The guard is a temporary, so the box is unlocked again before `write_box` runs.
      uint32_t id = (co_await (*box)->lock())->id;
      for (uint64_t pos = 0; pos < len; pos += kSlice) {
        auto bytes = pattern(id, pos, std::min(kSlice, len - pos));
        if (auto r = co_await DBContextWrite::write_box(l, **box, pos, bytes); !r) co_return std::unexpected(r.error());
      }
      ids.push_back(id);
    }
  }
  if (auto r = co_await DBContextWrite::commit(std::move(txn)); !r) co_return std::unexpected(r.error());
  co_return ids;
}

klib::Future<DBResult<void>> remove_pattern_boxes(std::shared_ptr<DB> db, std::vector<uint32_t> ids) {
  DBContextWrite txn = co_await db->context();
  {
    auto l = co_await txn.lock();
    for (uint32_t id : ids) {
      if (auto r = co_await DBContextWrite::remove_box(l, id); !r) co_return r;
    }
  }
  co_return co_await DBContextWrite::commit(std::move(txn));
}

klib::Future<DBResult<bool>> holds_pattern(std::shared_ptr<DB> db, uint32_t id, uint64_t len) {
  DBContext ctx(*db);
  co_await ctx.lock_into();
  auto box = co_await DBCacheWrite::box_entry(*db, **ctx.guard(), id);
  if (!box) co_return std::unexpected(box.error());
  // A wrong length is an answer, not an error, and settles the matter before any bytes are read.
  if ((co_await (*box)->lock())->view_len() != len) co_return false;
  std::vector<uint8_t> got;
  for (uint64_t pos = 0; pos < len; pos += kSlice) {
    got.resize(std::min(kSlice, len - pos));
    if (auto r = co_await ctx.read_box_cached(**box, pos, got); !r) co_return std::unexpected(r.error());
    if (got != pattern(id, pos, got.size())) co_return false;
  }
  co_return true;
}

}  // namespace kdb::testing
