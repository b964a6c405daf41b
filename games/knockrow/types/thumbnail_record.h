#pragma once

// A cached thumbnail of a scene: when it was rendered, from which version of the scene, and the PNG
// image. Stored as one document of the compact value encoding, a map of its five fields in this order.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "klib/serialize/value_codec/value_codec.h"

namespace knockrow {

struct ThumbnailRecord {
  uint64_t created_at = 0;       // Unix ms when the image was rendered
  uint64_t src_modified_at = 0;  // the scene's modified_at at that time
  uint32_t width = 0;            // pixels
  uint32_t height = 0;           // pixels
  std::vector<uint8_t> data;     // the PNG file

  // created_at = now; the thumbnail job fills in the rest.
  static ThumbnailRecord create();

  friend bool operator==(const ThumbnailRecord&, const ThumbnailRecord&) = default;
};

enum class ThumbnailField : uint8_t { CreatedAt, SrcModifiedAt, Width, Height, Data, Ignore };

// The field a stored key names; any other key is Ignore (its entry is skipped).
ThumbnailField thumbnail_record_field_id(std::string_view key);

void write_value(klib::ValueWriter& w, const ThumbnailRecord& record);
klib::ValueStatus read_value(klib::ValueReader& r, ThumbnailRecord& record);

// `data` is written as a byte string. Reading also accepts it as a sequence of byte values. All five
// keys are required.
std::vector<uint8_t> serialize_thumbnail_record(const ThumbnailRecord& record);
klib::ValueResult<ThumbnailRecord> deserialize_thumbnail_record(std::span<const uint8_t> bytes);

}  // namespace knockrow
