#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "klib/common_storage/io_error.h"
#include "klib/compression/compress_method.h"

namespace klib {

// Appends the blob of `src` under `method` to `out`; bytes already in `out` stay. Each call uses its own
// codec context, so any number of threads may call it at once.
std::expected<void, IoError> compress(CompressMethod method, uint8_t level, std::span<const uint8_t> src,
                                      std::vector<uint8_t>& out);

// Appends the decoded bytes of the whole blob `src` to `out`. After a failure `out` keeps what the streaming
// codes had appended before it; code 4 appends nothing on failure. A blob that decodes to more than `limit`
// bytes fails with TooLarge, having appended at most `limit` + 1 bytes (64 KiB more for a Snappy chunk), so
// that a damaged or hostile blob cannot make the caller allocate without bound.
std::expected<void, IoError> decompress(CompressMethod method, std::span<const uint8_t> src, std::vector<uint8_t>& out,
                                        size_t limit = SIZE_MAX);

// Replaces the contents of `out` with the decoded bytes of `src`, with `limit` as for decompress. Code 4
// writes over the bytes `out` already holds instead of zero-filling them first (a buffer reused for blocks of
// similar size is then never cleared); none of them shows in the result. On failure `out` is empty.
std::expected<void, IoError> decompress_over(CompressMethod method, std::span<const uint8_t> src,
                                             std::vector<uint8_t>& out, size_t limit = SIZE_MAX);

// The error of a decoder whose output would pass the caller's bound.
IoError decompressed_too_large(size_t limit);

}  // namespace klib
