/*
 * Decodes front-coded byte-string lists and walks them with a cursor. load_sorted_bytes_column
 * reads the lengths and the data, lets from_parts check them against each other, then walks the
 * list once so that each item passes through item_str. decode_row_group does this for one column
 * after another and copies the texts out. A list does not change once built: the position and the
 * rebuilt item live in the Cursor, which therefore has meaning only for the list it was started
 * on.
 */
#include "klib/storage/column/sorted_delta_list.h"

#include "klib/serialize/self_compress_data.h"
#include "klib/storage/num_compactor/num_compactor.h"
#include "klib/utils/array_utils/utf8_bytes.h"
#include "klib/utils/compact_int/compact_int.h"

namespace klib {
namespace {

std::unexpected<ColumnStorageError> structure_error() {
  return std::unexpected(ColumnStorageError::serialize(
      CSSerializeErr::unexpected_data_end(std::string(SortedDeltaBytesListCoreRaw::kTypeName))));
}

}  // namespace

ColumnResult<SortedDeltaBytesListCoreRaw> SortedDeltaBytesListCoreRaw::from_parts(std::vector<Item> items,
                                                                                  std::vector<uint8_t> data) {
  uint64_t prev_len = 0;
  uint64_t total = 0;
  for (const auto& item : items) {
    // prev_len starts at 0, so the same test forces prefix 0 on item 0. Items {0, 1}, {3, 1} fail
    // because 3 > 1. seek relies on this: resizing its buffer to a prefix longer than the item
    // before would pad it with zero bytes.
    if (item.prefix > prev_len) return structure_error();
    prev_len = uint64_t{item.prefix} + item.suffix;
    total += item.suffix;
  }
  // The sum must match exactly; seek slices data_ by the suffix lengths with no bounds check of
  // its own.
  if (total != data.size()) return structure_error();
  return SortedDeltaBytesListCoreRaw(std::move(items), std::move(data));
}

void SortedDeltaBytesListCoreRaw::seek(Cursor& cursor, size_t index) const {
  if (items_.empty()) return;
  auto suffix = [&](size_t at, size_t len) {
    return std::string_view(reinterpret_cast<const char*>(data_.data()) + at, len);
  };
  // Items can only be rebuilt from the one before, so a smaller index starts over. Past the end
  // current_ equals size(), which makes a later seek to a real item restart here too.
  if (!cursor.started_ || index < cursor.current_) {
    cursor.started_ = true;
    cursor.past_end_ = false;
    cursor.current_ = 0;
    // data_pos_ is the offset of the next item's suffix; item 0 has no prefix, so its text is the
    // first suffix alone.
    cursor.data_pos_ = items_[0].suffix;
    cursor.buf_.assign(suffix(0, items_[0].suffix));
  }
  while (cursor.current_ < index && !cursor.past_end_) {
    if (cursor.current_ + 1 == items_.size()) {
      cursor.past_end_ = true;
      cursor.buf_.clear();
      cursor.current_ = items_.size();
      break;
    }
    const Item& next = items_[cursor.current_ + 1];
    // From "abc", an item {1, 2} cuts the buffer to "a" and appends the next two data bytes "de",
    // giving "ade".
    cursor.buf_.resize(next.prefix);
    cursor.buf_.append(suffix(cursor.data_pos_, next.suffix));
    cursor.data_pos_ += next.suffix;
    ++cursor.current_;
  }
}

std::string_view SortedDeltaBytesListCoreRaw::item_str(const Cursor& cursor) {
  return compact_arr_text(as_bytes_of(cursor.buf_));
}

ColumnResult<std::pair<SortedDeltaBytesListCoreRaw, size_t>> load_sorted_bytes_column(uint32_t count,
                                                                                      const ColumnCompressConfig& cfg,
                                                                                      std::span<const uint8_t> bytes) {
  // Checked first because count sizes the vectors below.
  if (count > kMaxColumnBlockRows) return std::unexpected(ColumnStorageError::data("Too many items in a column"));
  auto numbers = load_column_block(cfg.num_compress.ty, 0, bytes);
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  // Two lists back to back: the prefix lengths, then the suffix lengths.
  std::vector<uint32_t> lens;
  size_t used = 0;
  // Both passes append to lens, so item i has its prefix length at lens[i] and its suffix length
  // at lens[count + i]. A count of 0 uses no bytes.
  for (int list = 0; list < 2; ++list) {
    auto n = decode_no_order_u32(count, numbers->content.subspan(used), lens);
    if (!n) return std::unexpected(ColumnStorageError::num(std::move(n.error())));
    used += *n;
  }
  // Inline number lists end where their bytes end; a compressed block ends after its stored length.
  size_t pos = cfg.num_compress.ty == CompressMethod::Stored ? used : numbers->end;

  std::vector<uint8_t> data;
  if (cfg.compress.ty == CompressMethod::Stored) {
    auto len = read_varint_u64(bytes.subspan(pos));
    if (!len) return std::unexpected(ColumnStorageError::serialize(CSSerializeErr::compact_int(len.error())));
    pos += len->len;
    // Compared with the bytes left, not as pos + length, since a 64-bit length could wrap that
    // sum.
    if (len->value > bytes.size() - pos)
      return std::unexpected(ColumnStorageError::data("Column data runs past the end"));
    data.assign(bytes.begin() + static_cast<ptrdiff_t>(pos), bytes.begin() + static_cast<ptrdiff_t>(pos + len->value));
    pos += len->value;
  } else {
    auto block = load_column_block(cfg.compress.ty, pos, bytes);
    if (!block) return std::unexpected(std::move(block.error()));
    data = std::move(block->owned);
    pos = block->end;
  }

  std::vector<SortedDeltaBytesListCoreRaw::Item> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Lengths above 16 bits are outside the format.
    if (lens[i] > 0xFFFF || lens[count + i] > 0xFFFF) return structure_error();
    // The check above makes both narrowing casts lossless.
    items[i] = {static_cast<uint16_t>(lens[i]), static_cast<uint16_t>(lens[count + i])};
  }
  auto list = SortedDeltaBytesListCoreRaw::from_parts(std::move(items), std::move(data));
  if (!list) return std::unexpected(std::move(list.error()));
  SortedDeltaBytesListCoreRaw::Cursor cursor;
  // The texts are dropped; the walk is made for the logging in item_str. Rising indexes keep it to
  // a single pass.
  for (uint32_t i = 0; i < count; ++i) {
    list->seek(cursor, i);
    (void)SortedDeltaBytesListCoreRaw::item_str(cursor);
  }
  return std::pair{std::move(*list), pos};
}

ColumnResult<std::pair<std::vector<TextColumn>, size_t>> decode_row_group(uint32_t count, size_t columns,
                                                                          const ColumnCompressConfig& cfg,
                                                                          std::span<const uint8_t> bytes) {
  std::vector<TextColumn> out(columns);
  size_t pos = 0;
  uint64_t text = 0;
  for (auto& column : out) {
    auto list = load_sorted_bytes_column(count, cfg, bytes.subspan(pos));
    if (!list) return std::unexpected(std::move(list.error()));
    // The size reported is relative to the subspan, so it is added to pos.
    pos += list->second;
    SortedDeltaBytesListCoreRaw::Cursor cursor;
    for (uint32_t i = 0; i < count; ++i) {
      list->first.seek(cursor, i);
      // The running total spans the columns and counts an item's full length before it is copied.
      // Front coding makes this needed: an item {65535, 0} adds no data bytes but 65535 bytes of
      // text.
      text += cursor.bytes().size();
      if (text > kMaxColumnBlockText)
        return std::unexpected(ColumnStorageError::data("Too much text in a column block"));
      column.push(as_bytes_of(SortedDeltaBytesListCoreRaw::item_str(cursor)));
    }
  }
  return std::pair{std::move(out), pos};
}

}  // namespace klib
