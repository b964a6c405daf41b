#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "klib/common_storage/common_storage.h"
#include "klib/compression/compress_method.h"

namespace klib {

// The content of a self-compressed block and the position after it. A view of the input for method 0,
// otherwise the decompressed bytes it owns (moving a block keeps `content` valid).
struct ColumnBlock {
  std::vector<uint8_t> owned;
  std::span<const uint8_t> content;
  size_t end = 0;
};

// Reads the self-compressed block at `pos` of `bytes` under `method`. Method 0: the block is the rest of
// `bytes` from `pos`, with no length. Otherwise: a LEB128 length L, then L bytes that decompress to the
// content.
ColumnResult<ColumnBlock> load_column_block(CompressMethod method, size_t pos, std::span<const uint8_t> bytes);

}  // namespace klib
