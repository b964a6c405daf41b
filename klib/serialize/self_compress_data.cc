/*
 * Loads one column block, either as a view of the input or by decompressing a length-prefixed run
 * of bytes, and reports where the block ends so the caller can go on from there.
 */
#include "klib/serialize/self_compress_data.h"

#include "klib/compression/compression.h"
#include "klib/utils/compact_int/compact_int.h"

namespace klib {

ColumnResult<ColumnBlock> load_column_block(CompressMethod method, size_t pos, std::span<const uint8_t> bytes) {
  if (pos > bytes.size()) return std::unexpected(ColumnStorageError::data("Column block starts past the end"));
  ColumnBlock block;
  if (method == CompressMethod::Stored) {
    // Nothing is copied, so `bytes` must outlive the block.
    block.content = bytes.subspan(pos);
    block.end = bytes.size();
    return block;
  }
  auto len = read_varint_u64(bytes.subspan(pos));
  if (!len) return std::unexpected(ColumnStorageError::serialize(CSSerializeErr::compact_int(len.error())));
  size_t start = pos + len->len;
  // Compared by subtraction, since `start + len->value` could wrap for a huge stored length.
  if (len->value > bytes.size() - start) {
    return std::unexpected(ColumnStorageError::data("Column block runs past the end"));
  }
  if (auto r = decompress(method, bytes.subspan(start, len->value), block.owned); !r) {
    return std::unexpected(ColumnStorageError::io(std::move(r.error())));
  }
  // Set only after decompression, which may reallocate `owned`.
  block.content = block.owned;
  block.end = start + len->value;
  return block;
}

}  // namespace klib
