#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "klib/common_storage/io_error.h"

namespace klib {

// The Snappy framing format: a stream identifier chunk, then compressed or uncompressed chunks of at most
// 65,536 input bytes, each with the masked CRC-32C of its uncompressed bytes.
void snappy_frame_compress(std::span<const uint8_t> src, std::vector<uint8_t>& out);
// Fails with TooLarge before a chunk would take the decoded bytes past `limit`.
std::expected<void, IoError> snappy_frame_decompress(std::span<const uint8_t> src, std::vector<uint8_t>& out,
                                                     size_t limit);

}  // namespace klib
