/*
 * Converts collection info and bytes-list settings to and from fixed-size byte arrays, and finds
 * how much of a zero-padded range is worth keeping. Encoding returns the array directly, while
 * decoding reports bad input as an error.
 */
#include "kdb/db_structure/const_size_record.h"

#include <bit>

#include "kdb/db_utils/le.h"

namespace kdb {

std::array<uint8_t, 32> collection_info32_serialize(const DBBtreeDataInfoWithMeta& info) {
  std::array<uint8_t, 32> out{};
  // A failed encode ends in a fatal error, so callers have no result to check.
  if (!klib::cs_serialize(info, out, 0)) klib::fatal("the collection info failed to encode");
  return out;
}

DBResult<DBBtreeDataInfoWithMeta> collection_info32_deserialize(std::span<const uint8_t, 32> bytes) {
  size_t cursor = 0;
  auto info = klib::cs_deserialize<DBBtreeDataInfoWithMeta>(std::span<const uint8_t>(bytes), cursor);
  if (!info) return std::unexpected(DBError::cs_serialize(std::move(info.error())));
  return *info;
}

DBResult<BytesListCfg> decode_bytes_list_cfg(std::span<const uint8_t, 12> bytes) {
  // Must mirror encode_bytes_list_cfg offset by offset. Only the method byte can be refused; the
  // fill ratio is taken as raw float bits without a range check.
  BytesListCfg cfg;
  cfg.block_size = load_le<uint32_t>(bytes.data());
  cfg.fill_ratio = std::bit_cast<float>(load_le<uint32_t>(bytes.data() + 4));
  cfg.pos_scale = load_le<uint16_t>(bytes.data() + 8);
  auto method = klib::CSSerialize<klib::CompressMethod>::read(bytes.data() + 10);
  if (!method) return std::unexpected(DBError::cs_serialize(std::move(method.error())));
  cfg.method = *method;
  cfg.level = bytes[11];
  return cfg;
}

std::array<uint8_t, 12> encode_bytes_list_cfg(const BytesListCfg& cfg) {
  std::array<uint8_t, 12> out{};
  store_le(out.data(), cfg.block_size);
  store_le(out.data() + 4, std::bit_cast<uint32_t>(cfg.fill_ratio));
  store_le(out.data() + 8, cfg.pos_scale);
  out[10] = uint8_t(cfg.method);
  out[11] = cfg.level;
  return out;
}

size_t trim_zero_len(std::span<const uint8_t> bytes, size_t min) {
  // With `min` 2, {5, 0, 7, 0} gives 3 and {5, 0, 0, 0} gives 2.
  for (size_t i = bytes.size(); i > min; --i) {
    if (bytes[i - 1] != 0) return i;
  }
  // Input shorter than `min` gives its own length, so the result never exceeds the range.
  return std::min(min, bytes.size());
}

}  // namespace kdb
