/*
 * Converts the bytes list's index rows and its own meta record to and from their fixed
 * little-endian bytes. An index row is 16 bytes and a tag that says whether those bytes are the
 * row itself or point into a block. The meta record takes 30 bytes at fixed offsets, so the writer
 * and the reader must change together.
 */
#include "kdb/db_collections/db_bytes_list/types.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "kdb/db_utils/fatal.h"
#include "kdb/db_utils/le.h"

namespace kdb {

// A block row is its id in bytes 0-7, position in 8-11 and length in 12-15, and leaves the tag at
// 0. An inline row of 5 bytes gets tag 0x45.
IndexRowValue encode_row_info(const LooseRowInfo& info) {
  IndexRowValue out;
  if (auto* block = std::get_if<BlockRowInfo>(&info)) {
    store_le<uint64_t>(out.value.data(), block->block_id);
    store_le<uint32_t>(out.value.data() + 8, block->pos);
    store_le<uint32_t>(out.value.data() + 12, block->len);
    return out;
  }
  const auto& row = std::get<InlineRowInfo>(info);
  out.value = row.bytes;
  out.tag = kInlineTag | row.len;
  return out;
}

DBResult<LooseRowInfo> decode_row_info(std::span<const uint8_t, 16> value, uint8_t tag) {
  if ((tag & kInlineTag) == 0) {
    return BlockRowInfo{load_le<uint64_t>(value.data()), load_le<uint32_t>(value.data() + 8),
                        load_le<uint32_t>(value.data() + 12)};
  }
  uint8_t len = tag & 0x3F;
  // Six bits can hold up to 63 but the value has 16 bytes, so the length is checked before the
  // copy below uses it.
  if (len > 16) {
    return std::unexpected(
        DBError::owned(DBErrorKind::DBDataErr, fmt::format("BytesList inline row len {} over 16", len)));
  }
  InlineRowInfo row;
  row.len = len;
  // Bytes past the length stay zero, as in inline_row. Equality compares the whole array, so
  // leftovers would make equal rows differ.
  std::copy_n(value.begin(), len, row.bytes.begin());
  return row;
}

InlineRowInfo inline_row(std::span<const uint8_t> row) {
  // Checked before the length is narrowed to one byte.
  KDB_CHECK(row.size() < kInlineRowLimit, "inline row of 16 bytes or more");
  InlineRowInfo out;
  out.len = static_cast<uint8_t>(row.size());
  std::copy(row.begin(), row.end(), out.bytes.begin());
  return out;
}

}  // namespace kdb

namespace klib {

std::expected<void, CSSerializeErr> CSSerialize<kdb::BLInfo>::write(const kdb::BLInfo& info, uint8_t* out) {
  kdb::store_le<uint32_t>(out, info.data_box);
  kdb::store_le<uint32_t>(out + 4, info.index_box);
  kdb::store_le<uint32_t>(out + 8, info.fmap_box);
  auto config = kdb::encode_bytes_list_cfg(info.config);
  std::copy(config.begin(), config.end(), out + 12);
  // The float's bits are stored unchanged, so the ratio reads back exactly. The offset is 12 plus
  // the 12 configuration bytes.
  kdb::store_le<uint32_t>(out + 24, std::bit_cast<uint32_t>(info.ratio));
  out[28] = static_cast<uint8_t>(info.list_type);
  out[29] = info.reserved;
  return {};
}

std::expected<kdb::BLInfo, CSSerializeErr> CSSerialize<kdb::BLInfo>::read(const uint8_t* in) {
  auto config = kdb::decode_bytes_list_cfg(std::span<const uint8_t, 12>(in + 12, 12));
  // Its only failure is the method byte's, a const-size serialisation error.
  if (!config) return std::unexpected(*std::get<const CSSerializeErr*>(config.error().source()));
  auto list_type = kdb::decode_byte_list_type(in[28]);
  if (!list_type) return std::unexpected(std::move(list_type.error()));
  return kdb::BLInfo{kdb::load_le<uint32_t>(in),
                     kdb::load_le<uint32_t>(in + 4),
                     kdb::load_le<uint32_t>(in + 8),
                     *config,
                     std::bit_cast<float>(kdb::load_le<uint32_t>(in + 24)),
                     *list_type,
                     in[29]};
}

}  // namespace klib
