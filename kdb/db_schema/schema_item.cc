/*
 * Turns the stored child list of a Node into lookup maps by box id and by path segment.
 * `load_schema_item` gets its table from `load_schema_table`, which opens and locks the list and
 * passes the guard to `read_schema_table` for decoding. The first failure ends the whole load, so
 * a caller gets a complete table or an error. The templates are instantiated at the end for two
 * context types, and another context needs its own lines there.
 */
#include "kdb/db_schema/schema_item.h"

#include <random>
#include <string_view>

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"

namespace kdb {

namespace {

// Drawn on the first call and then fixed: a seed that changed later would make existing
// `box_index` maps miss their own keys.
uint64_t process_seed() {
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) | rd();
  }();
  return seed;
}

// The length of the longest valid UTF-8 prefix of `bytes`.
size_t valid_utf8_prefix(std::span<const uint8_t> bytes) {
  // Drops one byte at a time from the end and validates again, so the bytes 61 62 FF give 2. An
  // empty prefix ends the loop with 0.
  size_t n = bytes.size();
  while (n > 0 && !klib::utf8_valid(bytes.first(n))) --n;
  return n;
}

}  // namespace

size_t BoxIndexHash::operator()(uint32_t id) const {
  uint64_t x = (id ^ process_seed()) * 0x9E3779B97F4A7C15ULL;
  // Folds the high bits, where the multiplication mixes best, into the low ones that may choose
  // the bucket.
  return size_t(x ^ (x >> 29));
}

DBError schema_name_not_found_error() { return DBError::owned(DBErrorKind::DBDataErr, "schema name not found"); }

DBResult<DBPathItem> name_segment(std::span<const uint8_t> bytes) {
  if (!klib::utf8_valid(bytes)) {
    // The error takes its own copy of the bytes, so it stays valid after the caller's buffer is
    // gone.
    return std::unexpected(DBError::utf8(Utf8Error{{bytes.begin(), bytes.end()}, valid_utf8_prefix(bytes)}));
  }
  return DBPathItem::from_str(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <class Ctx>
klib::Future<DBResult<SchemaTable>> read_schema_table(Ctx& ctx, DBCompactIntClusterList::Guard& list,
                                                      const BytesListCore& names) {
  auto clusters = co_await list.read_clusters(ctx);
  if (!clusters) co_return std::unexpected(std::move(clusters.error()));
  SchemaTable table;
  // Counts list elements, not map entries: repeated box ids or segments leave the maps smaller
  // than this.
  table.count = clusters->size();
  std::optional<BytesListCoreEditor> reader;  // opened at the first named child
  for (uint64_t i = 0; i < clusters->size(); ++i) {
    auto [raw_id, box_id] = (*clusters)[i];
    // For example, 14 is 3 * 4 + 2, a collection named by row 3, while 13 is 3 * 4 + 1, a node
    // with the numeric key 3.
    SchemaItemId id{raw_id};
    table.box_index[box_id] = i;
    std::optional<DBPathItem> segment;
    if (id.named()) {
      if (!reader) {
        auto opened = co_await names.editor(ctx);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        reader.emplace(std::move(*opened));
      }
      auto name = co_await reader->get(ctx, id.index());
      if (!name) co_return std::unexpected(std::move(name.error()));
      // The outer result reports a failed read; an empty inner value means the read worked but the
      // row does not exist.
      if (!*name) co_return std::unexpected(schema_name_not_found_error());
      auto seg = name_segment(**name);
      if (!seg) co_return std::unexpected(std::move(seg.error()));
      segment = std::move(*seg);
    } else {
      segment = DBPathItem::from_str(id.index());
    }
    // If two elements share a segment, the later one wins.
    table.children.insert_or_assign(std::move(*segment), SchemaChild{box_id, id.kind()});
  }
  co_return table;
}

template <class Ctx>
klib::Future<DBResult<SchemaTable>> load_schema_table(Ctx& ctx, DBBox box, const BytesListCore& names) {
  auto list = co_await DBCompactIntClusterList::open(ctx, std::move(box));
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto guard = co_await list->lock(ctx);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  // Awaiting here keeps `list` and `guard` alive in this coroutine until the table has been read.
  co_return co_await read_schema_table(ctx, *guard, names);
}

template <class Ctx>
klib::Future<DBResult<SchemaNode>> load_schema_item(Ctx& ctx, DBBox box, DBPath path, const BytesListCore& names) {
  // `box` is copied here because the finished Node takes it over below.
  auto table = co_await load_schema_table(ctx, box, names);
  if (!table) co_return std::unexpected(std::move(table.error()));
  co_return std::make_shared<DBSchemaItem>(std::move(box), SchemaItemState{std::move(path), std::move(*table), {}});
}

template klib::Future<DBResult<SchemaTable>> read_schema_table(DBContextWriteLocked&, DBCompactIntClusterList::Guard&,
                                                               const BytesListCore&);
template klib::Future<DBResult<SchemaTable>> read_schema_table(DBStorageContext&, DBCompactIntClusterList::Guard&,
                                                               const BytesListCore&);
template klib::Future<DBResult<SchemaTable>> load_schema_table(DBContextWriteLocked&, DBBox, const BytesListCore&);
template klib::Future<DBResult<SchemaTable>> load_schema_table(DBStorageContext&, DBBox, const BytesListCore&);
template klib::Future<DBResult<SchemaNode>> load_schema_item(DBContextWriteLocked&, DBBox, DBPath,
                                                             const BytesListCore&);
template klib::Future<DBResult<SchemaNode>> load_schema_item(DBStorageContext&, DBBox, DBPath, const BytesListCore&);

}  // namespace kdb
