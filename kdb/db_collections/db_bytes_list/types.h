#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "kdb/db_collections/db_loose_list/loose_list_meta.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_types.h"
#include "kdb/db_structure/const_size_record.h"
#include "klib/compression/compress_method.h"
#include "klib/serialize/const_size_serialize.h"

namespace kdb {

// The bytes list's own record, kept after the data list's loose-list fields.
struct BLInfo {
  uint32_t data_box = 0;
  uint32_t index_box = 0;
  uint32_t fmap_box = 0;
  BytesListCfg config;  // the settings the list was created with; never changed
  float ratio = 1.0f;   // compressed over uncompressed bytes, learnt by the list's editors
  ByteListType list_type{0};
  uint8_t reserved = 8;

  // Floats compare as numbers: a NaN never equals itself, so a record holding one is always rewritten.
  bool operator==(const BLInfo&) const = default;
};

// The meta record of a bytes list's data list: 47 bytes (its index list has the plain 17-byte record).
using BLMInfo = LooseListMInfo<BLInfo>;

// Rows shorter than this many bytes are kept whole in their index row.
inline constexpr size_t kInlineRowLimit = 16;
inline constexpr uint8_t kInlineTag = 0x40;

// Where a row's bytes are: a run of a block's uncompressed data, or (short rows) the index row itself.
struct BlockRowInfo {
  uint64_t block_id = 0;
  uint32_t pos = 0;
  uint32_t len = 0;
  bool operator==(const BlockRowInfo&) const = default;
};

struct InlineRowInfo {
  std::array<uint8_t, 16> bytes{};
  uint8_t len = 0;
  std::span<const uint8_t> row() const { return {bytes.data(), len}; }
  bool operator==(const InlineRowInfo&) const = default;
};

using LooseRowInfo = std::variant<BlockRowInfo, InlineRowInfo>;

// An index slot's 16-byte value and its row tag (the loose list stores the tag in the flag byte).
struct IndexRowValue {
  std::array<uint8_t, 16> value{};
  uint8_t tag = 0;
  bool operator==(const IndexRowValue&) const = default;
};

IndexRowValue encode_row_info(const LooseRowInfo& info);
// Bit 6 of the tag marks an inline row whose length is in bits 0-5; any other tag is a block row.
DBResult<LooseRowInfo> decode_row_info(std::span<const uint8_t, 16> value, uint8_t tag);
// A row of fewer than 16 bytes as an inline row; longer rows go to a block.
InlineRowInfo inline_row(std::span<const uint8_t> row);

}  // namespace kdb

template <>
struct klib::CSSerialize<kdb::BLInfo> {
  static constexpr size_t kSize = 30;
  static std::string type_name() { return "kdb::db_collections::db_bytes_list::types::BLInfo<()>"; }
  static std::expected<void, CSSerializeErr> write(const kdb::BLInfo& info, uint8_t* out);
  static std::expected<kdb::BLInfo, CSSerializeErr> read(const uint8_t* in);
};
