/*
 * Reads and writes the two 64-bit halves at offsets 0 and 8; a span under 16 bytes stops the
 * process before any load.
 */
#include "kdb/db_utils/id_v1.h"

#include "kdb/db_utils/fatal.h"
#include "kdb/db_utils/le.h"

namespace kdb {

IdV1 IdV1::from_bytes(std::span<const uint8_t> bytes) {
  KDB_CHECK(bytes.size() >= 16, "IdV1 needs 16 bytes");
  return IdV1{load_le<uint64_t>(bytes.data()), load_le<uint64_t>(bytes.data() + 8)};
}

void IdV1::to_bytes(std::span<uint8_t, 16> out) const {
  store_le(out.data(), time);
  store_le(out.data() + 8, rand);
}

}  // namespace kdb
