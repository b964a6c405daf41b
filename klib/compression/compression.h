#pragma once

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
// codes had appended before it; code 4 appends nothing on failure.
std::expected<void, IoError> decompress(CompressMethod method, std::span<const uint8_t> src, std::vector<uint8_t>& out);

}  // namespace klib
