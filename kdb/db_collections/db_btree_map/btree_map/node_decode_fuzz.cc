// The first byte picks the map kind, the height and the compact flag; the rest, cut or padded to the chunk
// size, is decoded as a node chunk. A chunk that decodes must encode again under its decoded layout, and
// that chunk must decode to the same entries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kdb/db_collections/db_btree_map/btree_map/tree_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  struct Kind {
    uint32_t key_size, value_size;
  };
  constexpr Kind kKinds[] = {{8, 0}, {8, 8}, {16, 0}, {18, 8}};
  kdb::DBBtreeDataInfoWithMeta info;
  info.key_size = kKinds[data[0] & 3].key_size;
  info.value_size = kKinds[data[0] & 3].value_size;
  info.height = (data[0] >> 2) & 3;
  info.compact = !(data[0] & 0x10);
  info.len = data[0] >> 5;
  info.chunk_size = 256;
  std::vector<uint8_t> chunk(data + 1, data + std::min<size_t>(size, 257));
  chunk.resize(256);
  auto decoded = kdb::node_decode(info, chunk);
  if (!decoded) return 0;
  auto again = kdb::node_decode(info, kdb::node_encode(info, decoded->layout, decoded->entries));
  if (!again || again->entries != decoded->entries) std::abort();
  return 0;
}
