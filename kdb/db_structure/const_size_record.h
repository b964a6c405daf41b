#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "klib/compression/compress_method.h"
#include "klib/serialize/const_size_serialize.h"
#include "klib/task/future.h"

namespace kdb {

// The head of a fixed-bytes list (and of the lists built like it), at offset 0 of its box.
struct MInfo {
  uint32_t elem_size = 0;
  uint64_t count = 0;
  uint32_t meta_len = 0;    // length of the user meta that follows the head
  uint32_t data_start = 0;  // where element 0 starts
  static constexpr std::string_view kCsTypeName = "kdb::db_collections::db_fixed_bytes_list::MInfo";
  static constexpr auto kCsFields = std::tuple{&MInfo::elem_size, &MInfo::count, &MInfo::meta_len, &MInfo::data_start};
  bool operator==(const MInfo&) const = default;
};
inline constexpr size_t kMInfoSize = klib::CSSerialize<MInfo>::kSize;

// The 32-byte meta record of a B-tree map, kept as the user meta of its node list.
struct DBBtreeDataInfoWithMeta {
  uint32_t chunk_size = 0;
  bool compact = false;
  uint64_t root = 0;
  uint64_t len = 0;
  uint32_t key_size = 0;
  uint32_t value_size = 0;
  uint8_t height = 0;
  bool value_ordered = false;
  uint8_t spare = 0;
  static constexpr std::string_view kCsTypeName = "kdb::db_collections::db_btree_map::DBBtreeDataInfoWithMeta<()>";
  static constexpr auto kCsFields =
      std::tuple{&DBBtreeDataInfoWithMeta::chunk_size, &DBBtreeDataInfoWithMeta::compact,
                 &DBBtreeDataInfoWithMeta::root,       &DBBtreeDataInfoWithMeta::len,
                 &DBBtreeDataInfoWithMeta::key_size,   &DBBtreeDataInfoWithMeta::value_size,
                 &DBBtreeDataInfoWithMeta::height,     &DBBtreeDataInfoWithMeta::value_ordered,
                 &DBBtreeDataInfoWithMeta::spare};
  bool operator==(const DBBtreeDataInfoWithMeta&) const = default;
};
inline constexpr size_t kCollectionInfo32Size = klib::CSSerialize<DBBtreeDataInfoWithMeta>::kSize;
static_assert(kCollectionInfo32Size == 32);

std::array<uint8_t, 32> collection_info32_serialize(const DBBtreeDataInfoWithMeta& info);
// A bool byte (offset 4, then 30) other than 0 or 1 fails naming "bool" and the byte.
DBResult<DBBtreeDataInfoWithMeta> collection_info32_deserialize(std::span<const uint8_t, 32> bytes);

// The configuration of a bytes list, 12 bytes inside its info record.
struct BytesListCfg {
  uint32_t block_size = 0;
  float fill_ratio = 0;
  uint16_t pos_scale = 0;
  klib::CompressMethod method = klib::CompressMethod::Stored;
  uint8_t level = 0;
  bool operator==(const BytesListCfg&) const = default;
};
DBResult<BytesListCfg> decode_bytes_list_cfg(std::span<const uint8_t, 12> bytes);
std::array<uint8_t, 12> encode_bytes_list_cfg(const BytesListCfg& cfg);

// The length of `bytes` without its trailing zeros, but never below `min` (unless `bytes` is shorter).
size_t trim_zero_len(std::span<const uint8_t> bytes, size_t min);

// Encodes a record and writes it (with any user meta right after it) in one box write at `offset`. The box
// must already be long enough. Works through any context kind that can write.
template <class Ctx, klib::ConstSizeSerialize T>
klib::Future<DBResult<void>> write_const_size_record(Ctx& ctx, const DBBox& box, uint64_t offset, const T& record,
                                                     std::span<const uint8_t> user_meta = {}) {
  std::vector<uint8_t> bytes(klib::CSSerialize<T>::kSize + user_meta.size());
  auto encoded = klib::cs_serialize(record, bytes, 0);
  if (!encoded) klib::fatal("a const-size record failed to encode");
  std::copy(user_meta.begin(), user_meta.end(), bytes.begin() + klib::CSSerialize<T>::kSize);
  auto r = co_await box_write(ctx, box, offset, bytes);
  if (!r) co_return std::unexpected(DBError::err(std::move(r.error())));
  co_return DBResult<void>{};
}

// An `MInfo` followed by the 32-byte collection info: 52 bytes in one write.
template <class Ctx>
klib::Future<DBResult<void>> write_const_size_record32(Ctx& ctx, const DBBox& box, uint64_t offset, const MInfo& info,
                                                       const DBBtreeDataInfoWithMeta& meta) {
  auto meta_bytes = collection_info32_serialize(meta);
  co_return co_await write_const_size_record(ctx, box, offset, info, meta_bytes);
}

// Reads exactly the record's bytes at `offset` and decodes them.
template <klib::ConstSizeSerialize T, class Ctx>
klib::Future<DBResult<T>> read_const_size_record(Ctx& ctx, const DBBox& box, uint64_t offset) {
  std::array<uint8_t, klib::CSSerialize<T>::kSize> bytes{};
  auto r = co_await box_read(ctx, box, offset, bytes);
  if (!r) co_return std::unexpected(DBError::err(std::move(r.error())));
  size_t cursor = 0;
  auto record = klib::cs_deserialize<T>(bytes, cursor);
  if (!record) co_return std::unexpected(DBError::cs_serialize(std::move(record.error())));
  co_return std::move(*record);
}

}  // namespace kdb
