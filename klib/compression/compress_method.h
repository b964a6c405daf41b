#pragma once

#include <cstdint>
#include <string_view>

#include "klib/serialize/const_size_serialize.h"

namespace klib {

// The one-byte compression code of a stored blob.
enum class CompressMethod : uint8_t {
  Stored = 0,       // the bytes themselves
  Deflate = 1,      // a raw deflate stream (no zlib or gzip wrapper)
  Lz4Frame = 2,     // one LZ4 frame with content checksum
  SnappyFrame = 3,  // a Snappy framing-format stream
  Lz4Block = 4,     // the uncompressed length as a LEB128, then one raw LZ4 block
  Zstd = 5,         // one or more zstd frames
};

template <>
struct CSEnum<CompressMethod> {
  static constexpr std::string_view kName = "CompressMethod";
  static constexpr uint8_t kMax = 5;
};

// A compression setting: the code and its level (ignored by codes 0, 3 and 4).
struct CompressConfig {
  CompressMethod ty = CompressMethod::Stored;
  uint8_t level = 0;
  bool operator==(const CompressConfig&) const = default;
};

}  // namespace klib
