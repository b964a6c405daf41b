/*
 * Turns thumbnail records into stored documents and back. One table of field names serves both the
 * key lookup and the reader, which use a name's position as its ThumbnailField, so table and enum
 * must keep the same order. The writer spells the names out again and has to be changed along with
 * them.
 */
#include "games/knockrow/types/thumbnail_record.h"

#include "games/knockrow/types/scene_id.h"

namespace knockrow {

namespace {

// In field order; a field's position is its ThumbnailField.
constexpr klib::FieldSpec kFields[] = {{"created_at", klib::kRequired},
                                       {"src_modified_at", klib::kRequired},
                                       {"width", klib::kRequired},
                                       {"height", klib::kRequired},
                                       {"data", klib::kRequired}};

}  // namespace

ThumbnailRecord ThumbnailRecord::create() {
  ThumbnailRecord record;
  record.created_at = unix_millis_now();
  return record;
}

// Exact, case-sensitive scan of the table: "width" is found at position 2, which is
// ThumbnailField::Width.
ThumbnailField thumbnail_record_field_id(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (kFields[i].name == key) return static_cast<ThumbnailField>(i);
  }
  return ThumbnailField::Ignore;
}

void write_value(klib::ValueWriter& w, const ThumbnailRecord& t) {
  // The count must equal the number of entries written below.
  w.map(5);
  w.field("created_at", t.created_at);
  w.field("src_modified_at", t.src_modified_at);
  w.field("width", t.width);
  w.field("height", t.height);
  w.key("data");
  w.bytes(t.data);
}

klib::ValueStatus read_value(klib::ValueReader& r, ThumbnailRecord& t) {
  // Clears what a reused record held before. Fields are then read straight into it, so a failed
  // read can leave it partly filled.
  t = ThumbnailRecord{};
  return klib::read_fields(r, kFields, [&](std::size_t field, klib::ValueReader& r) -> klib::ValueStatus {
    switch (static_cast<ThumbnailField>(field)) {
      case ThumbnailField::CreatedAt: return r.read(t.created_at);
      case ThumbnailField::SrcModifiedAt: return r.read(t.src_modified_at);
      case ThumbnailField::Width: return r.read(t.width);
      case ThumbnailField::Height: return r.read(t.height);
      default: return r.read(t.data);  // a byte string or a sequence of byte values
    }
  });
}

std::vector<uint8_t> serialize_thumbnail_record(const ThumbnailRecord& record) {
  return klib::encode_value_document(record);
}

klib::ValueResult<ThumbnailRecord> deserialize_thumbnail_record(std::span<const uint8_t> bytes) {
  return klib::decode_value_document<ThumbnailRecord>(bytes);
}

}  // namespace knockrow
