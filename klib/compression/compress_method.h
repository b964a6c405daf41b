#pragma once

#include <cstdint>
#include <string_view>

#include "klib/serialize/const_size_serialize.h"
#include "klib/serialize/value_codec/value_reader.h"
#include "klib/serialize/value_codec/value_writer.h"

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

// In the compact value encoding a setting is the map {ty: code, level: u8}; a code above 5 fails with
// "invalid value: {code}, expected one of: 0, 1, 2, 3, 4, 5".
void write_value(ValueWriter& w, const CompressConfig& c);
ValueStatus read_value(ValueReader& r, CompressConfig& c);

}  // namespace klib
