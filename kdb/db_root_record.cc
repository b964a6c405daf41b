/*
 * Packs the root record into 13 little-endian bytes and back, both directions relying on the same
 * fixed offsets.
 */
#include "kdb/db_root_record.h"

#include "kdb/db_utils/le.h"
#include "klib/serialize/const_size_serialize.h"

namespace kdb {

void DBRootRecord::serialize(std::span<uint8_t, kSize> out) const {
  store_le(&out[0], box_info_chunk);
  out[4] = uint8_t(index_type);
  store_le(&out[5], names_box);
  store_le(&out[9], root_box);
}

DBResult<DBRootRecord> DBRootRecord::decode(std::span<const uint8_t, kSize> bytes) {
  // Only the type byte can fail the decode; any value of the three integers is accepted.
  auto index_type = klib::CSSerialize<BoxIndexType>::read(&bytes[4]);
  if (!index_type) return std::unexpected(DBError::cs_serialize(std::move(index_type.error())));
  return DBRootRecord{load_le<uint32_t>(&bytes[0]), *index_type, load_le<uint32_t>(&bytes[5]),
                      load_le<uint32_t>(&bytes[9])};
}

}  // namespace kdb
