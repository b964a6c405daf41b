/*
 * Loads index parts and turns their items into checked byte ranges. open() works from the tail
 * back to the meta, lists the levels, which lie one after another with level 0 first, and fills
 * stack_ from the root down. After that next_block() and seek_block() move the same cursors, and
 * descend() swaps the parts below the point where the path changes. A cursor names the next item
 * to take, so the part loaded beneath a level belongs to the item before that cursor.
 */
#include "klib/storage/column/column_index.h"

#include "klib/compression/compression.h"
#include "klib/serialize/self_compress_data.h"
#include "klib/serialize/value_codec/value_codec.h"
#include "klib/storage/column/sorted_delta_list.h"
#include "klib/storage/num_compactor/num_compactor.h"
#include "klib/utils/array_utils/backward_varint.h"
#include "klib/utils/compact_int/compact_int.h"

namespace klib {
namespace {

std::unexpected<ColumnStorageError> data_error(std::string_view text) {
  return std::unexpected(ColumnStorageError::data(text));
}

}  // namespace

ColumnResult<ColumnIndex> ColumnIndex::lookup(std::span<const uint8_t> container, uint64_t pos, uint64_t len,
                                              size_t columns, const ColumnCompressConfig& cfg, uint64_t child_base,
                                              uint64_t child_limit) {
  // Subtracting, instead of adding pos + len, keeps huge values from wrapping past the check.
  if (pos > container.size() || len > container.size() - pos) return data_error("Column index part out of range");
  auto part = container.subspan(pos, len);
  auto n = read_varint_u32(part);
  if (!n) return std::unexpected(ColumnStorageError::serialize(CSSerializeErr::compact_int(n.error())));
  // This bound comes before the count sizes the lists decoded below.
  if (n->value > kMaxColumnBlockRows) return data_error("Too many items in a column index part");
  ColumnIndex index;
  index.pos = pos;
  index.child_base = child_base;
  index.child_limit = child_limit;
  size_t at = n->len;
  auto first_rows = decode_row_group(n->value, columns, cfg, part.subspan(at));
  if (!first_rows) return std::unexpected(std::move(first_rows.error()));
  index.first_rows = std::move(first_rows->first);
  at += first_rows->second;

  auto numbers = load_column_block(cfg.num_compress.ty, at, part);
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  auto offsets = decode_sorted_u32(uint64_t{n->value} + 1, numbers->content);
  if (!offsets) return std::unexpected(std::move(offsets.error()));
  auto row_starts = decode_sorted_u32(uint64_t{n->value} + 1, numbers->content.subspan(offsets->second));
  if (!row_starts) return std::unexpected(std::move(row_starts.error()));
  index.offsets = std::move(offsets->first);
  index.row_starts = std::move(row_starts->first);
  return index;
}

// `i` must be below size(), as entries i and i + 1 are read unchecked. Zero rows pass here;
// next_block() and seek_block() refuse them at level 0.
ColumnResult<ColumnItemRef> ColumnIndex::item(uint32_t i) const {
  uint32_t o0 = offsets[i], o1 = offsets[i + 1], r0 = row_starts[i], r1 = row_starts[i + 1];
  // With o0 <= o1, testing the end alone bounds the range. For offsets 0, 100, 250 and child_base
  // 1000, item 1 is 150 bytes at 1100.
  if (o1 < o0 || child_base + o1 > child_limit) return data_error("Column index item out of range");
  if (r1 < r0 || r1 - r0 > kMaxColumnBlockRows) return data_error("Column index item with wrong rows");
  return ColumnItemRef{child_base + o0, uint64_t{o1} - o0, r0, r1 - r0};
}

ColumnResult<ColumnIndexReader> ColumnIndexReader::open(std::span<const uint8_t> container, size_t columns) {
  ColumnIndexReader reader;
  reader.container_ = container;
  reader.columns_ = columns;

  // A 64-bit varint takes at most 10 bytes, so no more of the end is needed.
  BackwardVarintCursor cursor(container.last(std::min<size_t>(container.size(), 10)));
  auto tail = read_varint_backward(cursor);
  if (!tail) {
    return std::unexpected(ColumnStorageError::serialize(CSSerializeErr::compact_int(
        tail.error() == BackwardVarintError::kIllegalData ? CompactIntError::Kind::VarintIllegalData
                                                          : CompactIntError::Kind::VarintReadUnexpectedEnd)));
  }
  uint64_t meta_end = container.size() - tail->len;
  if (tail->value > meta_end) return data_error("Column meta out of range");
  // In a 1000-byte container ending in 0x51, the meta is the 81 bytes from 918 up to 999.
  uint64_t meta_start = meta_end - tail->value;
  std::vector<uint8_t> meta_doc;
  if (auto r = decompress(CompressMethod::Lz4Block, container.subspan(meta_start, tail->value), meta_doc); !r) {
    return std::unexpected(ColumnStorageError::io(std::move(r.error())));
  }
  auto meta = decode_value_document<ColumnIndexMeta>(meta_doc);
  if (!meta) return std::unexpected(ColumnStorageError::err(meta.error().message()));
  reader.meta_ = std::move(*meta);

  // Without a level, the root computed below would wrap around.
  if (reader.meta_.index_lens.empty()) return data_error("Column index has no level");
  uint64_t start = reader.meta_.index_start;
  for (uint32_t len : reader.meta_.index_lens) {
    // start is tested first so that the subtraction cannot wrap.
    if (start > meta_start || len > meta_start - start) return data_error("Column index out of range");
    reader.level_start_.push_back(start);
    reader.level_len_.push_back(len);
    start += len;
  }

  size_t root = reader.levels() - 1;
  uint64_t child_base = root == 0 ? 0 : reader.level_start_[root - 1];
  // Level 0 points at the row groups, which lie before the index; a higher level points into the
  // level below it.
  uint64_t child_limit = root == 0 ? reader.meta_.index_start : child_base + reader.level_len_[root - 1];
  auto part = ColumnIndex::lookup(container, reader.level_start_[root], reader.level_len_[root], columns,
                                  reader.meta_.cmp, child_base, child_limit);
  if (!part) return std::unexpected(std::move(part.error()));
  reader.stack_.push_back(std::move(*part));
  while (reader.stack_.size() < reader.levels()) {
    ColumnIndex& parent = reader.stack_.back();
    if (parent.size() == 0) return data_error("Unexpected emtpy column index item");
    // Item 0 is loaded right here, so the parent goes on at 1, while the level-0 part stays at 0
    // and the first next_block() returns group 0. It is set before descend(), whose push_back may
    // move the stack and leave `parent` dangling.
    parent.cursor = 1;
    if (auto r = reader.descend(reader.stack_.size() - 1, 0); !r) return std::unexpected(std::move(r.error()));
  }
  return reader;
}

ColumnResult<void> ColumnIndexReader::descend(size_t depth, uint32_t item) {
  auto ref = stack_[depth].item(item);
  if (!ref) return std::unexpected(std::move(ref.error()));
  if (stack_.size() > depth + 1 && stack_[depth + 1].pos == ref->pos) return {};
  // With three levels, depth 0 loads level 1 and depth 1 loads level 0; the last depth has nothing
  // below it.
  size_t level = levels() - 2 - depth;  // the index level of the part to load
  uint64_t child_base = level == 0 ? 0 : level_start_[level - 1];
  uint64_t child_limit = level == 0 ? meta_.index_start : child_base + level_len_[level - 1];
  auto part = ColumnIndex::lookup(container_, ref->pos, ref->len, columns_, meta_.cmp, child_base, child_limit);
  if (!part) return std::unexpected(std::move(part.error()));
  // Cutting the stack after a good load drops the deeper parts of the old path; a failed load
  // leaves them in place.
  stack_.resize(depth + 1);
  stack_.push_back(std::move(*part));
  return {};
}

ColumnResult<std::optional<ColumnItemRef>> ColumnIndexReader::next_block() {
  for (;;) {
    // The deepest part that still has items.
    size_t depth = stack_.size();
    while (depth > 0 && stack_[depth - 1].cursor >= stack_[depth - 1].size()) --depth;
    if (depth == 0) return std::nullopt;
    ColumnIndex& part = stack_[depth - 1];
    // The cursor moves on before the item is checked, so a call after an error goes on with the
    // next item.
    uint32_t c = part.cursor++;
    if (depth == levels()) {
      auto ref = part.item(c);
      if (!ref) return std::unexpected(std::move(ref.error()));
      if (ref->rows == 0) return data_error("Unexpected emtpy column index");
      return ref;
    }
    if (auto r = descend(depth - 1, c); !r) return std::unexpected(std::move(r.error()));
    stack_.back().cursor = 0;
  }
}

ColumnResult<ColumnItemRef> ColumnIndexReader::seek_block(std::string_view a, std::string_view b) {
  for (size_t depth = 0;; ++depth) {
    ColumnIndex& part = stack_[depth];
    // A seek in an empty table ends here with an error, while next_block() reports the end.
    if (part.size() == 0) return data_error("Unexpected emtpy column index item");
    auto [found, i] = seek_rows(part.first_rows, a, b);
    // next_block() then goes on after this item, at this level as well as below.
    part.cursor = static_cast<uint32_t>(i) + 1;
    if (depth + 1 == levels()) {
      auto ref = part.item(static_cast<uint32_t>(i));
      if (!ref) return std::unexpected(std::move(ref.error()));
      if (ref->rows == 0) return data_error("Unexpected emtpy column index");
      return ref;
    }
    if (auto r = descend(depth, static_cast<uint32_t>(i)); !r) return std::unexpected(std::move(r.error()));
  }
}

}  // namespace klib
